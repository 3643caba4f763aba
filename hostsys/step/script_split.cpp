// Statement scanner for step splitting: ';' ends a statement outside quoted
// strings and comments; '/* */' comments may stand anywhere; a statement
// that begins with '*' is a comment statement up to the next ';'.
#include "step/script_split.h"

#include <cctype>

#include "parse/char_display.h"

namespace {

// One cursor and one line counter move through the text in a single pass. Each round of run skips
// blanks and comments, notes where a statement begins, reads its first word without moving, then
// scans past its ';'. A step is cut out only when the next QRV statement or the end of the script
// shows where it stops. The first fault fills error, empties steps and ends the scan.
bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Holds a view, so the text must outlive run. An instance serves one run, since nothing sets pos_
// back.
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {
    // Editors on some systems begin a UTF-8 file with a byte-order mark.
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  ScriptSplit run() {
    ScriptSplit out;
    size_t step_begin = std::string_view::npos;
    int step_line = 0;
    for (;;) {
      if (!skip_blanks_and_comments(out)) return out;
      if (pos_ >= t_.size()) break;
      size_t stmt_begin = pos_;
      int stmt_line = line_;
      // Quotes mean nothing in a comment statement: the apostrophe in "* don't;" opens no string.
      // A '*' later in a statement is ordinary text.
      if (t_[pos_] == '*') {
        // Comment statement: up to and including the next ';'.
        while (pos_ < t_.size() && t_[pos_] != ';') advance();
        if (pos_ < t_.size()) advance();
        continue;
      }
      std::string word = first_word();
      if (!scan_statement(out)) return out;
      if (upper(word) == "QRV") {
        // In "qrv a; x; QRV b;" the second keyword stands at offset 10, so the first step is the
        // ten characters before it, the blank included.
        if (step_begin != std::string_view::npos)
          out.steps.push_back({std::string(t_.substr(step_begin, stmt_begin - step_begin)), step_line});
        step_begin = stmt_begin;
        step_line = stmt_line;
      } else if (step_begin == std::string_view::npos) {
        out.error_line = stmt_line;
        // The word is empty when the statement begins with something like '(' or is a lone ';', so
        // that character is shown instead.
        std::string shown = word.empty() ? display_char(t_, stmt_begin) : word;
        out.error = "the statement beginning with '" + shown + "' stands before the first QRV statement";
        out.steps.clear();
        return out;
      }
    }
    if (step_begin == std::string_view::npos) {
      out.error_line = 0;
      out.error = "the script holds no QRV statement, so there is no step to run";
      return out;
    }
    out.steps.push_back({std::string(t_.substr(step_begin)), step_line});
    return out;
  }

 private:
  // Newlines must be passed through here, or line_ falls behind.
  void advance() {
    if (t_[pos_] == '\n') ++line_;
    ++pos_;
  }

  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  std::string first_word() const {
    size_t p = pos_;
    while (p < t_.size() && is_word_char(t_[p])) ++p;
    return std::string(t_.substr(pos_, p - pos_));
  }

  bool fail(ScriptSplit& out, int line, const char* what) {
    out.error_line = line;
    out.error = what;
    out.steps.clear();
    return false;
  }

  // At "/*": skips the comment. False when it is not closed.
  bool skip_comment(ScriptSplit& out) {
    int begin_line = line_;
    pos_ += 2;
    while (pos_ + 1 < t_.size() && !(t_[pos_] == '*' && t_[pos_ + 1] == '/')) advance();
    if (pos_ + 1 >= t_.size()) {
      pos_ = t_.size();
      return fail(out, begin_line, "the comment that begins here is not closed with */");
    }
    pos_ += 2;
    return true;
  }

  bool skip_blanks_and_comments(ScriptSplit& out) {
    while (pos_ < t_.size()) {
      if (is_blank(t_[pos_])) {
        advance();
      } else if (t_.compare(pos_, 2, "/*") == 0) {
        if (!skip_comment(out)) return false;
      } else {
        break;
      }
    }
    return true;
  }

  // Scans one statement through its ';' (or the end of the script).
  bool scan_statement(ScriptSplit& out) {
    while (pos_ < t_.size()) {
      char c = t_[pos_];
      if (c == ';') {
        advance();
        return true;
      }
      if (c == '/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '*') {
        if (!skip_comment(out)) return false;
        continue;
      }
      if (c == '\'' || c == '"') {
        int begin_line = line_;
        advance();
        for (;;) {
          if (pos_ >= t_.size()) return fail(out, begin_line, "the quoted string that begins here is not closed");
          if (t_[pos_] == c) {
            advance();
            // In 'a''b;c' the middle two quotes are a pair, so the string goes on and its ';' ends
            // nothing.
            if (pos_ < t_.size() && t_[pos_] == c) {  // doubled quote
              advance();
              continue;
            }
            break;
          }
          advance();
        }
        continue;
      }
      advance();
    }
    // The last statement may lack its ';'.
    return true;
  }

  std::string_view t_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

ScriptSplit split_script(std::string_view text) {
  return Scanner(text).run();
}
