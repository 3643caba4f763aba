// The parser entries of vector 40: the number of a token (8), the parser's
// work object (137), the two hooks that exist only to be wrapped (121,
// 236), and the parser run (249) with its --dump=stmts listing.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "abi/grammar_descriptor.h"
#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "parse/parser.h"
#include "data/data_api.h"
#include "parse/stmt_dump.h"

namespace {

// The step's arena, made by the first parse run of the step.
StmtArena& arena_of_step() {
  StepState& s = host_system().step();
  if (!s.statement_arena) s.statement_arena = std::make_shared<StmtArena>();
  return *static_cast<StmtArena*>(s.statement_arena.get());
}

}  // namespace

StmtArena* step_statement_arena() { return static_cast<StmtArena*>(host_system().step().statement_arena.get()); }

namespace host_impl {

void host_token_number(ParseToken* token, double* value) {
  if (!token || !value || !token->text) return;
  const char* t = token->text;
  if (t[0] == '.' && (t[1] == '\0' || t[2] == '\0') && !(t[1] >= '0' && t[1] <= '9')) {
    uint64_t bits = 0xFFFFD10000000000ull;
    std::memcpy(value, &bits, sizeof bits);
    return;
  }
  *value = std::strtod(t, nullptr);
}

int32_t host_parse_hook1(void*, void*) { return 0; }
int32_t host_parse_hook2(void*, void*) { return 0; }

void* host_parse_helper_new(GrammarDescriptor* grammar) {
  // The procedure hands over a fresh descriptor each step, but its tables
  // stay the same for the run: the work object (keywords and repair
  // costs) is built once per set of tables and pointed at the new
  // descriptor, which lives for the step that uses it.
  struct Built {
    unsigned char tables[offsetof(GrammarDescriptor, host_hook1)];
    int16_t first_sorted_token;
    std::unique_ptr<ParserWork> work;
  };
  static std::vector<Built> built;
  for (Built& b : built)
    if (std::memcmp(b.tables, grammar, sizeof b.tables) == 0 && b.first_sorted_token == grammar->first_sorted_token) {
      b.work->d = grammar;
      return b.work.get();
    }
  Built b;
  std::memcpy(b.tables, grammar, sizeof b.tables);
  b.first_sorted_token = grammar->first_sorted_token;
  b.work = std::make_unique<ParserWork>(grammar);
  built.push_back(std::move(b));
  return built.back().work.get();
}

void host_parse_run(GrammarDescriptor* grammar, ProcTaskRecord* task, int32_t trace, void*, int32_t, int32_t) {
  // An injected failure parses nothing: no tree and no error.
  if (HOST_FAIL_POINT(host_parse_run)) return;
  HostSystem& hs = host_system();
  auto* work = static_cast<ParserWork*>(grammar->parser_work);
  if (!work) work = static_cast<ParserWork*>(host_parse_helper_new(grammar));
  StmtArena& a = arena_of_step();
  struct DumpOnReturn {  // the dump also follows a step ended by an action
    HostSystem& hs;
    ProcTaskRecord* task;
    ~DumpOnReturn() {
      if (dump_requested(hs.settings(), "stmts")) std::cout << dump_statements(task, step_statement_arena());
    }
  } dump{hs, task};
  StatementParser parser(*work, task, trace, hs.step().text, hs.step().first_line, a);
  parser.run();
}

}  // namespace host_impl

bool statement_by_list(const ProcTaskRecord* task, std::vector<ByRequest>& vars, bool& notsorted) {
  StmtArena* a = step_statement_arena();
  if (!a || !task->root) return false;
  auto it = a->lists.find({task->root, 0});
  if (it == a->lists.end() || it->second.var_names.empty()) return false;
  vars.clear();
  const StmtArena::SlotList& l = it->second;
  for (size_t i = 0; i < l.var_names.size(); ++i)
    vars.push_back({l.var_names[i], i < a->by_descending.size() && a->by_descending[i] != 0});
  notsorted = a->by_notsorted;
  return true;
}
