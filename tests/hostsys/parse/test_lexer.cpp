// The statement lexer: each lexeme class, sign joining on and off, labels,
// comments and statement ends, and the lexical errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/lexer.h"

namespace {

// The one-letter or one-sign tag that scan puts before a lexeme. The switch has no default, so a
// compiler that checks enum switches can point out a LexKind added later; the "?" answers for a
// value outside the listed ones.
const char* kind_name(LexKind k) {
  switch (k) {
    case LexKind::Word: return "W";
    case LexKind::Int: return "I";
    case LexKind::Nbr: return "N";
    case LexKind::Missing: return "M";
    case LexKind::Quoted: return "Q";
    case LexKind::NameLiteral: return "L";
    case LexKind::Compound: return "C";
    case LexKind::Punct: return "P";
    case LexKind::EndStatement: return ";";
    case LexKind::EndMarker: return "$";
  }
  return "?";
}

struct Scan {
  std::string lexemes;  // "W:a I:1 ..." up to the statement end
  std::string errors;   // "line:column what|" per error
};

// Renders the first statement of text as one string to compare. The loop ends on EndStatement or
// EndMarker, so the closing semicolon does not show. Scan is declared before the lexer because the
// error callback writes into it by reference.
Scan scan(const std::string& text, bool joining = true) {
  Scan s;
  Lexer lx(text, 1, [&](int line, int column, const std::string& what) {
    s.errors += std::to_string(line) + ":" + std::to_string(column) + " " + what + "|";
  });
  if (!lx.begin_statement()) return s;
  lx.set_sign_joining(joining);
  for (;;) {
    Lexeme l = lx.next();
    if (l.kind == LexKind::EndStatement || l.kind == LexKind::EndMarker) break;
    if (!s.lexemes.empty()) s.lexemes += ' ';
    s.lexemes += std::string(kind_name(l.kind)) + ":" +
                 (l.kind == LexKind::Punct ? l.punct : l.text);
    // The source spelling follows in angle brackets only where it differs from the text: 'it''s'
    // gives Q:it's<'it''s'>, but 'a b'n gives just L:'a b'n.
    if (l.raw != l.text && l.kind != LexKind::Punct) s.lexemes += "<" + l.raw + ">";
  }
  return s;
}

// The first name is exactly 32 characters long, the longest taken without an error. x1-x5 reads
// the same with joining on and off, since its minus stands before a letter and not a digit.
TEST(Lexer, LexemeClasses) {
  struct Case {
    const char* text;
    bool joining;
    const char* want;
  } cases[] = {
      {"a23456789012345678901234567890_2;", true, "W:a23456789012345678901234567890_2"},
      {"'it''s' \"a\"\"b\";", true, "Q:it's<'it''s'> Q:a\"b<\"a\"\"b\">"},
      {"'a b'n 'x'N;", true, "L:'a b'n L:'x'N"},
      {"1e-5 .5 2. 12 1E3;", true, "N:1e-5 N:.5 N:2. I:12 N:1E3"},
      {". .A .z ._ ;", true, "M:. M:.A M:.z M:._"},
      {"work.x lib.m1;", true, "C:work.x C:lib.m1"},
      {"( ) [ ] , / * - + : @ = < > <= >= { };", true,
       "P:( P:) P:[ P:] P:, P:/ P:* P:- P:+ P:: P:@ P:= P:< P:> P:<= P:>= P:${$ P:$}$"},
      // Sign joining: on, a sign directly before a digit joins the number.
      {"a >= -1 b=-1e30 (-1 2) +.5;", true, "W:a P:>= I:-1 W:b P:= N:-1e30 P:( I:-1 I:2 P:) N:+.5"},
      {"a-1=0;", false, "W:a P:- I:1 P:= I:0"},
      {"x1-x5;", true, "W:x1 P:- W:x5"},
      {"x1-x5;", false, "W:x1 P:- W:x5"},
      {"a /* c ; */ b;", true, "W:a W:b"},
  };
  for (const Case& c : cases) {
    Scan s = scan(c.text, c.joining);
    EXPECT_EQ(s.lexemes, c.want) << c.text;
    EXPECT_EQ(s.errors, "") << c.text;
  }
}

// Lexing goes on after an error, and each case fixes what is left: a foreign character and '.Ab'
// give no lexeme, a malformed number stays a number lexeme, and a name of 33 characters keeps its
// first 32. The unclosed string takes the semicolon on its line with it, so b on the next line
// still belongs to the same statement.
TEST(Lexer, LexicalErrors) {
  struct Case {
    // A string_view with a given length, since a plain C string would end at the NUL byte that one
    // case holds.
    std::string_view text;
    const char* lexemes;
    const char* errors;
  } cases[] = {
      {"a23456789012345678901234567890_23;", "W:a23456789012345678901234567890_2",
       "1:1 the name 'a23456789012345678901234567890_23' is longer than 32 characters|"},
      {"a ! b;", "W:a W:b", "1:3 the character '!' is not part of the statement language|"},
      {"a 'open;\nb;", "W:a Q:open;<'open;> W:b", "1:3 a quoted string is not closed on its line|"},
      {".Ab x;", "W:x", "1:1 '.Ab' is neither a number nor a missing value|"},
      // A number ends where nothing can continue it.
      {"a 1.2.3 b;", "W:a N:1.2.3 W:b", "1:3 '1.2.3' is not a number|"},
      {"x=(-1.5.2 .5.);", "W:x P:= P:( N:-1.5.2 N:.5. P:)", "1:4 '-1.5.2' is not a number|1:11 '.5.' is not a number|"},
      // Characters are shown whole or as \xNN, never as a raw control byte.
      {std::string_view("a \0 b;", 7), "W:a W:b", "1:3 the character '\\x00' is not part of the statement language|"},
      {"a \xC3\xA9 b;", "W:a W:b", "1:3 the character '\xC3\xA9' is not part of the statement language|"},
      {"a \xFF\xC3 b;", "W:a W:b",
       "1:3 the character '\\xFF' is not part of the statement language|"
       "1:4 the character '\\xC3' is not part of the statement language|"},
      {"co\xC3\xBBt = 1;", "W:co\xC3\xBBt P:= I:1",
       "1:1 the name 'co\xC3\xBBt' holds the character '\xC3\xBB'; a name holds only letters A-Z, digits and _|"},
  };
  for (const Case& c : cases) {
    Scan s = scan(std::string(c.text));
    EXPECT_EQ(s.lexemes, c.lexemes) << c.text;
    EXPECT_EQ(s.errors, c.errors) << c.text;
  }
}

TEST(Lexer, StatementsLabelsAndLines) {
  std::string text = "QRV;\n;;\n* a comment; \n  m1: MODEL y\n = x;\nTEST;";
  Lexer lx(text, 10, nullptr);
  std::vector<std::string> seen;
  while (lx.begin_statement()) {
    std::string s = lx.label().empty() ? "" : lx.label() + "@" + std::to_string(lx.label_line()) + ":";
    // Only EndStatement ends this loop, so each statement in text needs its semicolon.
    for (Lexeme l = lx.next(); l.kind != LexKind::EndStatement; l = lx.next())
      s += " " + l.text + "@" + std::to_string(l.line) + "." + std::to_string(l.column);
    EXPECT_EQ(lx.next().kind, LexKind::EndMarker);
    seen.push_back(s);
  }
  std::vector<std::string> want = {" QRV@10.1", "m1@13: MODEL@13.7 y@13.13 =@14.2 x@14.4", " TEST@15.1"};
  EXPECT_EQ(seen, want);

  // Places far into a long step, after a rescan moved back.
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "id x;\n";
  long_text += "  model y\r\n = -1;";
  Lexer far(long_text, 1, nullptr);
  // The first next reads id and the second x; the semicolon is left unread, so begin_statement has
  // to step over the rest of a statement by itself.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(far.begin_statement() && far.next().line == i + 1 && far.next().column == 4);
  ASSERT_TRUE(far.begin_statement());
  EXPECT_EQ(far.next().column, 3);
  far.next();
  far.next();
  Lexeme joined = far.next();
  far.set_sign_joining(false);
  Lexeme minus = far.rescan(joined);
  EXPECT_EQ(minus.line, 5002);
  EXPECT_EQ(minus.column, 4);
}

TEST(Lexer, RescanAndParenthesisedText) {
  Lexer lx("a -1 (keep=(x y) 'a)') b;", 1, nullptr);
  ASSERT_TRUE(lx.begin_statement());
  lx.next();
  Lexeme joined = lx.next();
  EXPECT_EQ(joined.text, "-1");
  lx.set_sign_joining(false);
  EXPECT_EQ(lx.rescan(joined).punct, "-");
  EXPECT_EQ(lx.next().text, "1");
  Lexeme open = lx.next();
  std::string options;
  // The text is taken up to the matching parenthesis: neither the inner (x y) nor the one inside
  // the quotes ends it. The closing parenthesis is not consumed and comes as the next lexeme.
  ASSERT_TRUE(lx.take_parenthesised(open.end, options));
  EXPECT_EQ(options, "keep=(x y) 'a)'");
  EXPECT_EQ(lx.next().punct, ")");
  EXPECT_EQ(lx.next().text, "b");
}

}  // namespace
