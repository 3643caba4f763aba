// Reads the BNF source: `name : alt | alt ;` rules, quoted token names,
// `{code arg ...}` actions, `%slot`/`%bit` lines and `#` comments. Only the syntax is checked here;
// what the rules mean is checked by checks.cpp.
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include "grammar.h"

namespace gramgen {

// Turns source text into a Grammar. read_grammar loads the files in order and hands each text to
// read_file, which parses rules with one lexeme of lookahead from a Scanner and passes directive
// lines to read_directive. Rules and named numbers of all files are appended to the same Grammar,
// so file order decides rule order. Scanner and parser report into one shared Diagnostics and
// carry on after an error; the result is usable only if read_grammar returns true.
const char* const kTokenClasses[kClassCount] = {
    "ENDJB",    "NAMEX",   "QS",       "INT",        "NBR",        "COMPOUND", "FMT",
    "DATE",     "TIME",    "DATETIME", "MISSING",    "VLITERAL",   "CATNAME",  "ZYRDS",
    "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};

void Diagnostics::error(const SourcePos& pos, const std::string& text) {
  errors.push_back(where(pos) + "error: " + text);
}

// A position without a file name yields an empty prefix, so the message then starts directly with
// its text.
std::string where(const SourcePos& pos) {
  if (pos.file.empty()) return "";
  return pos.file + ":" + std::to_string(pos.line) + ": ";
}

// Reverses the unescaping done by Scanner::token, so a name prints as it can be written in the
// source: a"b becomes "a\"b".
std::string quoted(const std::string& token) {
  std::string out = "\"";
  for (char c : token) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

namespace {

// Bad marks a lexeme whose error the Scanner has already reported; the rule loop therefore skips
// it without a second message.
enum class Lex { End, Name, Colon, Bar, Semi, Token, Action, Directive, Bad };

// text holds the name, the unescaped token, the braced action or the directive line without its %.
// code is filled for actions only, the action code first and its arguments after it. line is where
// the lexeme starts.
struct Lexeme {
  Lex kind = Lex::End;
  std::string text;
  std::vector<int> code;
  int line = 0;
};

// Keeps its own copy of the text but only a reference to the Diagnostics, which must outlive it.
class Scanner {
 public:
  Scanner(std::string text, std::string file, Diagnostics& diag)
      : text_(std::move(text)), file_(std::move(file)), diag_(diag) {}

  Lexeme next() {
    skip_space();
    Lexeme lx;
    lx.line = line_;
    // At the end of the text the default kind End is returned, and again on any further call.
    if (at_ >= text_.size()) return lx;
    char c = text_[at_];
    // The cast matters: passing a negative char to the ctype functions is undefined, and bytes
    // above 127 can be negative.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = at_;
      while (at_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_'))
        ++at_;
      lx.kind = Lex::Name;
      lx.text = text_.substr(start, at_ - start);
      return lx;
    }
    // The character is consumed before it is judged, so even an unexpected one moves the scanner
    // forward and the caller's skipping loops end.
    ++at_;
    switch (c) {
      case ':': lx.kind = Lex::Colon; return lx;
      case '|': lx.kind = Lex::Bar; return lx;
      case ';': lx.kind = Lex::Semi; return lx;
      case '"': return token(lx);
      case '{': return action(lx);
      case '%': return directive(lx);
      default:
        lx.kind = Lex::Bad;
        lx.text = std::string(1, c);
        fail(lx.line, "unexpected character '" + lx.text + "'");
        return lx;
    }
  }

  SourcePos pos(int line) const { return SourcePos{file_, line}; }

 private:
  void skip_space() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '\n') {
        // Line counting happens only here. It stays right because tokens, actions and directives
        // all stop in front of a newline instead of consuming it.
        ++line_;
        ++at_;
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++at_;
      } else {
        break;
      }
    }
  }

  void fail(int line, const std::string& text) { diag_.error(pos(line), text); }

  // A quoted table name; \" and \\ stand for themselves.
  Lexeme token(Lexeme lx) {
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n') {
      // A backslash before any other character is kept as an ordinary one, so "a\b" is a name of
      // three bytes.
      if (text_[at_] == '\\' && at_ + 1 < text_.size() &&
          (text_[at_ + 1] == '"' || text_[at_ + 1] == '\\'))
        ++at_;
      lx.text += text_[at_++];
    }
    if (at_ >= text_.size() || text_[at_] != '"') {
      fail(lx.line, "unterminated token name " + quoted(lx.text));
      lx.kind = Lex::Bad;
      return lx;
    }
    ++at_;
    if (lx.text.empty()) {
      fail(lx.line, "empty token name \"\"");
      lx.kind = Lex::Bad;
      return lx;
    }
    // build_tables stores the name's length in a single byte, which limits it to 255.
    if (lx.text.size() > 255) {
      fail(lx.line, "token name " + quoted(lx.text.substr(0, 20)) +
                        "... is longer than 255 bytes");
      lx.kind = Lex::Bad;
      return lx;
    }
    lx.kind = Lex::Token;
    return lx;
  }

