// Fixture for statement-parser tests: a WORK library in a fresh directory
// holding the data set FIX (numeric a b c x1-x5 z y alt type data u,
// character s), and a helper that parses a step's text with the real
// grammar inside a whole host step, with a callback that records every
// procedure action.
#pragma once
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "abi/grammar_descriptor.h"
#include "abi/parse_records.h"
#include "data/library.h"
#include "env/host_entries_impl.h"
#include "host_test_step.h"
#include "parse/parser.h"
#include "parse/stmt_data_sets.h"
#include "parse/stmt_dump.h"
#include "proc/grammar_descriptor.h"

struct ParseResult {
  int32_t code = 0;
  int errors = 0;
  std::string dump;
  std::vector<std::string> calls;  // "code(arg1,arg2) la=text"
};

class ParseTest : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    dir = std::filesystem::temp_directory_path() /
          ("qrv-parse-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "fix.csv") << "a,b,c,x1,x2,x3,x4,x5,z,y,alt,type,data,u,s\n"
                                      "1,2,3,4,5,6,7,8,9,0,1,2,3,4,red\n"
                                      "1,2,3,4,5,6,7,8,9,1,2,2,.,4,blue\n";
    library_table().reset();
    std::string why;
    EXPECT_TRUE(library_table().set_work(dir.string(), why)) << why;
    recorded().clear();
    answer() = 1;
  }
  void TearDown() override {
    library_table().reset();
    std::filesystem::remove_all(dir);
  }

  static int& serial() {
    static int n = 0;
    return n;
  }
  static std::vector<std::string>& recorded() {
    static std::vector<std::string> calls;
    return calls;
  }
  // What the recording callback returns; code_to_answer limits it to one code.
  static int32_t& answer() {
    static int32_t a = 1;
    return a;
  }
  static int16_t& code_to_answer() {
    static int16_t c = 0;
    return c;
  }
  static int32_t record(ParserRecord* parser, ParseToken* token, ActionRecord* action, void*) {
    recorded().push_back(std::to_string(action->code) + "(" + std::to_string(action->arg1) + "," +
                         std::to_string(action->arg2) + ") la=" + token->text +
                         (parser->repairing ? " repairing" : ""));
    if (code_to_answer() == 0 || code_to_answer() == action->code) return answer();
    return 1;
  }

  // Parses TEXT as the whole step; a text without a QRV statement gets
  // "QRV DATA=fix;" before it.
  ParseResult parse(const std::string& text, int trace = 0) {
    ParseResult r;
    std::string step_text = text.rfind("QRV", 0) == 0 ? text : "QRV DATA=fix;\n" + text;
    ProcTaskRecord* task_out = nullptr;
    r.code = step([&] {
      HostSystem& h = host_system();
      h.step().text = step_text;
      h.step().first_line = 1;
      static ProcTaskRecord task;
      task = ProcTaskRecord{};
      task.action_callback = &ParseTest::record;
      task_out = &task;
      GrammarDescriptor* d = proc_grammar_descriptor();
      struct Keep {  // the records go with the step: read them before it ends
        ParseResult& r;
        const std::function<void(const ProcTaskRecord&)>& inspect;
        ~Keep() {
          r.errors = task.parse_errors;
          if (inspect) inspect(task);
          r.dump = dump_statements(&task, step_statement_arena());
        }
      } keep{r, inspect};
      host_impl::host_parse_run(d, &task, trace, nullptr, 0, 0);
      host_impl::host_step_end(0, 0);
    });
    (void)task_out;
    r.calls = recorded();
    return r;
  }

  std::filesystem::path dir;
  // Called with the parser's records before the step ends (they go with it).
  std::function<void(const ProcTaskRecord&)> inspect;
};
