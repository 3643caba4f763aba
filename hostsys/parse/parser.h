// The host statement parser (entry 40/249): one LL(1) parse per statement
// of the step's text over the grammar tables, least-cost error repair,
// the host's own actions (codes 1-40) and the procedure's (41-61) through
// the task record's callback, and the SYN/SEM trace.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/name_block.h"
#include "abi/parse_records.h"
#include "parse/lexer.h"
#include "parse/parse_work.h"
#include "parse/stmt_data_sets.h"

// Catalogue of the parser's messages.
inline constexpr int32_t kParseCatalogue = 40;
// Error messages a step's parse shows before it only counts them.
inline constexpr int32_t kShownErrors = 100;
// Expected words a syntax error names before it points to the reference.
inline constexpr size_t kShownExpected = 12;
// The text that ends a longer list: how many more, and where they are.
inline constexpr int32_t kExpectedMoreText = 7;
// The warning for an option given twice in one statement.
inline constexpr int32_t kOptionRepeated = 8;

// Storage of the statement records of a step: records, slots, lists and
// names live here until the step ends.
struct StmtArena {
  struct SlotList {
    std::vector<int32_t> ints;
    std::vector<double> numbers;
    NameBlock* first = nullptr;
    NameBlock* last = nullptr;
    int32_t names = 0;
    int kind = 0;                         // the list kind of its begin action
    std::vector<std::string> var_names;   // variable lists: the names, for dumps
  };
  void* take(size_t bytes);
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::map<std::pair<const StmtRecord*, int>, SlotList> lists;
  std::vector<StmtRecord*> records;  // in statement order, the root first
  // BY list flags, by element: DESCENDING; and NOTSORTED for the list.
  std::vector<uint8_t> by_descending;
  bool by_notsorted = false;
  std::deque<std::string> texts;         // file references
};

// The arena of the current step's parse, or NULL before the first one.
StmtArena* step_statement_arena();

class StatementParser {
 public:
  StatementParser(const ParserWork& work, ProcTaskRecord* task, int trace, std::string_view text,
                  int first_line, StmtArena& arena);
  void run();

 private:
  // Driver.
  void parse_statement();
  int classify(const Lexeme& lx, int top) const;
  std::vector<int> candidates(const Lexeme& lx) const;
  void advance();
  const Lexeme& peek(size_t k);
  void syntax_error();
  void repair_stack(std::vector<int>& stack, size_t i, const Lexeme& lx, std::string* inserted) const;
  bool trial(std::vector<int> stack, size_t k);
  void skip_to_end();
  std::string expected_at(int top) const;
  void perform(int action);
  void trace_sem(int code, const int16_t* args, int n);
  void lexical_error(int line, int column, const std::string& what);
  void count_error();
  bool error_shown();

  // Host actions (stmt_actions.cpp).
  void host_action(int code, const int16_t* args, int n);
  void proc_action(int code, const int16_t* args, int n);
  void host_error(const std::string& what);
  bool slot_ok(int s);
  OptionSlot* slot(int s);
  StmtRecord* target();
  StmtArena::SlotList& list(int s);
  void publish(int s);
  void append_ints(const std::vector<int32_t>& v);
  void begin_record(int m);
  void resolve_variables(int kind);
  void number_item_end();
  void open_data_set(const int16_t* args, bool at_end);
  // An option given before in the same statement: a warning that the
  // later one is used.
  void warn_repeated();
  void restart_lists(const int16_t* args, int n);
  bool token_number(double& v) const;
  void attach_by(bool after_last);

  const ParserWork& w_;
  ProcTaskRecord* task_;
  bool trace_syn_, trace_sem_;
  std::string_view text_;
  StmtArena& arena_;
  Lexer lex_;
  std::vector<int> stack_;
  Lexeme la_;
  Lexeme last_;  // the lexeme matched last
  std::deque<Lexeme> ahead_;
  ParserRecord parser_{};

  // Per-statement state of the host actions.
  bool in_root_ = false;        // ID, BY: lists go to the root record
  bool label_used_ = false;
  int list_slot_ = -1;
  std::vector<std::string> var_names_;  // names announced by {9}
  std::vector<Lexeme> var_at_;
  Lexeme data_set_name_;
  bool have_data_set_name_ = false;
  struct NumberItem {
    double start = 0, end = 0, step = 1;
    bool has_to = false, has_by = false;
  } item_;
  std::string last_keyword_;   // the option keyword read last, for messages
  std::string option_keyword_; // the keyword before the last "=", for messages
  uint8_t by_descending_next_ = 0;
  int by_line_ = 0, by_column_ = 0;  // where the last BY statement ended, for messages
  int errors_shown_ = 0;        // error messages of this step's parse
  int repairs_ = 0;            // repairs in this statement
  bool statement_started_ = false;  // a token of the statement was read
  std::string statement_keyword_;   // its first token, for messages
};


struct ByRequest;
// The BY list of the step's procedure statement record as the data
// services take it (names with DESCENDING, and NOTSORTED); false when the
// step has none.
bool statement_by_list(const ProcTaskRecord* task, std::vector<ByRequest>& vars, bool& notsorted);