  // %KIND ...: the rest of the line, read by read_directive.
  Lexeme directive(Lexeme lx) {
    while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '#') lx.text += text_[at_++];
    lx.kind = Lex::Directive;
    return lx;
  }

  // {code arg ...}: whitespace-separated decimal integers.
  Lexeme action(Lexeme lx) {
    std::string body;
    while (at_ < text_.size() && text_[at_] != '}' && text_[at_] != '\n') body += text_[at_++];
    if (at_ >= text_.size() || text_[at_] != '}') {
      fail(lx.line, "unterminated action {" + body);
      lx.kind = Lex::Bad;
      return lx;
    }
    ++at_;
    lx.kind = Lex::Action;
    lx.text = "{" + body + "}";
    std::istringstream in(body);
    std::string word;
    while (in >> word) {
      size_t used = 0;
      long v = 0;
      bool ok = true;
      try {
        // stol stops at the first character it cannot use, so used is compared with the word's
        // length: "12x" gives 12 with used = 2 and is refused. A word with no digits, or one too
        // large for long, throws instead.
        v = std::stol(word, &used);
      } catch (const std::exception&) {
        ok = false;
      }
      if (!ok || used != word.size()) {
        fail(lx.line, "action " + lx.text + ": '" + word + "' is not an integer");
        lx.kind = Lex::Bad;
        return lx;
      }
      // The range is tested on the long, before the value is narrowed to int. For {3 10 -2} the
      // code list ends up as 3, 10, -2.
      if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) {
        fail(lx.line, "action " + lx.text + ": value " + word + " is outside int16");
        lx.kind = Lex::Bad;
        return lx;
      }
      lx.code.push_back(static_cast<int>(v));
    }
    if (lx.code.empty()) {
      fail(lx.line, "action {} has no code");
      lx.kind = Lex::Bad;
    } else if (lx.code[0] < 1 || lx.code[0] > kMaxActionCode) {
      fail(lx.line, "action " + lx.text + ": code " + std::to_string(lx.code[0]) +
                        " is outside 1-" + std::to_string(kMaxActionCode));
      lx.kind = Lex::Bad;
    } else if (lx.code.size() - 1 > static_cast<size_t>(kMaxActionArgs)) {
      // The empty list was ruled out above, so size() - 1 cannot wrap around.
      fail(lx.line, "action " + lx.text + " has " + std::to_string(lx.code.size() - 1) +
                        " arguments, at most " + std::to_string(kMaxActionArgs) + " are allowed");
      lx.kind = Lex::Bad;
    }
    return lx;
  }

  std::string text_;
  std::string file_;
  Diagnostics& diag_;
  size_t at_ = 0;
  int line_ = 1;
};

