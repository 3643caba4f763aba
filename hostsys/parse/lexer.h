// The statement lexer of the host parser: cuts a step's text into
// statements (";" outside quotes and comments) and each statement into
// lexemes. Words are not told apart from keywords here; the parser does
// that against its stack top. Sign joining ("-" or "+" before a digit joins
// the number) is the one lexical mode that changes what is scanned.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class LexKind {
  Word,         // [A-Za-z_][A-Za-z0-9_]*, at most 32 characters
  Int,          // digits, optionally signed when joining is on
  Nbr,          // a number with "." or an exponent
  Missing,      // "." or ".A"-".Z", "._"
  Quoted,       // '...' or "..." with doubled quotes
  NameLiteral,  // a quoted string directly followed by n or N
  Compound,     // word.word
  Punct,        // one of ( ) [ ] , / * - + : @ = < > <= >= { }
  EndStatement, // the ";" that ends the statement
  EndMarker,    // after the end of the statement
};

struct Lexeme {
  LexKind kind = LexKind::EndMarker;
  std::string raw;   // as written (quotes kept)
  std::string text;  // the value: a quoted string without its quotes; else raw
  std::string punct; // table name of a punctuation lexeme: "(", "${$", "<="
  size_t begin = 0, end = 0;  // byte range in the step text
  int line = 0, column = 0;
};

class Lexer {
 public:
  // Receives each lexical error: line, column and what is wrong.
  using ErrorSink = std::function<void(int line, int column, const std::string& what)>;

  Lexer(std::string_view text, int first_line, ErrorSink errors);

  // Moves to the next statement, passing over blanks, comments, empty
  // statements and "* ... ;" comment statements, and takes a label ("m1:")
  // when one stands first. False at the end of the text.
  bool begin_statement();
  const std::string& label() const { return label_; }
  int label_line() const { return label_line_; }

  // The next lexeme of the current statement: EndStatement at its ";",
  // EndMarker from then on.
  Lexeme next();
  // Scans again from the start of LA, in the current mode.
  Lexeme rescan(const Lexeme& la);

  void set_sign_joining(bool on) { joining_ = on; }
  bool sign_joining() const { return joining_; }

  // Data-set options: the raw text from FROM to the ")" that matches the
  // "(" before it (nesting and quotes respected); the lexer then stands on
  // that ")". False (and nothing moved) when the statement ends first.
  bool take_parenthesised(size_t from, std::string& text);

  int line_of(size_t at) const;
  int column_of(size_t at) const;
  bool at_end() const { return pos_ >= text_.size(); }

 private:
  void skip_blanks_and_comments();
  bool scan_quoted(Lexeme& lx);
  void scan_number(Lexeme& lx, size_t start);
  void error(size_t at, const std::string& what);
  Lexeme make(LexKind kind, size_t begin);
  size_t line_index(size_t at) const;
  std::string displayed(size_t from, size_t to) const;
  void end_number(Lexeme& lx, size_t begin);

  std::string_view text_;
  int first_line_;
  std::vector<size_t> line_starts_;
  ErrorSink errors_;
  size_t pos_ = 0;
  bool joining_ = true;
  bool statement_over_ = true;
  std::string label_;
  int label_line_ = 0;
};

inline constexpr size_t kMaxWordLength = 32;
inline constexpr size_t kMaxTokenLength = 32767;
