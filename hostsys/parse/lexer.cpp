// Statement and lexeme scanning for the host parser (see lexer.h). Errors
// are reported and scanning goes on: an unknown character is passed over,
// an over-long name is cut to 32 characters, an unterminated quote ends at
// the end of its line.
#include "parse/lexer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "parse/char_display.h"

namespace {

// Source text is cut into statements and lexemes by one cursor, pos_, which the scanning methods
// share. begin_statement() must run first: it moves to the next statement and takes off a label.
// After that next() gives one lexeme per call up to EndStatement, and then EndMarker until a
// statement is begun again. rescan() and take_parenthesised() move the cursor themselves, so the
// following next() starts from where they left it.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Lexer::Lexer(std::string_view text, int first_line, ErrorSink errors)
    : text_(text), first_line_(first_line), errors_(std::move(errors)) {
  // Where each line begins, once: lexemes and errors find their line and
  // column from it, so a step of many statements is scanned in linear time.
  line_starts_.push_back(0);
  // In "ab\ncd\n" the starts are 0, 3 and 6. The last one equals the text size, so a position at
  // the very end still has a line.
  for (const char* p = text_.data(), *end = p + text_.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
    line_starts_.push_back(static_cast<size_t>(p - text_.data()) + 1);
}

size_t Lexer::line_index(size_t at) const {
  // upper_bound finds the first start past the position, and the line is the one before it. With
  // starts 0, 3 and 6, position 4 gives index 2 - 1 = 1 and column 2. The entry 0 keeps the index
  // from falling below zero.
  return static_cast<size_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), at) - line_starts_.begin()) - 1;
}

int Lexer::line_of(size_t at) const { return first_line_ + static_cast<int>(line_index(at)); }

int Lexer::column_of(size_t at) const { return static_cast<int>(at - line_starts_[line_index(at)]) + 1; }

void Lexer::error(size_t at, const std::string& what) {
  if (errors_) errors_(line_of(at), column_of(at), what);
}

void Lexer::skip_blanks_and_comments() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      size_t close = text_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) {
        error(pos_, "a comment opened with /* is not closed");
        pos_ = text_.size();
      } else {
        pos_ = close + 2;
      }
    } else {
      return;
    }
  }
}

// Returns false only when no statement is left. Empty and comment statements are passed over here
// and never reach next().
bool Lexer::begin_statement() {
  label_.clear();
  label_line_ = 0;
  joining_ = true;
  for (;;) {
    skip_blanks_and_comments();
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == ';') {  // an empty statement
      ++pos_;
      continue;
    }
    if (text_[pos_] == '*') {  // a comment statement
      // A comment statement ends at the first semicolon, even one inside quotes.
      size_t semi = text_.find(';', pos_);
      pos_ = semi == std::string_view::npos ? text_.size() : semi + 1;
      continue;
    }
    break;
  }
  // While this flag is set next() gives nothing but EndMarker, so it must be cleared before the
  // statement is read.
  statement_over_ = false;
  if (name_start(text_[pos_])) {
    size_t end = pos_;
    while (end < text_.size() && name_char(text_[end])) ++end;
    // The colon must touch the name: "a:" is a label, while "a :" stays a word and a colon for
    // next(). A name too long for a word is not taken as a label.
    if (end < text_.size() && text_[end] == ':' && end - pos_ <= kMaxWordLength) {
      label_ = std::string(text_.substr(pos_, end - pos_));
      label_line_ = line_of(pos_);
      pos_ = end + 1;
    }
  }
  return true;
}

// The end comes from pos_, so the caller must have moved past the lexeme first.
Lexeme Lexer::make(LexKind kind, size_t begin) {
  Lexeme lx;
  lx.kind = kind;
  lx.begin = begin;
  lx.end = pos_;
  lx.raw = std::string(text_.substr(begin, pos_ - begin));
  lx.text = lx.raw;
  lx.line = line_of(begin);
  lx.column = column_of(begin);
  return lx;
}

// Reads a lexeme again from its start, which can give another result if joining_ has changed: "-5"
// is one number with it on, a sign and a number with it off. The two end kinds are returned as
// they are, because statement_over_ is already set and next() would turn EndStatement into
// EndMarker.
Lexeme Lexer::rescan(const Lexeme& la) {
  if (la.kind == LexKind::EndMarker || la.kind == LexKind::EndStatement) return la;
  pos_ = la.begin;
  return next();
}