// Accepts the same spelling that Scanner::next reads as a name; directive words need this separate
// test because their line is scanned as raw text.
bool is_identifier(const std::string& w) {
  if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (char c : w)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// `%slot STATEMENT Name N` or `%bit STATEMENT Name N`: one slot or switch bit
// of a statement's record; each name once per statement and kind.
void read_directive(const Lexeme& lx, const SourcePos& pos, Grammar& g, Diagnostics& diag) {
  std::istringstream in(lx.text);
  NamedNumber nn;
  std::string value, extra;
  in >> nn.kind >> nn.statement >> nn.name >> value;
  nn.pos = pos;
  if (nn.kind != "slot" && nn.kind != "bit") {
    diag.error(pos, "unknown directive '%" + nn.kind + "' (%slot or %bit)");
    return;
  }
  // Missing words leave their strings empty and fail these tests, while a successful read of extra
  // means the line has a word too many.
  if (!is_identifier(nn.statement) || !is_identifier(nn.name) || value.empty() || (in >> extra)) {
    diag.error(pos, "'%" + lx.text + "': expected %" + nn.kind + " STATEMENT Name NUMBER");
    return;
  }
  size_t used = 0;
  long v = -1;
  try {
    v = std::stol(value, &used);
  } catch (const std::exception&) {
    // value is not empty here, so a used of 0 cannot equal its length and the test below refuses
    // the number.
    used = 0;
  }
  if (used != value.size() || v < 0 || v > std::numeric_limits<int16_t>::max()) {
    diag.error(pos, "'%" + lx.text + "': '" + value + "' is not a number 0-32767");
    return;
  }
  nn.value = static_cast<int>(v);
  // The search covers names from files read earlier too, since they share the Grammar. Slots and
  // bits are separate, so one statement may use a name once as each.
  for (const NamedNumber& o : g.names)
    if (o.kind == nn.kind && o.statement == nn.statement && o.name == nn.name) {
      diag.error(pos, nn.kind + " " + nn.statement + " " + nn.name + " is already named at " +
                          o.pos.file + ":" + std::to_string(o.pos.line));
      return;
    }
  g.names.push_back(nn);
}

// rule := NAME ':' alt ('|' alt)* ';'   alt := (NAME | TOKEN | ACTION)*
// After an error the reader skips to the next ';' and goes on, so that one
// run reports every syntax error of a file.
void read_file(const std::string& file, const std::string& text, Grammar& g,
               Diagnostics& diag) {
  Scanner sc(text, file, diag);
  Lexeme lx = sc.next();
  // Consumes the ';' as well, leaving lx on the first lexeme of the next rule. If lx is already
  // the ';', nothing more is skipped.
  auto skip_rule = [&] {
    while (lx.kind != Lex::End && lx.kind != Lex::Semi) lx = sc.next();
    if (lx.kind == Lex::Semi) lx = sc.next();
  };
  while (lx.kind != Lex::End) {
    if (lx.kind == Lex::Directive) {
      read_directive(lx, sc.pos(lx.line), g, diag);
      lx = sc.next();
      continue;
    }
    if (lx.kind != Lex::Name) {
      if (lx.kind != Lex::Bad) diag.error(sc.pos(lx.line), "a rule must begin with a nonterminal name");
      skip_rule();
      continue;
    }
    Rule rule;
    rule.name = lx.text;
    rule.pos = sc.pos(lx.line);
    lx = sc.next();
    if (lx.kind != Lex::Colon) {
      diag.error(sc.pos(lx.line), "expected ':' after '" + rule.name + "'");
      skip_rule();
      continue;
    }
    Alternative alt;
    lx = sc.next();
    // The position is that of the first lexeme after the ':', so an empty alternative is placed at
    // the '|' or ';' that ends it.
    alt.pos = sc.pos(lx.line);
    bool bad = false;
    for (;;) {
      if (lx.kind == Lex::Name || lx.kind == Lex::Token || lx.kind == Lex::Action) {
        Item it;
        it.kind = lx.kind == Lex::Name    ? ItemKind::Nonterminal
                  : lx.kind == Lex::Token ? ItemKind::Token
                                          : ItemKind::Action;
        it.name = lx.text;
        it.code = lx.code;
        it.pos = sc.pos(lx.line);
        alt.items.push_back(std::move(it));
        lx = sc.next();
      } else if (lx.kind == Lex::Bar) {
        rule.alts.push_back(std::move(alt));
        // The old value was moved from, so a fresh Alternative is needed before more items are
        // added.
        alt = Alternative{};
        lx = sc.next();
        alt.pos = sc.pos(lx.line);
      } else if (lx.kind == Lex::Semi) {
        // The last alternative is stored even without items: "x : ;" gives one empty production,
        // and "x : "A" | ;" gives two productions.
        rule.alts.push_back(std::move(alt));
        lx = sc.next();
        break;
      } else {
        if (lx.kind == Lex::End)
          diag.error(rule.pos, "rule '" + rule.name + "' does not end with ';'");
        else if (lx.kind == Lex::Directive)
          diag.error(sc.pos(lx.line), "a %" + lx.text.substr(0, lx.text.find(' ')) +
                                          " line inside rule '" + rule.name + "'");
        else if (lx.kind == Lex::Colon)
          diag.error(sc.pos(lx.line), "unexpected ':' in rule '" + rule.name +
                                          "' (is a ';' missing before it?)");
        bad = true;
        skip_rule();
        break;
      }
    }
    // A rule with a syntax error is dropped whole, including the alternatives already read.
    if (!bad) g.rules.push_back(std::move(rule));
  }
}

}  // namespace

bool read_grammar(const std::vector<std::string>& files, Grammar& g, Diagnostics& diag) {
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      diag.errors.push_back(file + ": error: cannot read the file");
      // An unreadable file does not stop the others from being read, but the error recorded makes
      // the final result false.
      continue;
    }
    std::ostringstream text;
    text << in.rdbuf();
    read_file(file, text.str(), g, diag);
  }
  // Reported only when nothing else failed; otherwise the earlier errors already explain why there
  // may be no rules.
  if (!diag.failed() && g.rules.empty()) diag.errors.push_back("error: the grammar has no rules");
  return !diag.failed();
}

}  // namespace gramgen
