// Step splitting of statement scripts.
#include <gtest/gtest.h>

#include "step/script_split.h"

namespace {

// Feeds script texts to split_script and checks where each step begins, which text it takes, and
// which message and line come back for a script that is refused. Good and bad scripts stand in two
// tables, and the name of a row goes into the failure message to tell it from the others. A
// refused script must give no steps at all, even when a valid one stands before the fault.
struct SplitCase {
  const char* name;
  const char* text;
  std::vector<int> first_lines;  // one per expected step
};

TEST(ScriptSplit, StepCountsAndFirstLines) {
  const SplitCase cases[] = {
      {"qrv alone", "qrv;", {1}},
      {"two steps", "qrv data=a;\n model y = x;\nQRV data=b;\n", {1, 3}},
      {"keywords in comment, string and comment statement",
       "/* qrv; */ qrv data=a;\n"
       "  model y = x / label='qrv; QRV';\n"
       "* qrv data=c;\n"
       "qrvdata data=w;\n"
       "  title \"a \"\" qrv; \"\"\";\n"
       "Qrv data=b;\n",
       {1, 6}},
      {"semicolon inside a string", "qrv data='a;b';\nqrv;", {1, 2}},
      {"CRLF lines", "qrv data=a;\r\nmodel y = x;\r\n\r\nqrv data=b;\r\n", {1, 4}},
      {"comment statements before the first step", "* setup;\n/* note */\n\nqrv;", {4}},
      {"qrv prefix of a longer word", "qrv; qrvx = 1; qrv_a;", {1}},
      {"last statement without semicolon", "qrv; model y = x", {1}},
      {"byte-order mark first", "\xEF\xBB\xBFqrv data=a;\nqrv;", {1, 2}},
      {"byte-order mark before a comment", "\xEF\xBB\xBF/* c */\nqrv;", {2}},
  };
  for (const SplitCase& c : cases) {
    ScriptSplit s = split_script(c.text);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error;
    // Has to stop the test on a mismatch: the loop below indexes first_lines by the number of
    // steps found, so one step too many would read past its end.
    ASSERT_EQ(s.steps.size(), c.first_lines.size()) << c.name;
    for (size_t i = 0; i < s.steps.size(); ++i) EXPECT_EQ(s.steps[i].first_line, c.first_lines[i]) << c.name;
  }
}

TEST(ScriptSplit, StepTextRunsToTheNextStep) {
  ScriptSplit s = split_script("qrv data=a;\n model y = x;\n/* c */ QRV;");
  ASSERT_TRUE(s.ok());
  // A byte-order mark is not part of the first step.
  EXPECT_EQ(split_script("\xEF\xBB\xBFqrv;").steps.at(0).text, "qrv;");
  ASSERT_EQ(s.steps.size(), 2u);
  // The comment before the second QRV stays with the first step, because a step runs up to the
  // next keyword itself.
  EXPECT_EQ(s.steps[0].text, "qrv data=a;\n model y = x;\n/* c */ ");
  EXPECT_EQ(s.steps[1].text, "QRV;");
}

struct ErrorCase {
  const char* name;
  // A view with its own length, since the NUL row must pass 5 bytes; as a plain C string it would
  // be the empty script.
  std::string_view text;
  // 0 when the script as a whole is at fault; otherwise counted from 1, so "\n\nmodel" gives 3.
  int line;
  const char* fragment;
};

TEST(ScriptSplit, Errors) {
  const ErrorCase cases[] = {
      {"empty script", "", 0, "no QRV statement"},
      {"only comments", "/* x */ * y;", 0, "no QRV statement"},
      {"only qrvdata", "QRVDATA data=w;", 1, "stands before the first QRV statement"},
      {"statement before the first step", "\n\nmodel y = x;\nqrv;", 3, "'model'"},
      {"unterminated comment", "qrv;\n/* open\n", 2, "not closed with */"},
      {"unterminated string", "qrv;\nmodel y = x / label='open;\n", 2, "quoted string"},
      {"a NUL byte first", std::string_view("\0qrv;", 5), 1, "beginning with '\\x00'"},
      {"a byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBFqrv;", 1, "beginning with '\xEF\xBB\xBF'"},
  };
  for (const ErrorCase& c : cases) {
    ScriptSplit s = split_script(c.text);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_TRUE(s.steps.empty()) << c.name;
    EXPECT_EQ(s.error_line, c.line) << c.name;
    EXPECT_NE(s.error.find(c.fragment), std::string::npos) << c.name << ": " << s.error;
  }
}

}  // namespace
