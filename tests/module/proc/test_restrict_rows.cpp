// RESTRICT, TEST and BOUNDS statements parsed with the real grammar and the
// procedure's callback, the listed names marked as parameters, then the
// constraint rows built and added into coefficient rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "parse_fixture.h"
#include "proc/proc_main.h"
#include "proc/proc_run_parser.h"
#include "proc/restrict/restrict_state.h"
#include "proc/stmt/stmt_state.h"

namespace {

// Parses RESTRICT, TEST and BOUNDS text with the real grammar, marks chosen names as parameters
// and hands the resulting state to the test's own checks. The checks mostly call
// proc_constraint_rows_build and then add() to see a row as coefficients and a constant. The order
// inside run() matters: the states and the action callback must exist before the parser runs, and
// the marks must be set before rows are built. Everything happens within one step, so the state is
// examined inside the body, while the log is read after run() returns. Some tests skip the parsed
// text and call the state or action functions directly.
class RestrictRowsTest : public ParseTest {
 protected:
  // Parses TEXT after "QRV DATA=fix;", marks PARAMS with their positions as
  // indexes and runs BODY on the state, all inside one step.
  int32_t run(const std::string& text, const std::vector<std::string>& params,
              const std::function<void(RestrictState*)>& body, ProcParseAction chained = nullptr) {
    // The lambda ends the step with 0 after the body, so a result of 0 also shows that parsing got
    // through. When the parser ends the step itself, as for a range that is too long, its code
    // comes back and the body does not run. An ASSERT failing in the body leaves only the body.
    return step([&] {
      hs.step().text = "QRV DATA=fix;\n" + text;
      hs.step().first_line = 1;
      proc_start();
      RestrictState* state = proc_restrict_state_create(host_env->proc_allocator, chained);
      ASSERT_NE(state, nullptr);
      ASSERT_NE(proc_stmt_state_create(host_env->proc_allocator, 6), nullptr);
      proc_task_record()->action_callback = &proc_parse_action;
      proc_run_parser(proc_grammar_descriptor(), nullptr);
      // The position in PARAMS becomes the column of the name in a coefficient row: with {"b",
      // "a"} the name a owns column 1. Marking a name that no statement uses adds no symbol.
      for (size_t i = 0; i < params.size(); ++i)
        proc_restrict_mark_parameter(params[i].c_str(), static_cast<int32_t>(params[i].size()),
                                     static_cast<int32_t>(i), state);
      body(state);
      host_step_end(0, 0);
    });
  }
};

// Coefficients by parameter index, and the constant on the other side of the relation: a <= 2 is
// held as {-1, 0} and -2.
struct Row {
  std::vector<double> c;
  double k = 0;
};

// The row is added to what the arrays already hold, hence the zeros first. N must be larger than
// the highest parameter index in the row; the default fits the usual a and b.
Row add(const RestrictEquation& row, const RestrictState* state, size_t n = 2) {
  Row r;
  r.c.assign(n, 0.0);
  EXPECT_EQ(proc_constraint_row_add(r.c.data(), &r.k, &row, state), 0);
  return r;
}

// Builds the string from the stored length and does not count on a closing zero; a buffer without
// characters gives an empty string.
std::string label(const TextBuffer& t) { return t.chars ? std::string(t.chars, static_cast<size_t>(t.length)) : ""; }

// The relation decides the block a restriction lands in, while the labels count the restrictions
// as written, so the first inequality row is Restrict2, not Restrict1.
TEST_F(RestrictRowsTest, RestrictionsSplitIntoEqualityAndInequalityRows) {
  EXPECT_EQ(run("RESTRICT a = 1, 2*b >= 0.5;", {"a", "b"},
                [](RestrictState* s) {
                  ASSERT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
                  EXPECT_EQ(s->eq_row_count, 1);
                  EXPECT_EQ(s->ineq_row_count, 1);
                  EXPECT_EQ(s->row_count, 2);
                  EXPECT_STREQ(s->eq_rows[0].display_text, " a  =  1 ");
                  EXPECT_STREQ(s->ineq_rows[0].display_text, " 2 * b  >=  0.5 ");
                  EXPECT_EQ(label(s->eq_rows[0].row_label), "Restrict1");
                  EXPECT_EQ(label(s->ineq_rows[0].row_label), "Restrict2");
                  // Rows share the statement's term lists.
                  EXPECT_EQ(s->eq_rows[0].left, s->restrictions[0].left);
                  // Each row is added into zeroed cells of its own, otherwise the second would
                  // contain the first as well.
                  Row eq = add(s->eq_rows[0], s), ineq = add(s->ineq_rows[0], s);
                  EXPECT_EQ(eq.c, (std::vector<double>{1, 0}));
                  EXPECT_EQ(eq.k, 1);
                  EXPECT_EQ(ineq.c, (std::vector<double>{0, 2}));
                  EXPECT_EQ(ineq.k, 0.5);
                }),
            0)
      << log;
}

// One bound with two names and two limits gives four rows, all left-hand ones first. The relation
// stays <= in each; the sign is turned when the row is added: 0 <= a becomes a >= 0 with {1, 0}
// and 0, and a <= 1 becomes -a >= -1 with {-1, 0} and -1.
TEST_F(RestrictRowsTest, ChainedBoundGivesLeftTimesRightRows) {
  EXPECT_EQ(run("BOUNDS 0 <= a b <= 1;", {"a", "b"},
                [](RestrictState* s) {
                  ASSERT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
                  EXPECT_EQ(s->eq_row_count, 0);
                  EXPECT_EQ(s->eq_rows, nullptr);
                  ASSERT_EQ(s->ineq_row_count, 4);
                  const char* texts[] = {" 0  <=  a ", " 0  <=  b ", " a  <=  1 ", " b  <=  1 "};
                  const Row rows[] = {{{1, 0}, 0}, {{0, 1}, 0}, {{-1, 0}, -1}, {{0, -1}, -1}};
                  for (int i = 0; i < 4; ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_STREQ(s->ineq_rows[i].display_text, texts[i]);
                    EXPECT_EQ(s->ineq_rows[i].relation, kRelationLe);
                    Row r = add(s->ineq_rows[i], s);
                    EXPECT_EQ(r.c, rows[i].c);
                    EXPECT_EQ(r.k, rows[i].k);
                  }
                }),
            0)
      << log;
}

// A test's equations do not count as constraint rows, so row_count stays 0, yet the equality block
// is allocated with room for both of them.
TEST_F(RestrictRowsTest, TestWithoutTypeGetsWaldAndChainText) {
  EXPECT_EQ(run("TEST a=0, b=0;", {"a", "b"},
                [](RestrictState* s) {
                  ASSERT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
                  ASSERT_EQ(s->test_count, 1);
                  EXPECT_EQ(s->tests[0].test_kinds, kTestWald);
                  EXPECT_EQ(s->tests[0].restriction_count, 2);
                  EXPECT_STREQ(s->tests[0].display_text, " a  =  0 ,  b  =  0 ");
                  // Room for the test's equations in the equality block.
                  EXPECT_NE(s->eq_rows, nullptr);
                  EXPECT_EQ(s->eq_row_capacity, 2);
                  EXPECT_EQ(s->row_count, 0);
                }),
            0)
      << log;
}

// Each relation read as c'b = k or c'b >= k.
TEST_F(RestrictRowsTest, RowTable) {
  struct Case {
    const char* restriction;
    Row row;
    const char* text;
  };
  // For =, > and >= the row is left minus right, for < and <= right minus left, with the plain
  // numbers moved to the constant. So 2 = a gives -a = -2, and -3*a + 2*4 = 0 gives -3a = -8. A
  // missing relation means = 0, strict relations give the same row as the others, and in the text
  // a minus sign takes the place of the blank before a term.
  const Case cases[] = {
      {"a <= 2", {{-1, 0}, -2}, " a  <=  2 "},
      {"a > 1", {{1, 0}, 1}, " a  >  1 "},
      {"a < 1", {{-1, 0}, -1}, " a  <  1 "},
      {"2 = a", {{-1, 0}, -2}, " 2  =  a "},
      {"a - b = 0", {{1, -1}, 0}, " a - b  =  0 "},
      {"-3*a + 2*4 = 0", {{-3, 0}, -8}, "- 3 * a + 2 * 4  =  0 "},
      {"a + b", {{1, 1}, 0}, " a + b  =  0 "},
      {"- - a = 1", {{1, 0}, 1}, " a  =  1 "},
      {"a*2 >= -b", {{2, 1}, 0}, " a * 2  >= - b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restriction);
    EXPECT_EQ(run(std::string("RESTRICT ") + c.restriction + ";", {"a", "b"},
                  [&](RestrictState* s) {
                    ASSERT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
                    ASSERT_EQ(s->row_count, 1);
                    // Exactly one row exists, so a nonzero equality count tells which block holds
                    // it; the other block may be null.
                    const RestrictEquation& row = s->eq_row_count ? s->eq_rows[0] : s->ineq_rows[0];
                    EXPECT_STREQ(row.display_text, c.text);
                    Row r = add(row, s);
                    EXPECT_EQ(r.c, c.row.c);
                    EXPECT_EQ(r.k, c.row.k);
                  }),
              0)
        << log;
  }
}

// With strict on, a name that is not a marked parameter is an error, reported with 71 for RESTRICT
// and TEST and with 72 for BOUNDS. A product of two parameters is an error either way, since it
// has no place in a linear row.
TEST_F(RestrictRowsTest, TermAndBoundChecks) {
  struct Case {
    const char* text;
    int32_t strict;
    int32_t result;
    const char* message;
  };
  const Case cases[] = {
      {"RESTRICT a*b = 0;", 1, 1, "[720/70] The parameters a and b are multiplied"},
      {"RESTRICT a*b = 0;", 0, 1, "[720/70]"},
      {"RESTRICT q = 0;", 1, 1, "[720/71] The name q in a RESTRICT or TEST statement"},
      {"RESTRICT 2*q = a;", 1, 1, "[720/71] The name q"},
      {"RESTRICT q = 0;", 0, 0, nullptr},
      {"BOUNDS q >= 0;", 1, 1, "[720/72] The name q in a BOUNDS statement"},
      {"BOUNDS q >= 0;", 0, 0, nullptr},
      {"TEST a = q;", 1, 1, "[720/71] The name q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Start at -1, a value no case expects, so a body that was not reached cannot pass.
    int32_t result = -1, failed = -1;
    run(c.text, {"a", "b"}, [&](RestrictState* s) {
      result = proc_constraint_rows_build(s, 0, c.strict);
      failed = s->rows_failed;
    });
    EXPECT_EQ(result, c.result) << log;
    EXPECT_EQ(failed, c.result);
    // A null message means that none of the 720/7x messages may appear. The log must then cover
    // the latest run alone, because the case before may have written one.
    if (c.message) EXPECT_TRUE(logged(c.message)) << log;
    else EXPECT_FALSE(logged("[720/7")) << log;
  }
  // The right side is checked first, and the first error ends the build.
  run("RESTRICT p = q;", {"a"}, [](RestrictState* s) { EXPECT_EQ(proc_constraint_rows_build(s, 0, 1), 1); });
  EXPECT_TRUE(logged("[720/71] The name q")) << log;
  EXPECT_FALSE(logged("The name p")) << log;
}

// Without strict a name that is no parameter adds nothing to the row.
TEST_F(RestrictRowsTest, NameThatIsNoParameterAddsNothing) {
  // Both terms of q drop out, leaving a = 1; a was marked second, so its coefficient is in column
  // 1.
  run("RESTRICT q + 2*q + a = 1;", {"b", "a"}, [](RestrictState* s) {
    ASSERT_EQ(proc_constraint_rows_build(s, 0, 0), 0);
    Row r = add(s->eq_rows[0], s);
    EXPECT_EQ(r.c, (std::vector<double>{0, 1}));
    EXPECT_EQ(r.k, 1);
  });
}

// Without keep_going the bad first test fails the whole build. With it the build returns 0, the
// first test keeps its failed mark and the second is still prepared.
TEST_F(RestrictRowsTest, KeepGoingMarksTheBadTestOnly) {
  for (int32_t keep_going : {0, 1}) {
    SCOPED_TRACE(keep_going);
    run("TEST q = 0; TEST a = 0 / LR;", {"a"}, [&](RestrictState* s) {
      EXPECT_EQ(proc_constraint_rows_build(s, keep_going, 1), keep_going ? 0 : 1);
      EXPECT_EQ(s->tests[0].failed, 1);
      if (keep_going) {
        EXPECT_EQ(s->tests[1].failed, 0);
        EXPECT_EQ(s->tests[1].test_kinds, kTestLr);
        // Two tests of one equation each were written, but the room needed is just one.
        EXPECT_EQ(s->eq_row_capacity, 1);
      }
    });
  }
}

TEST_F(RestrictRowsTest, NothingWrittenGivesNoRows) {
  run("", {"a"}, [](RestrictState* s) {
    EXPECT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
    EXPECT_EQ(s->eq_rows, nullptr);
    EXPECT_EQ(s->ineq_rows, nullptr);
    // One sum stands for all the counts: none of them is negative, so 0 means that each is 0.
    EXPECT_EQ(s->eq_row_count + s->ineq_row_count + s->row_count + s->restrict_count + s->test_count +
                  s->bound_count + s->symbol_count,
              0);
  });
}

// The room is reserved for a likelihood ratio test as well, even though no RESTRICT asks for an
// equality row.
TEST_F(RestrictRowsTest, LikelihoodRatioTestAloneHasEqualityRoom) {
  run("TEST a = 0, b = 0 / LR;", {"a", "b"}, [](RestrictState* s) {
    ASSERT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
    EXPECT_EQ(s->tests[0].test_kinds, kTestLr);
    EXPECT_EQ(s->eq_row_count, 0);
    EXPECT_EQ(s->eq_row_capacity, 2);
    EXPECT_NE(s->eq_rows, nullptr);
  });
}

// Marks are case-blind and cleared between fits; a fresh build then fails.
TEST_F(RestrictRowsTest, ClearedMarksMakeTheNamesPlainAgain) {
  // The mark is given as A and the statement writes a; the first build succeeds only if the two
  // are matched without regard to case.
  run("RESTRICT a = 0;", {"A"}, [](RestrictState* s) {
    EXPECT_EQ(s->mark_count, 1);
    EXPECT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
    proc_restrict_clear_marks(s);
    EXPECT_EQ(s->mark_count, 0);
    // Builds on the same state a second time: the parsed restriction is still there, but a is now
    // an unknown name and strict refuses it.
    EXPECT_EQ(proc_constraint_rows_build(s, 0, 1), 1);
  });
  EXPECT_TRUE(logged("[720/71] The name a")) << log;
}

TEST_F(RestrictRowsTest, DisplayTextIsCutAt256Bytes) {
  // The full left side would take 322 characters, 2 for the first term and 4 for each of the 80
  // others, well past the 255 that fit beside the closing zero.
  std::string sum = "a";
  for (int i = 0; i < 80; ++i) sum += " + b";
  run("RESTRICT " + sum + " = 0;", {"a", "b"}, [](RestrictState* s) {
    ASSERT_EQ(proc_constraint_rows_build(s, 0, 1), 0);
    const RestrictEquation& row = s->eq_rows[0];
    EXPECT_EQ(std::strlen(row.display_text), 255u);
    EXPECT_EQ(std::string(row.display_text, 6), " a + b");
    // The field right after the text is untouched.
    EXPECT_EQ(row.stmt_label.capacity, 0);
    // An overrun of the text would show up here first, in the label that follows it.
    EXPECT_EQ(row.stmt_label.chars, nullptr);
  });
}

// INTERCEP is completed only as written in capitals; a name literal and a
// name in another case find the same symbol.
TEST_F(RestrictRowsTest, SymbolsAreCaseBlindAndInterceptCompleted) {
  // The doubled quote in the last literal stands for one quote and its trailing blanks are
  // dropped, which leaves it's.
  run("RESTRICT Intercep = 0, INTERCEP = 1, 'intercept'n = 2, 'it''s  'n = 3;", {}, [](RestrictState* s) {
    ASSERT_EQ(s->restrict_count, 4);
    auto name = [&](int i) { return label(s->restrictions[i].left->first->name); };
    EXPECT_EQ(name(0), "Intercep");
    EXPECT_EQ(name(1), "INTERCEPT");
    // Compares addresses, not spellings: the quoted lower-case name has to reach the very symbol
    // made for INTERCEPT.
    EXPECT_EQ(s->restrictions[2].left->first, s->restrictions[1].left->first);
    EXPECT_EQ(name(3), "it's");
    EXPECT_EQ(s->restrictions[1].left->first->kind, kSymbolName);
    EXPECT_EQ(s->restrictions[1].right->first->kind, kSymbolNumber);
    EXPECT_EQ(*s->restrictions[3].right->first->value_cell, 3);
  });
  EXPECT_TRUE(logged("[720/74] The name INTERCEP is taken as INTERCEPT.")) << log;
  // First and last position agree, so the message was written once: Intercep in mixed case does
  // not cause it.
  EXPECT_EQ(log.find("[720/74]"), log.rfind("[720/74]")) << log;
}

// Codes outside 41-47 go to the chained callback; nothing at all while the
// parser repairs an error.
int32_t chained_calls = 0;
// Returns 7 so that a passed-on result can be told from the 0 the restrict action gives for its
// own codes.
int32_t count_chained(ParserRecord*, ParseToken*, ActionRecord* action, void*) {
  EXPECT_TRUE(action->code < 41 || action->code > 47);
  ++chained_calls;
  return 7;
}

TEST_F(RestrictRowsTest, OtherCodesGoToTheChainedCallback) {
  // Nothing is parsed here; the records are filled by hand and the action is called directly. Its
  // last argument is null, yet setting s->chained changes the result, so the action finds the
  // state by itself.
  run("", {}, [](RestrictState* s) {
    ParserRecord parser{};
    ParseToken token{};
    token.text = "a";
    token.length = 1;
    ActionRecord begin{};
    begin.code = 41;
    begin.arg1 = 1;
    ActionRecord other{};
    other.code = 48;
    chained_calls = 0;
    EXPECT_EQ(proc_restrict_action(&parser, &token, &other, nullptr), 0);  // none chained
    s->chained = &count_chained;
    EXPECT_EQ(proc_restrict_action(&parser, &token, &other, nullptr), 7);
    EXPECT_EQ(proc_restrict_action(&parser, &token, &begin, nullptr), 0);
    EXPECT_EQ(chained_calls, 1);
    // The begin code 41 was handled here rather than chained: it has made the restrictions array,
    // and the chained count stayed at 1.
    ASSERT_NE(s->restrictions, nullptr);

    // While the parser repairs an error: nothing, not even chaining.
    parser.repairing = 1;
    // Code 42 would end the restriction begun above. During a repair it leaves restrict_count at
    // 0, and code 48 returns 0 instead of the 7 of the chained callback.
    ActionRecord end{};
    end.code = 42;
    end.arg1 = 1;
    EXPECT_EQ(proc_restrict_action(&parser, &token, &end, nullptr), 0);
    EXPECT_EQ(proc_restrict_action(&parser, &token, &other, nullptr), 0);
    EXPECT_EQ(s->restrict_count, 0);
    EXPECT_EQ(chained_calls, 1);
  });
}

TEST_F(RestrictRowsTest, StateNeedsAnAllocatorAndMemory) {
  step([&] {
    proc_start();
    EXPECT_EQ(proc_restrict_state_create(nullptr, nullptr), nullptr);
    // Set only after proc_start, so that the failure strikes the state and not the task record.
    // Here a failed allocation gives null and leaves the task record without a state, rather than
    // ending the step.
    hs.settings().fails = {{"alloc", 1}};
    EXPECT_EQ(proc_restrict_state_create(host_env->proc_allocator, nullptr), nullptr);
    EXPECT_EQ(proc_task_record()->restrict_state, nullptr);
    // Cleared so that the next creation can succeed; it then has to enter the new state in the
    // task record.
    hs.settings().fails.clear();
    RestrictState* s = proc_restrict_state_create(host_env->proc_allocator, nullptr);
    EXPECT_EQ(proc_task_record()->restrict_state, s);
    host_step_end(0, 0);
  });
}

// A range of more than 100000 names is refused before any is made; names
// already on the side, in any case, are not added again.
TEST_F(RestrictRowsTest, RangeSizesAndNamesAlreadyHeld) {
  int32_t held = -1;
  EXPECT_EQ(run("BOUNDS x1-x2000 >= 0;", {}, [&](RestrictState* s) { held = s->bounds[0].left.count; }), 0);
  EXPECT_EQ(held, 2000);
  // The refused range ends the step during the parse with 3000, so the empty body is not reached.
  EXPECT_EQ(run("BOUNDS x1-x100001 >= 0;", {}, [](RestrictState*) {}), 3000);
  EXPECT_TRUE(logged("[720/116] The name range x1-x100001")) << log;
  // The range stands for b1, b2 and b3, and b2 is already held as B2, so three names remain and
  // not four.
  EXPECT_EQ(run("BOUNDS B2 b1-b3 >= 0;", {}, [&](RestrictState* s) { held = s->bounds[0].left.count; }), 0);
  EXPECT_EQ(held, 3);
}

// A failed growth of an array ends the step with 1016.
TEST_F(RestrictRowsTest, NoMemoryForTheArraysEndsTheStep) {
  // Fails the first reallocation, which comes while the statement is being parsed; the step is
  // over before any rows could be built.
  hs.settings().fails = {{"host_mem_realloc", 1}};
  EXPECT_EQ(run("RESTRICT a = 0;", {}, [](RestrictState*) {}), 1016);
  EXPECT_TRUE(logged("[688/2006]")) << log;
}

}  // namespace
