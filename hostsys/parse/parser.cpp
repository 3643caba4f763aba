// The LL(1) driver and its least-cost repair (see parser.h). A repair
// deletes k lookahead tokens, completes the i symbols above stack depth i
// and inserts the cheapest prefix that lets the k-th token be read from
// that symbol: cost = sum of deletions + completions + E(X_i, a_k), ties to
// the smaller k, then the smaller i. Inserted and completed material runs
// no actions; the parser record's repair byte is set meanwhile.
#include "parse/parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "data/table.h"
#include "env/host_system.h"
#include "msg/messages.h"
#include "parse/char_display.h"
#include "parse/syntax_help.h"

void* StmtArena::take(size_t bytes) {
  blocks.push_back(std::make_unique<uint8_t[]>(bytes == 0 ? 1 : bytes));
  std::memset(blocks.back().get(), 0, bytes == 0 ? 1 : bytes);
  return blocks.back().get();
}

StatementParser::StatementParser(const ParserWork& work, ProcTaskRecord* task, int trace,
                                 std::string_view text, int first_line, StmtArena& arena)
    : w_(work),
      task_(task),
      trace_syn_((trace & 2) != 0),
      trace_sem_((trace & 1) != 0),
      text_(text),
      arena_(arena),
      lex_(text, first_line,
           [this](int line, int column, const std::string& what) { lexical_error(line, column, what); }) {}

void StatementParser::run() {
  while (lex_.begin_statement()) parse_statement();
  attach_by(true);
}

void StatementParser::count_error() {
  if (task_->parse_errors < INT16_MAX) ++task_->parse_errors;
}

// A binary file or a runaway quote gives an error per byte: past the
// step's first kShownErrors, one line says so and the rest are counted
// unseen.
bool StatementParser::error_shown() {
  if (errors_shown_ < kShownErrors) {
    ++errors_shown_;
    return true;
  }
  if (errors_shown_ == kShownErrors) {
    ++errors_shown_;
    host_message(kParseCatalogue, 6, {int32_t{kShownErrors}});
  }
  return false;
}

void StatementParser::lexical_error(int line, int column, const std::string& what) {
  if (error_shown()) host_message(kParseCatalogue, 2, {int32_t{line}, int32_t{column}, what});
  count_error();
}

std::vector<int> StatementParser::candidates(const Lexeme& lx) const {
  switch (lx.kind) {
    case LexKind::Word: {
      int k = w_.keyword(lx.text);
      if (k) return {k, w_.NAMEX};
      return {w_.NAMEX};
    }
    case LexKind::Int: return {w_.token("INT")};
    case LexKind::Nbr: return {w_.token("NBR")};
    case LexKind::Missing: return {w_.token("MISSING")};
    case LexKind::Quoted: return {w_.token("QS")};
    case LexKind::NameLiteral: return {w_.token("VLITERAL")};
    case LexKind::Compound: return {w_.token("COMPOUND")};
    case LexKind::Punct: return {w_.token(lx.punct)};
    case LexKind::EndStatement: return {w_.ENDJB};
    case LexKind::EndMarker: return {w_.END};
  }
  return {w_.END};
}

// A word is the keyword when the top accepts it, else a name.
int StatementParser::classify(const Lexeme& lx, int top) const {
  std::vector<int> c = candidates(lx);
  if (c.size() == 1) return c[0];
  bool accepts = w_.is_token(top) ? top == c[0] : w_.is_nonterminal(top) && w_.predict(top - w_.T - 1, c[0]) >= 0;
  return accepts ? c[0] : c[1];
}

const Lexeme& StatementParser::peek(size_t k) {
  while (ahead_.size() < k) ahead_.push_back(lex_.next());
  return ahead_[k - 1];
}

void StatementParser::advance() {
  last_ = la_;
  if (!ahead_.empty()) {
    la_ = ahead_.front();
    ahead_.pop_front();
  } else {
    la_ = lex_.next();
  }
}

void StatementParser::parse_statement() {
  stack_.assign(1, w_.T + 1);
  in_root_ = false;
  label_used_ = false;
  list_slot_ = -1;
  repairs_ = 0;
  statement_started_ = false;
  ahead_.clear();
  la_ = lex_.next();
  while (!stack_.empty()) {
    int x = stack_.back();
    if (x < 0) {
      stack_.pop_back();
      perform(-x);
      continue;
    }
    int t = classify(la_, x);
    if (w_.is_token(x)) {
      if (x == t) {
        if (trace_syn_) host_system().log().write_literal("SYN match " + w_.token_name(t));
        if (la_.text == "=") option_keyword_ = last_keyword_;
        if (la_.kind == LexKind::Word && t != w_.NAMEX) last_keyword_ = upper(la_.text);
        stack_.pop_back();
        if (!statement_started_) statement_keyword_ = upper(la_.text);
        statement_started_ = true;
        if (x == w_.END) break;
        advance();
      } else {
        syntax_error();
      }
      continue;
    }
    int p = w_.predict(x - w_.T - 1, t);
    if (p < 0) {
      syntax_error();
      continue;
    }
    stack_.pop_back();
    std::vector<int> rhs = w_.rhs(p);
    for (auto it = rhs.rbegin(); it != rhs.rend(); ++it) stack_.push_back(*it);
  }
  if (!lex_.label().empty() && !label_used_)
    host_message(kParseCatalogue, 4, {int32_t{lex_.label_line()}, lex_.label()});
}

