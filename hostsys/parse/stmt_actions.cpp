// The host's own parse actions (codes 1-40): statement records and their
// slots, numbers, lists of variables, numbers and names, labels and data
// sets; and the call of the procedure's actions (41-61). Every slot write
// checks the slot against the record's size; values out of range and
// unknown names are errors that count like syntax errors. After the first
// error only the record actions (3, 4) and the lexer's (30, 36) act.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "env/host_entries_impl.h"
#include "data/data_api.h"
#include "data/table.h"
#include "env/host_system.h"
#include "msg/catalogue.h"
#include "msg/messages.h"
#include "parse/parser.h"
#include "parse/char_display.h"
#include "parse/stmt_data_sets.h"

namespace {

// Actions arrive one at a time at host_action, which turns the tokens around them into slots of
// statement records; proc_action passes the other codes to the procedure's callback. Several
// actions only remember something for a later one, so order counts: 8 chooses the list slot that
// 10, 19 and 26 then append to, 9 gathers the names that 10 resolves, and 15 keeps the name that
// 17 opens. List elements live in the arena, keyed by record and slot, and publish copies their
// address and count into the slot after a list grows. Bad input ends in host_error, whose count
// stops most later actions.
constexpr size_t kMaxExpansion = 100000;

// 'a b'n as the name it stands for.
std::string literal_name(const Lexeme& lx) {
  // Other kinds of token already carry the plain name in text; only a name literal has to be taken
  // out of its raw form.
  if (lx.kind != LexKind::NameLiteral) return lx.text;
  char q = lx.raw[0];
  // Drops the opening quote and the closing quote with its n: of the 6 characters of 'a b'n, the 3
  // from position 1 remain.
  std::string inner = lx.raw.substr(1, lx.raw.size() - 3), out;
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // A doubled quote stands for one, so the second is skipped: 'it''s'n gives it's.
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return out;
}

// The bit pattern is a NaN, so std::isnan finds it and every ordered comparison with it is false.
// It is copied with memcpy because an arithmetic conversion of the integer would give a large
// number instead.
double missing_value() {
  uint64_t bits = 0xFFFFD10000000000ull;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Splits x12 into x and 12; false when there is no number at the end or it
// has a leading zero.
bool numbered(const std::string& name, std::string& prefix, long& number) {
  size_t d = name.size();
  while (d > 0 && std::isdigit(static_cast<unsigned char>(name[d - 1]))) --d;
  // Both parts are needed: x has no digits and 12 has no prefix, so neither can be an end of a
  // numbered range.
  if (d == name.size() || d == 0) return false;
  std::string digits = name.substr(d);
  // The names between the ends are rebuilt with std::to_string, which would turn x01 into x1. A
  // single zero, as in x0, survives that and is allowed.
  if (digits.size() > 1 && digits[0] == '0') return false;
  // Nine digits fit even a 32-bit long, so std::stol cannot throw and the difference of two such
  // numbers cannot overflow.
  if (digits.size() > 9) return false;
  prefix = name.substr(0, d);
  number = std::stol(digits);
  return true;
}

}  // namespace

// Once action 2 has set in_root_, slot writes go to the first record of the chain instead of the
// newest one. The result may be null while no record exists, which slot_ok tests.
StmtRecord* StatementParser::target() { return in_root_ ? task_->root : task_->current; }

void StatementParser::host_error(const std::string& what) {
  // Actions before the keyword (record begin, label) see the keyword as
  // the lookahead.
  std::string stmt = upper(statement_started_ ? statement_keyword_ : la_.text);
  // What names a user's text (a data set path, a value) shows it safely.
  if (error_shown())
    host_message(kParseCatalogue, 3, {int32_t{la_.line}, int32_t{la_.column}, display_text(what), stmt});
  // Counted even when the message is held back, because host_action goes by the count and not by
  // what was printed.
  count_error();
}

// Must succeed before slot or list is called, as those two index without any test. A failure has
// already been reported and counted here, so callers just leave.
bool StatementParser::slot_ok(int s) {
  StmtRecord* r = target();
  if (r && s >= 0 && s < r->slot_count) return true;
  host_error("the option " + last_keyword_ + " is not valid in this statement");
  return false;
}

OptionSlot* StatementParser::slot(int s) { return &target()->slots[s]; }

// The first use of a slot creates its empty list. The record is part of the key, so slot 3 of two
// statements never shares one list.
StmtArena::SlotList& StatementParser::list(int s) { return arena_.lists[{target(), s}]; }

// Has to run after every append: a growing vector may move its elements, and the slot would keep
// the old address and count. Name blocks take precedence, then doubles, then integers.
void StatementParser::publish(int s) {
  StmtArena::SlotList& l = list(s);
  OptionSlot* o = slot(s);
  o->given = 1;
  if (l.first) {
    o->kind = kOptionNames;
    o->value.count = l.names;
    o->elements = l.first;
  } else {
    o->kind = kOptionList;
    // Doubles and integers are published under the same kind, so the kind alone does not tell a
    // reader of the slot the element type.
    o->value.count = static_cast<int32_t>(l.numbers.empty() ? l.ints.size() : l.numbers.size());
    o->elements = l.numbers.empty() ? static_cast<void*>(l.ints.data()) : static_cast<void*>(l.numbers.data());
  }
}

// The argument m is the highest slot number, not the number of slots, so 0 still makes a record
// with one slot.
void StatementParser::begin_record(int m) {
  auto* r = static_cast<StmtRecord*>(arena_.take(sizeof(StmtRecord)));
  // The keyword is padded with blanks and has no terminator; a longer one is cut to 32 characters.
  std::memset(r->keyword, ' ', sizeof r->keyword);
  std::string kw = upper(la_.text).substr(0, 32);
  std::memcpy(r->keyword, kw.data(), kw.size());
  r->slot_count = m + 1;
  r->slots = static_cast<OptionSlot*>(arena_.take(sizeof(OptionSlot) * (m + 1)));
  // The link is set before the new record joins arena_.records, since back() must still be the
  // previous record here.
  if (!task_->root) task_->root = r;
  else arena_.records.back()->next = r;
  arena_.records.push_back(r);
  task_->current = r;
}

// A missing value counts as a number and gives the NaN. For a token of any other kind v is left
// untouched, so a caller that ignores the result needs v initialised.
bool StatementParser::token_number(double& v) const {
  if (la_.kind == LexKind::Missing) {
    v = missing_value();
    return true;
  }
  if (la_.kind != LexKind::Int && la_.kind != LexKind::Nbr) return false;
  v = std::strtod(la_.text.c_str(), nullptr);
  return true;
}

// Takes variable numbers that start at 1 and adds them to the list chosen by action 8; without a
// chosen slot nothing happens.
void StatementParser::append_ints(const std::vector<int32_t>& v) {
  if (list_slot_ < 0 || !slot_ok(list_slot_)) return;
  StmtArena::SlotList& l = list(list_slot_);
  l.ints.insert(l.ints.end(), v.begin(), v.end());
  // The names are kept in step with the numbers so that attach_by can find the variables again if
  // the input is replaced by a data set with another order.
  std::vector<StmtVariable> vars;
  std::string shown;
  if (statement_data_set_variables(task_->input_handles[0], vars, shown))
    for (int32_t i : v) l.var_names.push_back(vars[static_cast<size_t>(i - 1)].name);
  // Slot 0 of the root record is the BY list. Each variable needs its own flag, so a range of
  // three after action 29 with 2 adds three 1s.
  if (in_root_ && list_slot_ == 0) arena_.by_descending.insert(arena_.by_descending.end(), v.size(), by_descending_next_);
  publish(list_slot_);
}

// The BY groups of the procedure's input: the BY list, by name, on the
// current input data set. Attached when the BY statement ends, so that a
// statement that converts the input meanwhile reads it group by group, and
// again after the last statement, when a converted data set may have
// replaced the input; then the list's numbers are made those of that data
// set too.
void StatementParser::attach_by(bool after_last) {
  std::vector<ByRequest> by;
  bool notsorted = false;
  auto* input = static_cast<HostDataSet*>(task_->input_handles[0]);
  if (!input || !statement_by_list(task_, by, notsorted)) return;
  // The second call comes when the lookahead has long left the BY statement, so its position is
  // kept now for an error found then.
  if (!after_last) {
    by_line_ = la_.line;
    by_column_ = la_.column;
  }
  std::string reason;
  if (!data_attach_by(input, by, notsorted, reason)) {
    host_message(kParseCatalogue, 3, {int32_t{by_line_}, int32_t{by_column_}, reason, std::string("BY")});
    count_error();
    return;
  }
  if (!after_last) return;
  // Elements are overwritten in place and the vector does not grow, so the address already
  // published stays valid and publish is not needed.
  StmtArena::SlotList& l = arena_.lists[{task_->root, 0}];
  std::vector<StmtVariable> vars;
  std::string shown;
  // Numbers and names are paired by index, which only works when both lists have the same length;
  // otherwise the numbers stay as they are.
  if (l.ints.size() != l.var_names.size() || !statement_data_set_variables(input, vars, shown)) return;
  for (size_t k = 0; k < l.var_names.size(); ++k)
    for (size_t i = 0; i < vars.size(); ++i)
      if (names_equal(vars[i].name, l.var_names[k])) {
        l.ints[k] = static_cast<int32_t>(i + 1);
        break;
      }
}

// Turns the names gathered by action 9 into variable numbers according to kind: 1 one name, 2 a
// numbered range, 3 to 5 a range by position, 6 a prefix, and the rest all variables or those of
// one type. Every failure returns before append_ints, so a list never receives part of an item.
void StatementParser::resolve_variables(int kind) {
  // Emptied at once, before any return, so that names of a failed item cannot leak into the next
  // one.
  std::vector<Lexeme> names = std::move(var_at_);
  var_at_.clear();
  std::vector<StmtVariable> vars;
  std::string shown;
  if (!statement_data_set_variables(task_->input_handles[0], vars, shown)) {
    host_error("there is no input data set to take variables from");
    return;
  }
  // Gives a position from 0, while the lists hold numbers from 1; hence the + 1 wherever a result
  // is stored. On -1 the error is already reported.
  auto find = [&](const std::string& name) -> long {
    for (size_t i = 0; i < vars.size(); ++i)
      if (names_equal(vars[i].name, name)) return static_cast<long>(i);
    host_error("the variable " + name + " is not in the data set " + shown);
    return -1;
  };
  std::vector<int32_t> out;
  // The range follows data set order, and filter 1 keeps numeric variables, 2 the others, 0 both.
  // With id, x, name, y where only name is character, x to y gives 2, 3, 4 for filter 0, 2, 4 for
  // filter 1 and 3 for filter 2.
  auto take_between = [&](int filter) {
    if (names.size() < 2) return;
    long a = find(literal_name(names[0])), b = find(literal_name(names[1]));
    if (a < 0 || b < 0) return;
    if (b < a) {
      host_error("in the range " + names[0].text + " to " + names[1].text + " the second variable comes first");
      return;
    }
    for (long i = a; i <= b; ++i)
      if (filter == 0 || (filter == 1) == vars[i].numeric) out.push_back(static_cast<int32_t>(i + 1));
  };
  switch (kind) {
    case 1: {
      if (names.empty()) return;
      long i = find(literal_name(names[0]));
      if (i < 0) return;
      out.push_back(static_cast<int32_t>(i + 1));
      break;
    }
    case 2: {
      if (names.size() < 2) return;
      std::string pa, pb;
      long na = 0, nb = 0;
      if (!numbered(names[0].text, pa, na) || !numbered(names[1].text, pb, nb) || !names_equal(pa, pb)) {
        host_error("the range " + names[0].text + "-" + names[1].text +
                   " is not a numbered range (same prefix, numbers without leading zeros)");
        return;
      }
      // Both ends belong to the range, so x1-x3 counts 2 + 1 = 3. The limit is tested before the
      // loop starts looking up names.
      size_t count = static_cast<size_t>(std::labs(nb - na)) + 1;
      if (count > kMaxExpansion) {
        host_error("the range " + names[0].text + "-" + names[1].text + " names more than 100000 variables");
        return;
      }
      // A range may run downwards: x3-x1 gives x3, x2, x1 in that order.
      long step = nb >= na ? 1 : -1;
      // The end is tested after the variable is stored, so x5-x5 gives one variable and the same
      // test serves both directions. A gap in the numbering is an error, not a skipped name.
      for (long n = na;; n += step) {
        long i = find(pa + std::to_string(n));
        if (i < 0) return;
        out.push_back(static_cast<int32_t>(i + 1));
        if (n == nb) break;
      }
      break;
    }
    case 3: take_between(0); break;
    case 4: take_between(1); break;
    case 5: take_between(2); break;
    case 6: {
      if (names.empty()) return;
      // Both sides are upper-cased, so the prefix matches whatever the case of the variable names.
      std::string prefix = upper(literal_name(names[0]));
      for (size_t i = 0; i < vars.size(); ++i)
        if (upper(vars[i].name).compare(0, prefix.size(), prefix) == 0) out.push_back(static_cast<int32_t>(i + 1));
      if (out.empty()) {
        host_error("no variable of the data set " + shown + " begins with " + names[0].text);
        return;
      }
      break;
    }
    default:
      // Kind 9 takes every variable, 7 the numeric ones, and any other kind that gets here the
      // character ones.
      for (size_t i = 0; i < vars.size(); ++i)
        if (kind == 9 || (kind == 7) == vars[i].numeric) out.push_back(static_cast<int32_t>(i + 1));
      break;
  }
  append_ints(out);
}

// Expands the item that action 19 collected, start, optional end and optional step, and appends
// the values to the chosen list. The values are built apart first, so an item in error adds
// nothing.
void StatementParser::number_item_end() {
  if (list_slot_ < 0 || !slot_ok(list_slot_)) return;
  std::vector<double> values;
  if (!item_.has_to) {
    values.push_back(item_.start);
  } else {
    double span = item_.end - item_.start, step = item_.has_by ? item_.step : 1;
    // Tested before the division below, as a zero or NaN step would give a quotient that cannot be
    // turned into a count.
    if (step == 0 || std::isnan(step) || std::isnan(span)) {
      host_error("a number list item steps by 0 or by a missing value");
      return;
    }
    // The small addend keeps an end that rounding would lose: 0.3 / 0.1 is slightly below 3 in
    // binary, and without it 0 to 0.3 by 0.1 would stop at 0.2.
    double n = std::floor(span / step + 1e-10);
    // 5 to 1 with the default step 1 gives -4 and is refused, while 5 to 1 by -2 gives 2 and so
    // the values 5, 3, 1.
    if (n < 0) {
      host_error("the step of a number list item leads away from its end");
      return;
    }
    if (n + 1 > static_cast<double>(kMaxExpansion)) {
      host_error("a number list item has more than 100000 values");
      return;
    }
    // Each value is computed from the start instead of from the one before, so rounding errors do
    // not add up along the list.
    for (long i = 0; i <= static_cast<long>(n); ++i) values.push_back(item_.start + static_cast<double>(i) * step);
  }
  StmtArena::SlotList& l = list(list_slot_);
  l.numbers.insert(l.numbers.end(), values.begin(), values.end());
  publish(list_slot_);
}

// The arguments are the slot and the direction, 2 for output. With at_end it supplies a default
// for a slot still not given: the latest written data set for input, a new WORK member for output.
void StatementParser::open_data_set(const int16_t* args, bool at_end) {
  int s = args[0];
  bool output = args[1] == 2;
  if (!slot_ok(s)) return;
  if (at_end && slot(s)->given) return;
  DataSetName name;
  std::string why;
  if (at_end && !output) {
    if (!latest_written_data_set(name)) {
      host_error("DATA= is not given and no earlier step of the run wrote a data set");
      return;
    }
  } else if (at_end) {
    Lexeme member;
    member.kind = LexKind::Word;
    member.text = member.raw = next_work_member();
    if (!check_data_set_name(member, name, why)) {
      host_error(why);
      return;
    }
    host_message(kParseCatalogue, 5, {"WORK." + member.text});
  } else if (!have_data_set_name_ || !check_data_set_name(data_set_name_, name, why, last_keyword_)) {
    host_error(why.empty() ? "a data set name is missing" : why);
    return;
  }
  // Used up here, so a later option without a name is reported instead of opening this one again.
  have_data_set_name_ = false;
  void* handle = open_statement_data_set(name, output);
  if (!handle) {
    // The data services logged why, naming the data set; a line of the
    // parser's own would only repeat it.
    count_error();
    return;
  }
  OptionSlot* o = slot(s);
  if (o->given) warn_repeated();
  o->given = 1;
  o->kind = kOptionDataSet;
  o->value.handle = handle;
  // Variable lists and BY groups look at input_handles[0], so the input must be open before their
  // actions run.
  if (!output) task_->input_handles[0] = task_->input_handles[1] = handle;
}

void StatementParser::warn_repeated() {
  std::string stmt = upper(statement_keyword_);
  host_message(kParseCatalogue, kOptionRepeated, {int32_t{last_.line}, option_keyword_, stmt});
}

// A list option given again starts its slots anew, so that the later list
// is used, as the later value of every other option is.
void StatementParser::restart_lists(const int16_t* args, int n) {
  bool repeated = false;
  for (int i = 0; i < n; ++i) {
    if (!slot_ok(args[i])) return;
    OptionSlot* o = slot(args[i]);
    if (!o->given) continue;
    repeated = true;
    // The list's kind is reset along with its elements. Clearing the slot also clears given, so
    // the actions that refill it do not warn a second time.
    list(args[i]) = StmtArena::SlotList{};
    *o = OptionSlot{};
  }
  if (repeated) warn_repeated();
}

// Absent arguments reach the callback as 0. Without a callback the action does nothing.
void StatementParser::proc_action(int code, const int16_t* args, int n) {
  ProcParseAction cb = task_->action_callback;
  if (!cb) return;
  ActionRecord rec{};
  rec.code = static_cast<int16_t>(code);
  rec.arg1 = n > 0 ? args[0] : 0;
  rec.arg2 = n > 1 ? args[1] : 0;
  ParseToken tok{};
  // The token handed over holds bare pointers, so local copies keep them valid even if the
  // lookahead changes during the call.
  std::string raw = la_.raw, text = la_.text;
  tok.raw = raw.c_str();
  tok.text = text.c_str();
  // The length stops at 65535 instead of wrapping round; the text itself is not cut.
  tok.length = static_cast<uint16_t>(std::min<size_t>(text.size(), UINT16_MAX));
  tok.line = la_.line;
  int32_t r = cb(&parser_, &tok, &rec, nullptr);
  // 0 and 1 let the parse go on; any other result is passed on to end the step.
  if (r != 0 && r != 1) host_impl::host_step_end(r, 0);
}

void StatementParser::host_action(int code, const int16_t* args, int n) {
  auto arg = [&](int i) { return i < n ? static_cast<int>(args[i]) : 0; };
  // The lexer's own actions act always; records always; the rest only
  // while the step has no error.
  if (code == 30) {
    int mode = arg(0);
    if (mode == 24 || mode == 114) lex_.set_sign_joining(true);
    if (mode == 14) lex_.set_sign_joining(false);
    if (mode == 24 || mode == 14 || mode == 114) {
      // The lookahead was read under the old sign setting, so it is scanned again and tokens read
      // beyond it are dropped.
      ahead_.clear();
      la_ = lex_.rescan(la_);
    }
    return;
  }
  if (code == 36) {
    if (arg(0) != 2) return;
    std::string options;
    // The text is taken from the end of the last token, which the lookahead has already passed; a
    // fresh lookahead must therefore be read behind the parenthesis.
    if (!lex_.take_parenthesised(last_.end, options)) return;
    ahead_.clear();
    la_ = lex_.next();
    if (task_->parse_errors == 0)
      host_error("data set options (" + options + ") are not supported; the data set is used without them");
    return;
  }
  if (code == 3) {
    begin_record(arg(0));
    return;
  }
  if (code == 4) return;
  if (task_->parse_errors != 0 || parser_.repairing) return;
  switch (code) {
    case 1: break;
    case 2: in_root_ = true; break;
    case 5: {
      StmtRecord* r = target();
      // Bits count from the high end of each byte: switch 10 is byte 1, mask 0x80 >> 2 = 0x20. A
      // number beyond the field is ignored.
      if (r && arg(0) >= 0 && arg(0) < 8 * static_cast<int>(sizeof r->bits))
        r->bits[arg(0) / 8] |= static_cast<uint8_t>(0x80 >> (arg(0) % 8));
      break;
    }
    case 6: {
      int s = arg(0);
      if (!slot_ok(s)) break;
      OptionSlot* o = slot(s);
      if (o->given) warn_repeated();
      if (n == 4) {  // SOCKET=: the file reference that follows
        // The slot stores an address, and la_ changes with the next token, so the text is first
        // copied into the arena.
        std::string& kept = arena_.texts.emplace_back(la_.text);
        o->given = 1;
        o->kind = kOptionText;
        o->value.count = static_cast<int32_t>(kept.size());
        o->elements = kept.data();
        break;
      }
      double v;
      if (!token_number(v)) break;
      o->given = 1;
      o->kind = kOptionNumber;
      o->value.number = v;
      break;
    }
    case 8:
      // Stays in force for the appending actions that follow. Publishing right away makes the
      // option count as given even if no element comes.
      list_slot_ = arg(0);
      if (slot_ok(list_slot_)) {
        list(list_slot_).kind = arg(1);
        publish(list_slot_);
      }
      break;
    case 9: var_at_.push_back(la_); break;
    case 10: resolve_variables(arg(0)); break;
    case 15:
      data_set_name_ = la_;
      have_data_set_name_ = true;
      break;
    case 16: break;
    case 17: open_data_set(args, false); break;
    case 18: open_data_set(args, true); break;
    case 19: {
      double v = 0;
      switch (arg(0)) {
        // Starting from an empty item clears the end and step of the one before. 10 to 20 by 5
        // arrives as steps 1, 2, 3 and 4, and only the last appends 10, 15, 20.
        case 1: item_ = {}; token_number(item_.start); break;
        case 2: item_.has_to = true; token_number(item_.end); break;
        case 3: item_.has_by = true; token_number(v); item_.step = v; break;
        case 4: number_item_end(); break;
        default: host_error("a number list step must be a number, not " + la_.raw); break;
      }
      break;
    }
    // Only checks the lookahead and stores nothing. With arguments 1 and 10 the values 1 and 10
    // pass and 0 and 11 fail; with one argument there is no upper limit, and a missing value
    // passes.
    case 20: {
      double v;
      if (!token_number(v) || std::isnan(v)) break;
      bool low = v < arg(0), high = n > 1 && v > arg(1);
      if (low || high) {
        std::string range = n > 1 ? "from " + std::to_string(arg(0)) + " to " + std::to_string(arg(1))
                                  : "at least " + std::to_string(arg(0));
        host_error("the value " + la_.raw + " of " + last_keyword_ + "= must be " + range);
      }
      break;
    }
    case 23: {
      if (lex_.label().empty() || !slot_ok(arg(0))) break;
      label_used_ = true;
      const std::string& label = lex_.label();
      OptionSlot* o = slot(arg(0));
      // The other actions here write 1, so 2 marks a slot filled from the statement's label.
      o->given = 2;
      o->kind = kOptionLabel;
      // The slot itself holds at most 8 characters; the arena block holds the whole label behind a
      // 2-byte length. REGRESSION leaves REGRESSI in the slot and length 10 in the block.
      std::memcpy(o->value.label, label.data(), std::min<size_t>(label.size(), 8));
      auto* block = static_cast<uint8_t*>(arena_.take(2 + label.size() + 1));
      uint16_t len = static_cast<uint16_t>(label.size());
      std::memcpy(block, &len, 2);
      std::memcpy(block + 2, label.data(), label.size());
      o->elements = block;
      break;
    }
    case 25: break;
    case 26: {
      if (list_slot_ < 0 || !slot_ok(list_slot_)) break;
      // The length is stored in one byte, so a name is cut to 255 characters.
      std::string name = literal_name(la_).substr(0, 255);
      auto* b = static_cast<NameBlock*>(arena_.take(offsetof(NameBlock, names) + 1 + name.size()));
      b->names[0] = static_cast<uint8_t>(name.size());
      std::memcpy(b->names + 1, name.data(), name.size());
      StmtArena::SlotList& l = list(list_slot_);
      // Indexes run from 0, so the last block's index is one less than the published count.
      b->last_index = l.names++;
      if (l.last) l.last->next = b;
      else l.first = b;
      l.last = b;
      publish(list_slot_);
      break;
    }
    case 29:
      if (arg(0) == 0) attach_by(false);
      // The flag must be set before the variables it applies to are resolved, because append_ints
      // copies it at that moment.
      if (arg(0) == 1) by_descending_next_ = 0;
      if (arg(0) == 2) by_descending_next_ = 1;
      if (arg(0) == 3) arena_.by_notsorted = true;
      break;
    case 37: restart_lists(args, n); break;
    case 31: {
      int dst = arg(0), src = arg(1);
      if (!slot_ok(dst) || !slot_ok(src)) break;
      StmtArena::SlotList& from = list(src);
      // The count covers all elements so far, so dst receives running totals: after groups of 3
      // and 2 elements it holds 3, 5.
      int32_t count = from.first ? from.names
                                 : static_cast<int32_t>(from.numbers.empty() ? from.ints.size() : from.numbers.size());
      list(dst).ints.push_back(count);
      publish(dst);
      break;
    }
    case 33:
      if (!slot_ok(arg(0))) break;
      if (slot(arg(0))->given) warn_repeated();
      slot(arg(0))->given = 1;
      slot(arg(0))->kind = kOptionNumber;
      // The value is the action's own argument, not a token, which lets a keyword alone set a
      // number.
      slot(arg(0))->value.number = arg(1);
      break;
    default: break;
  }
}