bool Lexer::scan_quoted(Lexeme& lx) {
  size_t begin = pos_;
  char q = text_[pos_++];
  std::string value;
  bool closed = false;
  while (pos_ < text_.size() && text_[pos_] != '\n') {
    char c = text_[pos_++];
    if (c == q) {
      // A doubled quote stands for one quote character: 'it''s' has the value it's, while raw
      // keeps the source spelling.
      if (pos_ < text_.size() && text_[pos_] == q) {
        value += q;
        ++pos_;
        continue;
      }
      closed = true;
      break;
    }
    value += c;
  }
  if (!closed) error(begin, "a quoted string is not closed on its line");
  // The n must touch the closing quote and end there: 'a b'n is a name literal, but in 'ab'no the
  // string ends at the quote and "no" is the next word. A name literal keeps its quotes and the n
  // in text.
  bool literal = closed && pos_ < text_.size() && (text_[pos_] == 'n' || text_[pos_] == 'N') &&
                 !(pos_ + 1 < text_.size() && name_char(text_[pos_ + 1]));
  if (literal) ++pos_;
  lx = make(literal ? LexKind::NameLiteral : LexKind::Quoted, begin);
  if (!literal) lx.text = value;
  return closed;
}

// Expects pos_ at the digits or the point, with start at the sign if there is one. "12" is Int,
// while "12." and "1e3" are Nbr.
void Lexer::scan_number(Lexeme& lx, size_t start) {
  bool real = false;
  while (pos_ < text_.size() && digit(text_[pos_])) ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    real = true;
    ++pos_;
    while (pos_ < text_.size() && digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    size_t e = pos_ + 1;
    if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
    // pos_ moves only once a digit is seen after the e, so "5e+" gives Int 5 and leaves "e+" for
    // the next lexemes.
    if (e < text_.size() && digit(text_[e])) {
      real = true;
      pos_ = e;
      while (pos_ < text_.size() && digit(text_[pos_])) ++pos_;
    }
  }
  lx = make(real ? LexKind::Nbr : LexKind::Int, start);
}

std::string Lexer::displayed(size_t from, size_t to) const { return display_text(text_.substr(from, to - from)); }

// A number ends at a character that cannot continue it: "1.2.3" is no
// number followed by ".3". It is reported whole and read as one number
// lexeme, so the parse goes on without a second error for the same text.
void Lexer::end_number(Lexeme& lx, size_t begin) {
  // scan_number has already taken a first point, so one standing here is a second, or follows an
  // exponent as in "1e5.2".
  if (pos_ >= text_.size() || text_[pos_] != '.') return;
  while (pos_ < text_.size() && (name_char(text_[pos_]) || text_[pos_] == '.')) ++pos_;
  error(begin, "'" + displayed(begin, pos_) + "' is not a number");
  LexKind kind = lx.kind;
  lx = make(kind, begin);
}