std::string StatementParser::expected_at(int top) const {
  std::vector<int> toks;
  if (w_.is_token(top)) {
    toks.push_back(top);
  } else {
    for (int t = 1; t <= w_.T; ++t)
      if (w_.predict(top - w_.T - 1, t) >= 0) toks.push_back(t);
  }
  std::string out;
  size_t shown = std::min<size_t>(toks.size(), kShownExpected);
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += i + 1 == toks.size() ? " or " : ", ";
    out += w_.user_spelling(toks[i]);
  }
  if (toks.size() > shown) {
    // The rest would drown the message; the reference lists them all.
    std::string more;
    const char* section = syntax_help_section(statement_started_ ? statement_keyword_ : "");
    if (host_message_text(kParseCatalogue, kExpectedMoreText,
                          {int32_t(toks.size() - shown), std::string(section)}, more))
      out += " " + more;
  }
  return out.empty() ? "nothing more" : out;
}

void StatementParser::skip_to_end() {
  while (la_.kind != LexKind::EndMarker) advance();
  while (!stack_.empty() && stack_.back() != w_.END) stack_.pop_back();
}

// Applies a repair to STACK: completes the top I symbols, then inserts
// down to the symbol that reads LX. Inserted and completed tokens are
// added to INSERTED in user spelling when it is given.
void StatementParser::repair_stack(std::vector<int>& stack, size_t i, const Lexeme& lx,
                                   std::string* inserted) const {
  auto insert_text = [&](int t) {
    if (inserted) *inserted += (inserted->empty() ? "" : " ") + w_.user_spelling(t);
  };
  auto complete_symbol = [&](int x) {
    if (x < 0) return;
    if (w_.is_token(x)) insert_text(x);
    else
      for (int t : w_.completion(x - w_.T - 1)) insert_text(t);
  };
  for (size_t j = 0; j < i && !stack.empty(); ++j) {
    complete_symbol(stack.back());
    stack.pop_back();
  }
  std::vector<int> cand = candidates(lx);
  while (!stack.empty()) {
    int x = stack.back();
    if (x < 0) {
      stack.pop_back();
      continue;
    }
    int t = classify(lx, x);
    if (w_.is_token(x)) {
      if (x == t) return;
      insert_text(x);
      stack.pop_back();
      continue;
    }
    int k = x - w_.T - 1;
    if (w_.predict(k, t) >= 0) return;
    long least = kNoRepair;
    std::vector<int> best_rhs;
    size_t best_j = 0;
    for (int p = 0; p < w_.P; ++p) {
      if (w_.d->lhs[p] != k) continue;
      std::vector<int> rhs = w_.rhs(p);
      long prefix = 0;
      for (size_t j = 0; j < rhs.size() && prefix < kNoRepair; ++j) {
        if (rhs[j] < 0) continue;
        long e = kNoRepair;
        for (int c : cand) e = std::min<long>(e, w_.entry_cost(rhs[j], c));
        if (e < kNoRepair && prefix + e < least) {
          least = prefix + e;
          best_rhs = rhs;
          best_j = j;
        }
        prefix += w_.cost(rhs[j]);
      }
    }
    stack.pop_back();
    if (best_rhs.empty()) return;  // not reached while E(x, t) is finite
    for (size_t j = 0; j < best_j; ++j) complete_symbol(best_rhs[j]);
    for (size_t j = best_rhs.size(); j-- > best_j;) stack.push_back(best_rhs[j]);
  }
}

// Whether the lexemes from lookahead K on parse from STACK (no actions)
// up to the end of the statement or kTrialTokens of them.
bool StatementParser::trial(std::vector<int> stack, size_t k) {
  constexpr size_t kTrialTokens = 4;
  size_t read = 0;
  while (!stack.empty()) {
    const Lexeme& lx = k == 0 ? la_ : peek(k);
    int x = stack.back();
    if (x < 0) {
      stack.pop_back();
      continue;
    }
    int t = classify(lx, x);
    if (w_.is_token(x)) {
      if (x != t) return false;
      stack.pop_back();
      if (x == w_.END || ++read >= kTrialTokens) return true;
      ++k;
      continue;
    }
    int p = w_.predict(x - w_.T - 1, t);
    if (p < 0) return false;
    stack.pop_back();
    std::vector<int> rhs = w_.rhs(p);
    for (auto it = rhs.rbegin(); it != rhs.rend(); ++it) stack.push_back(*it);
  }
  return true;
}

void StatementParser::syntax_error() {
  const int top = stack_.back();
  const std::string expected = expected_at(top);
  const Lexeme at = la_;
  count_error();
  std::string near = at.kind == LexKind::EndStatement ? ";" : at.kind == LexKind::EndMarker ? "" : display_text(at.raw);
  if (errors_shown_ > kShownErrors) {
    // Errors are no longer shown, so no repair is worth its search.
    parser_.repairing = 1;
    skip_to_end();
    parser_.repairing = 0;
    return;
  }
  if (++repairs_ > 100 || !statement_started_) {
    // An unknown statement, or one that repairs cannot mend: the parse
    // passes over the rest of it.
    parser_.repairing = 1;
    skip_to_end();
    parser_.repairing = 0;
    if (error_shown())
      host_message(kParseCatalogue, 1, {int32_t{at.line}, int32_t{at.column}, near, expected,
                                        std::string("passed over the rest of the statement")});
    if (trace_syn_) host_system().log().write_literal("SYN repair near '" + near + "': skipped the statement");
    return;
  }

  // Every repair: k deletions, then depth i; cost, then k, then i.
  struct Repair {
    long cost;
    size_t k, i;
  };
  std::vector<Repair> repairs;
  long deleted = 0;
  const size_t bound = static_cast<size_t>(std::max<int16_t>(w_.d->repair_bound, 0));
  for (size_t k = 0; k <= bound; ++k) {
    const Lexeme& a = k == 0 ? la_ : peek(k);
    std::vector<int> cand = candidates(a);
    long above = 0;
    for (size_t i = 0; i < stack_.size() && above < kNoRepair; ++i) {
      int x = stack_[stack_.size() - 1 - i];
      long e = kNoRepair;
      for (int t : cand) e = std::min<long>(e, w_.entry_cost(x, t));
      if (e < kNoRepair) repairs.push_back({deleted + above + e, k, i});
      above += w_.cost(x);
    }
    if (cand[0] == w_.END) break;  // the end marker is never deleted
    long dc = kNoRepair;
    for (int t : cand) dc = std::min<long>(dc, w_.delete_cost(t));
    if (dc >= kNoRepair) break;
    deleted += dc;
  }
  std::stable_sort(repairs.begin(), repairs.end(), [](const Repair& a, const Repair& b) {
    return a.cost != b.cost ? a.cost < b.cost : a.k != b.k ? a.k < b.k : a.i < b.i;
  });
  // The cheapest repair after which the next tokens parse; else the cheapest.
  const Repair* chosen = repairs.empty() ? nullptr : &repairs.front();
  for (size_t r = 0; r < repairs.size() && r < 64; ++r) {
    std::vector<int> copy = stack_;
    repair_stack(copy, repairs[r].i, repairs[r].k == 0 ? la_ : peek(repairs[r].k), nullptr);
    if (trial(copy, repairs[r].k)) {
      chosen = &repairs[r];
      break;
    }
  }

  std::string did;
  auto note = [&did](const std::string& s) { did += (did.empty() ? "" : ", ") + s; };
  parser_.repairing = 1;
  if (!chosen) {
    skip_to_end();
    note("passed over the rest of the statement");
  } else {
    for (size_t k = 0; k < chosen->k; ++k) {
      note("deleted '" + display_text(la_.raw) + "'");
      advance();
    }
    std::string inserted;
    repair_stack(stack_, chosen->i, la_, &inserted);
    if (!inserted.empty()) note("inserted " + inserted);
    if (did.empty()) note("changed nothing");
  }
  parser_.repairing = 0;
  if (error_shown()) host_message(kParseCatalogue, 1, {int32_t{at.line}, int32_t{at.column}, near, expected, did});
  if (trace_syn_) host_system().log().write_literal("SYN repair near '" + near + "': " + did);
}

void StatementParser::trace_sem(int code, const int16_t* args, int n) {
  std::string line = "SEM " + std::to_string(code) + "(";
  for (int i = 0; i < n; ++i) line += (i ? "," : "") + std::to_string(args[i]);
  std::string la = la_.kind == LexKind::EndStatement ? ";" : la_.kind == LexKind::EndMarker ? "$$$" : la_.raw;
  host_system().log().write_literal(line + ") la=" + la);
}

void StatementParser::perform(int action) {
  int code = w_.d->action_code[action - 1];
  int off = w_.d->action_args_offset[action - 1];
  const int16_t* args = off < 0 ? nullptr : w_.d->action_args + off + 1;
  int n = off < 0 ? 0 : w_.d->action_args[off];
  if (trace_sem_) trace_sem(code, args, n);
  if (code >= 41) proc_action(code, args, n);
  else host_action(code, args, n);
}