Lexeme Lexer::next() {
  // The marker has no width and leaves pos_ alone, so it can be asked for repeatedly.
  if (statement_over_) {
    Lexeme lx;
    lx.kind = LexKind::EndMarker;
    lx.begin = lx.end = pos_;
    lx.line = line_of(pos_);
    lx.column = column_of(pos_);
    return lx;
  }
  for (;;) {
    skip_blanks_and_comments();
    size_t begin = pos_;
    if (pos_ >= text_.size()) {
      // A missing semicolon still yields EndStatement, with empty raw text, so the caller sees the
      // same end as for a closed statement.
      error(pos_, "the last statement is not ended by ';'");
      statement_over_ = true;
      Lexeme lx = make(LexKind::EndStatement, begin);
      return lx;
    }
    char c = text_[pos_];
    Lexeme lx;
    if (c == ';') {
      ++pos_;
      statement_over_ = true;
      return make(LexKind::EndStatement, begin);
    }
    if (name_start(c)) {
      while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
      if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) >= 0x80) {
        // A letter outside A-Z inside a name (coût): one error naming the
        // character, and the whole name read as one, so no later message
        // speaks of a variable "co".
        size_t bad = pos_;
        while (pos_ < text_.size() && (name_char(text_[pos_]) || static_cast<unsigned char>(text_[pos_]) >= 0x80)) ++pos_;
        lx = make(LexKind::Word, begin);
        // The shown form can be longer than the source, so begin and end, not the size of raw,
        // give the place in the text.
        lx.raw = displayed(begin, pos_);
        lx.text = lx.raw;
        error(begin, "the name '" + lx.raw + "' holds the character '" + display_char(text_, bad) +
                         "'; a name holds only letters A-Z, digits and _");
        return lx;
      }
      // The point joins only when a name starts right after it: "a.b" is one Compound, but "a.1"
      // is the word a and then the number .1.
      if (pos_ + 1 < text_.size() && text_[pos_] == '.' && name_start(text_[pos_ + 1])) {
        size_t dot = pos_++;
        while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
        lx = make(LexKind::Compound, begin);
        // In "abc.de" the point is at offset 3 and pos_ ends at 6, so the parts measure 3 and 6 -
        // 3 - 1 = 2. A part that is too long is reported but not cut.
        if (dot - begin > kMaxWordLength || pos_ - dot - 1 > kMaxWordLength)
          error(begin, "the name '" + lx.raw + "' has a part longer than 32 characters");
        return lx;
      }
      lx = make(LexKind::Word, begin);
      if (lx.raw.size() > kMaxWordLength) {
        error(begin, "the name '" + lx.raw + "' is longer than 32 characters");
        // Only the name is cut. lx.end still lies after the whole of it, so the rest is not read
        // as another word.
        lx.raw.resize(kMaxWordLength);
        lx.text = lx.raw;
      }
      return lx;
    }
    // This test must come before the one for missing values, or ".5" would be read as a lone point
    // and then 5.
    if (digit(c) || (c == '.' && pos_ + 1 < text_.size() && digit(text_[pos_ + 1]))) {
      scan_number(lx, begin);
      end_number(lx, begin);
      if (lx.raw.size() > kMaxTokenLength) {
        error(begin, "a number of more than 32767 characters");
        continue;
      }
      return lx;
    }
    // With joining_ on, a sign that touches a number becomes part of it, so "+.5" is one Nbr. In
    // "- 5" the blank keeps them apart.
    if ((c == '-' || c == '+') && joining_ && pos_ + 1 < text_.size() &&
        (digit(text_[pos_ + 1]) ||
         (text_[pos_ + 1] == '.' && pos_ + 2 < text_.size() && digit(text_[pos_ + 2])))) {
      ++pos_;
      scan_number(lx, begin);
      end_number(lx, begin);
      return lx;
    }
    if (c == '.') {
      ++pos_;
      // A point alone, or with one letter or underscore, is a missing value: "." and ".a" are, but
      // ".ab" is reported and passed over whole.
      if (pos_ < text_.size() && (std::isupper(static_cast<unsigned char>(text_[pos_])) ||
                                  std::islower(static_cast<unsigned char>(text_[pos_])) ||
                                  text_[pos_] == '_')) {
        if (pos_ + 1 < text_.size() && name_char(text_[pos_ + 1])) {
          while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
          error(begin, "'" + std::string(text_.substr(begin, pos_ - begin)) +
                           "' is neither a number nor a missing value");
          continue;
        }
        ++pos_;
      }
      return make(LexKind::Missing, begin);
    }
    if (c == '\'' || c == '"') {
      scan_quoted(lx);
      // raw is measured, so the quotes and both halves of a doubled quote count.
      if (lx.raw.size() > kMaxTokenLength) {
        error(begin, "a quoted string of more than 32767 characters");
        continue;
      }
      return lx;
    }
    static const std::string_view kSingles = "()[],/*-+:@=";
    ++pos_;
    std::string punct;
    // Only "<=" and ">=" are joined here; other pairs, such as "**", come out as two lexemes.
    if ((c == '<' || c == '>') && pos_ < text_.size() && text_[pos_] == '=') {
      ++pos_;
      punct = std::string(1, c) + "=";
    } else if (c == '<' || c == '>' || kSingles.find(c) != std::string_view::npos) {
      punct = std::string(1, c);
    } else if (c == '{') {
      // Braces get a three-character spelling in punct, while raw and text keep the single source
      // character.
      punct = "${$";
    } else if (c == '}') {
      punct = "$}$";
    } else {
      // A multi-byte character is one error, shown whole.
      size_t length = 1;
      std::string shown = display_char(text_, begin, &length);
      pos_ = begin + length;
      error(begin, "the character '" + shown + "' is not part of the statement language");
      continue;
    }
    lx = make(LexKind::Punct, begin);
    lx.punct = punct;
    return lx;
  }
}

// from must lie just after an opening parenthesis, which is why depth starts at 1. For "a(b)c)"
// the depth goes 1, 2, 1, 0 and text becomes "a(b)c". On success pos_ is left on the closing
// parenthesis, so next() returns it; on failure pos_ and text are unchanged.
bool Lexer::take_parenthesised(size_t from, std::string& text) {
  int depth = 1;
  size_t at = from;
  while (at < text_.size()) {
    char c = text_[at];
    if (c == ';') return false;
    // Quoted parts are jumped over, so parentheses and semicolons in them do not count. A doubled
    // quote works as two quoted parts side by side.
    if (c == '\'' || c == '"') {
      size_t close = text_.find(c, at + 1);
      if (close == std::string_view::npos) return false;
      at = close + 1;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      text = std::string(text_.substr(from, at - from));
      pos_ = at;
      return true;
    }
    ++at;
  }
  return false;
}
