// The parse-time statement state inside a host step: the statement actions
// as the real parser calls them, the statement-list cursors on states built
// by parsing, entry growth, output data sets and the closing of the
// statement data sets against recording stand-ins of the host's data-set
// entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "proc/grammar_descriptor.h"
#include "proc/proc_main.h"
#include "proc/proc_run_parser.h"
#include "proc/stmt/stmt_helpers.h"
#include "proc/stmt/stmt_records.h"
#include "proc/stmt/stmt_state.h"

namespace {

// Runs the statement actions, list cursors, growth helpers, range expansion and data-set open and
// close helpers inside a simulated host step, and checks results, step codes and logged messages.
// Cursor tests go through parse(), which starts the procedure, hangs a state on the task record,
// runs the real parser and passes the state to a check before the step ends. Growth tests use an
// allocator that can refuse, and data-set tests replace host entry slots with recording functions
// that share globals, reset before they are used. This function gives the procedure statement that
// supplies the input variables to the parsed cases.
std::string data_statement() { return "qrv data='" QRV_STMT_FIXTURES "/varlists.csv';\n"; }

// Fixture for the tests below. The lambdas given to step() capture locals by reference and the
// tests read those locals afterwards, so a step has to finish before step() returns.
class StmtStateTest : public HostStepTest {
 protected:
  // Parses STATEMENTS after the procedure statement as the parse driver
  // does, then runs CHECK on the state inside the step.
  int32_t parse(const std::string& statements, const std::function<void(StmtParseState*)>& check) {
    return step([&] {
      hs.step().text = data_statement() + statements;
      proc_start();
      // The callback and the state must both be in place before the parser runs: the actions
      // receive no state argument, and the state is reached through the task record that
      // proc_stmt_state_create fills.
      proc_task_record()->action_callback = &proc_parse_action;
      StmtParseState* state = proc_stmt_state_create(host_env->proc_allocator, 6);
      proc_run_parser(proc_grammar_descriptor(), nullptr);
      // An EXPECT, so a parse error is reported but the check and host_step_end below still run.
      // An ASSERT inside a check leaves just that check, so the step is still ended.
      EXPECT_EQ(proc_task_record()->parse_errors, 0);
      check(state);
      host_step_end(0, 0);
    });
  }

  // The input's number of variable NAME (by the host's lookup).
  static int32_t var(const char* name) {
    // The lookup's return code is dropped, so an unknown name gives 0. It reads the current input
    // and must therefore be called inside a step, as the checks do.
    int32_t number = 0;
    proc_find_input_var(name, static_cast<int32_t>(std::strlen(name)), &number);
    return number;
  }
};

// Codes the statement actions leave to others, and every code while the
// parser repairs an error or the parse has one, are declined.
TEST_F(StmtStateTest, DeclinesCodesOutsideItsActionsAndDuringErrors) {
  step([&] {
    proc_start();
    ASSERT_NE(proc_stmt_state_create(host_env->proc_allocator, 6), nullptr);
    ParserRecord parser{};
    ParseToken token{};
    token.text = "a";
    token.raw = "a";
    token.length = 1;
    // arg1 is 4 here as in the accepted action further down, so the code alone makes the
    // difference between declined and taken.
    for (int16_t code : {40, 41, 47, 51, 52, 54, 55, 57, 60, 61, 62}) {
      ActionRecord action{};
      action.code = code;
      action.arg1 = 4;
      EXPECT_EQ(proc_stmt_action(&parser, &token, &action, nullptr), 0) << code;
    }
    // One action is reused for the repair, error and clean cases. The parser flag and the task
    // record's error count are the only things that change between the calls.
    ActionRecord node{};
    node.code = 50;
    node.arg1 = 4;
    parser.repairing = 1;
    EXPECT_EQ(proc_stmt_action(&parser, &token, &node, nullptr), 0);
    parser.repairing = 0;
    proc_task_record()->parse_errors = 1;
    EXPECT_EQ(proc_stmt_action(&parser, &token, &node, nullptr), 0);
    proc_task_record()->parse_errors = 0;
    // The same action is taken once the parse is clean, so the declines
    // above are the rules and not a broken state.
    EXPECT_EQ(proc_stmt_action(&parser, &token, &node, nullptr), 1);
    // Code 50 is not enough by itself: with arg1 2 instead of 4 the action is declined even in a
    // clean parse.
    ActionRecord unknown_sub{};
    unknown_sub.code = 50;
    unknown_sub.arg1 = 2;
    EXPECT_EQ(proc_stmt_action(&parser, &token, &unknown_sub, nullptr), 0);
    host_step_end(0, 0);
  });
}

TEST_F(StmtStateTest, CreateHangsTheStateOnTheTaskRecord) {
  step([&] {
    proc_start();
    // A null allocator is refused with a null state, and a proper create in the same step still
    // succeeds afterwards.
    EXPECT_EQ(proc_stmt_state_create(nullptr, 6), nullptr);
    StmtParseState* state = proc_stmt_state_create(host_env->proc_allocator, 6);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(proc_task_record()->parse_state, state);
    EXPECT_EQ(state->allocator, host_env->proc_allocator);
    EXPECT_EQ(state->data_set_slot, 6);
    EXPECT_EQ(state->var_lists, nullptr);
    EXPECT_EQ(state->flat, nullptr);
    host_step_end(0, 0);
  });
}

// A failed allocation of a node, the variable-list state or the QRVDATA
// record ends the step with 1016 instead of leaving later actions without
// their record.
TEST_F(StmtStateTest, FailedRecordAllocationEndsTheStepWith1016) {
  // The byte count in the logged message is the one clue to which record failed, so the size of
  // the record type identifies the allocation.
  auto size_message = [](size_t size) {
    return "[688/2006] Out of memory: a block of " + std::to_string(size) + " bytes";
  };
  bool node = false, lists = false, flat = false;
  const std::string text = data_statement() + "  model y = a;\n  qrvdata select=a;\n";
  // Fails the first allocation, then the second, and so on, with a fresh step for each n. The
  // bound of 200 keeps the loop finite; allocations beyond the 199th would not be tried.
  for (int64_t n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    hs.settings().fails = {{"alloc", n}};
    int32_t code = step([&] {
      hs.step().text = text;
      proc_main();
    });
    // Fewer allocation calls than n means the run ended without reaching the planned failure. If a
    // run makes 40 allocations, n = 41 gives 40 < 41 and the loop stops.
    if (hs.step().fail_calls["alloc"] < n) break;
    bool hit_node = logged(size_message(sizeof(VarListNode)));
    bool hit_lists = logged(size_message(sizeof(VarListState)));
    bool hit_flat = logged(size_message(sizeof(FlatDataSpec)));
    // Failures of blocks with other sizes are passed over, since this test sets the 1016 rule for
    // the three record types alone.
    if (hit_node || hit_lists || hit_flat) {
      EXPECT_EQ(code, 1016) << log;
    }
    node |= hit_node;
    lists |= hit_lists;
    flat |= hit_flat;
  }
  // The failure setting lives in the fixture and outlasts a step, so it is cleared once the loop
  // is done.
  hs.settings().fails.clear();
  // Without these three checks the loop could pass without having hit a record allocation at all,
  // for instance after a change in the statement text.
  EXPECT_TRUE(node);
  EXPECT_TRUE(lists);
  EXPECT_TRUE(flat);
}

// Lookups in the current input: a name literal is looked up by its inner
// text without touching the caller's text; no input gives number 0.
TEST_F(StmtStateTest, FindInputVariable) {
  parse("", [&](StmtParseState*) {
    char literal[] = "'a'n";
    // Seeded with -1 so that a lookup that leaves the output untouched cannot pass for one that
    // wrote 0. The length 4 covers the whole literal: two quotes, the letter and the n suffix.
    int32_t number = -1;
    EXPECT_EQ(proc_find_input_var(literal, 4, &number), 0);
    EXPECT_EQ(number, var("a"));
    // var() also returns 0 for an unknown name, so the equality above would hold for two failed
    // lookups; this line rules that out.
    EXPECT_GT(number, 0);
    EXPECT_STREQ(literal, "'a'n");
    EXPECT_EQ(proc_find_input_var("nope", 4, &number), 1);
    EXPECT_EQ(number, 0);
    // The handle is taken out only for the no-input lookup and put back before the step ends.
    void* input = proc_task_record()->input_handles[0];
    proc_task_record()->input_handles[0] = nullptr;
    number = -1;
    EXPECT_EQ(proc_find_input_var("a", 1, &number), 1);
    EXPECT_EQ(number, 0);
    proc_task_record()->input_handles[0] = input;
  });
  // The statement actions take the literal as the variable it names.
  parse("  model y = 'a'n b;\n", [&](StmtParseState* state) {
    proc_stmt_cursor(nullptr, nullptr, state, -1);
    ASSERT_EQ(proc_stmt_model_count(state), 2);
    EXPECT_EQ(proc_stmt_model_items(state)[0], var("a"));
  });
}

// ------------------------------------------------------------------ cursors

TEST_F(StmtStateTest, ModelCursorWalksTheModelNodes) {
  parse("  model y = a b;\n  model y = c;\n", [&](StmtParseState* state) {
    proc_stmt_cursor(nullptr, nullptr, state, -1);
    // The count covers the effects right of the equals sign: y is not among them, so "y = a b"
    // gives 2.
    EXPECT_EQ(proc_stmt_model_count(state), 2);
    ASSERT_NE(proc_stmt_model_items(state), nullptr);
    EXPECT_EQ(proc_stmt_model_items(state)[0], var("a"));
    EXPECT_EQ(proc_stmt_model_items(state)[1], var("b"));
    // Moving on returns 0 while there is another MODEL. After the last one it returns -1, and
    // further calls keep returning -1 with a count of 0 and null items.
    EXPECT_EQ(proc_stmt_next_model(state), 0);
    EXPECT_EQ(proc_stmt_model_count(state), 1);
    EXPECT_EQ(proc_stmt_model_items(state)[0], var("c"));
    EXPECT_EQ(proc_stmt_next_model(state), -1);
    EXPECT_EQ(proc_stmt_model_count(state), 0);
    EXPECT_EQ(proc_stmt_model_items(state), nullptr);
    EXPECT_EQ(proc_stmt_next_model(state), -1);
    // Past the last MODEL the tagged count is -1, which differs from the 0 given for a MODEL that
    // has no list with that tag.
    EXPECT_EQ(proc_stmt_tagged_count(state, 'A'), -1);
    int32_t out[4] = {};
    EXPECT_EQ(proc_stmt_tagged_items(out, state, 'A'), -1);
  });
}

TEST_F(StmtStateTest, TaggedListsBelongToTheirOwnModel) {
  parse("  model y = a b / mixed=(normalparm=(a), uniformparm=(b c), normalparm=(d));\n",
        [&](StmtParseState* state) {
          proc_stmt_cursor(nullptr, nullptr, state, -1);
          // Tag A gathers both NORMALPARM lists, (a) and (d), across the UNIFORMPARM list between
          // them, giving 2 entries in statement order. Tag B gives 2 for (b c).
          EXPECT_EQ(proc_stmt_tagged_count(state, 'A'), 2);
          EXPECT_EQ(proc_stmt_tagged_count(state, 'B'), 2);
          EXPECT_EQ(proc_stmt_tagged_count(state, 'C'), 0);
          // The items are copied into the caller's array, which must have room for the tagged
          // count; four entries are ample for the two expected.
          int32_t out[4] = {};
          EXPECT_EQ(proc_stmt_tagged_items(out, state, 'A'), 0);
          EXPECT_EQ(out[0], var("a"));
          EXPECT_EQ(out[1], var("d"));
        });
  // The second MODEL's MIXED= list is not the first one's.
  parse("  model y = a;\n  model y = b / mixed=(normalparm=(b));\n", [&](StmtParseState* state) {
    proc_stmt_cursor(nullptr, nullptr, state, -1);
    EXPECT_EQ(proc_stmt_tagged_count(state, 'A'), 0);
    EXPECT_EQ(proc_stmt_next_model(state), 0);
    EXPECT_EQ(proc_stmt_tagged_count(state, 'A'), 1);
  });
  // UTILITY nodes right behind the MODEL are passed over on the way to its
  // MIXED= nodes; here there are none.
  parse("  model y = a;\n  utility u(1,1)=a;\n  model y = b / mixed=(normalparm=(b));\n",
        [&](StmtParseState* state) {
          // The walk stops at the next MODEL. Going on would find the second MODEL's list and give
          // 1 instead of 0.
          proc_stmt_cursor(nullptr, nullptr, state, -1);
          EXPECT_EQ(proc_stmt_tagged_count(state, 'A'), 0);
        });
}

TEST_F(StmtStateTest, UtilityCursorRunsAndCounts) {
  parse("  model y = a;\n  utility u(1,1)=a, u(1,2)=b c;\n", [&](StmtParseState* state) {
    proc_stmt_cursor(nullptr, nullptr, state, -1);
    int32_t total = -5;
    // The run holds 2 functions, and the total adds up their variables: 1 for u(1,1) and 2 for
    // u(1,2), so 3.
    EXPECT_EQ(proc_stmt_utility_run(state, &total), 2);
    EXPECT_EQ(total, 3);
    // The total is optional. Getting 2 again, and a count of 1 below, also shows that measuring
    // the run leaves the cursor where it was.
    EXPECT_EQ(proc_stmt_utility_run(state, nullptr), 2);
    EXPECT_EQ(proc_stmt_utility_count(state), 1);
    EXPECT_EQ(proc_stmt_utility_items(state)[0], var("a"));
    EXPECT_EQ(proc_stmt_next_utility(state), 0);
    EXPECT_EQ(proc_stmt_utility_count(state), 2);
    EXPECT_EQ(proc_stmt_next_utility(state), -1);
    EXPECT_EQ(proc_stmt_utility_count(state), -1);
    EXPECT_EQ(proc_stmt_utility_items(state), nullptr);
    EXPECT_EQ(proc_stmt_utility_run(state, &total), -1);
    // The total is set to 0 on failure, so a caller does not keep the 3 from the earlier call.
    EXPECT_EQ(total, 0);
    // A cursor on a node that is not a UTILITY function's.
    state->var_lists->utility_cursor = state->var_lists->first_node;
    // A wrong kind of node gives -2, kept apart from the -1 that means there is no current UTILITY
    // function.
    EXPECT_EQ(proc_stmt_utility_count(state), -2);
    EXPECT_EQ(proc_stmt_utility_run(state, &total), -2);
  });
}

// A UTILITY before the first MODEL is dropped by the set-up, so the cursor
// starts behind the first MODEL.
TEST_F(StmtStateTest, UtilityBeforeTheFirstModelIsPassedOver) {
  parse("  utility u(1,1)=a;\n  model y = b;\n  utility u(1,1)=c d;\n", [&](StmtParseState* state) {
    proc_stmt_cursor(nullptr, nullptr, state, -1);
    // The 2 comes from "c d" behind the MODEL; a cursor left on the first statement would give 1
    // for "a".
    EXPECT_EQ(proc_stmt_utility_count(state), 2);
    EXPECT_EQ(proc_stmt_utility_items(state)[0], var("c"));
  });
  parse("  utility u(1,1)=a;\n", [&](StmtParseState* state) {
    // With no MODEL there is no place for the UTILITY cursor to start, so the sole function is not
    // reachable.
    proc_stmt_cursor(nullptr, nullptr, state, -1);
    EXPECT_EQ(proc_stmt_utility_count(state), -1);
    EXPECT_EQ(proc_stmt_model_count(state), 0);
  });
}

TEST_F(StmtStateTest, CursorsWithoutStateOrLists) {
  StmtParseState empty{};
  // The cast gives both list elements one type, which the braced list needs to be deduced. The
  // calls run without a host step, so for a missing state or missing lists they must not depend on
  // the task record.
  for (StmtParseState* state : {static_cast<StmtParseState*>(nullptr), &empty}) {
    EXPECT_EQ(proc_stmt_cursor(nullptr, nullptr, state, -1), 0);
    EXPECT_EQ(proc_stmt_next_model(state), -1);
    EXPECT_EQ(proc_stmt_next_utility(state), -1);
    // The two counts differ when there is nothing to count: 0 for a MODEL, -1 for a UTILITY
    // function.
    EXPECT_EQ(proc_stmt_model_count(state), 0);
    EXPECT_EQ(proc_stmt_model_items(state), nullptr);
    EXPECT_EQ(proc_stmt_utility_count(state), -1);
    EXPECT_EQ(proc_stmt_utility_run(state, nullptr), -1);
    EXPECT_EQ(proc_stmt_tagged_count(state, 'A'), -1);
  }
}

// ----------------------------------------------------------------- growth

// An allocator over the platform heap that records every free and can be
// told to refuse.
struct RecordingAllocator {
  // Must stay the first member: the callbacks get the address of head and cast it back to the
  // whole RecordingAllocator.
  HostAllocator head{&ops};
  bool refuse = false;
  int32_t refuse_at = 0;  // the one allocation to refuse, from 1; 0 for none
  int32_t calls = 0;
  std::vector<std::pair<int64_t, int32_t>> frees;
  static void* allocate(HostAllocator* a, int64_t size, int32_t flags) {
    auto* self = reinterpret_cast<RecordingAllocator*>(a);
    // Calls are counted from 1, so refuse_at 0 never matches. While refuse is set the count does
    // not advance, because the left side already decides.
    if (self->refuse || ++self->calls == self->refuse_at) return nullptr;
    void* block = std::malloc(static_cast<size_t>(size));
    if (block && (flags & kHostAllocZero)) std::memset(block, 0, static_cast<size_t>(size));
    return block;
  }
  static void release(HostAllocator* a, void* block, int64_t size, int32_t flags) {
    // Keeps the size the caller states, which lets a test compare it with the size of the array
    // being given up.
    reinterpret_cast<RecordingAllocator*>(a)->frees.push_back({size, flags});
    std::free(block);
  }
  static constexpr HostAllocatorOps ops{&allocate, &release};
};

TEST_F(StmtStateTest, GrowEntriesTable) {
  struct Case {
    int32_t capacity;
    int32_t index;
    int32_t grown;   // capacity afterwards
    bool same;       // the same array comes back
  };
  // The table is entered with capacity and index. Growth goes in steps of 10 for the small
  // capacities and of half the capacity for 100 and 1000, repeated until the index fits: capacity
  // 10 with index 40 goes 20, 30, 40, 50.
  const Case cases[] = {{0, 0, 10, false}, {10, 9, 20, false}, {10, 5, 10, true}, {10, 12, 20, false},
                        {10, 40, 50, false}, {100, 99, 150, false}, {1000, 999, 1500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + "," + std::to_string(c.index));
    RecordingAllocator a;
    int32_t capacity = c.capacity;
    // Taken from the C heap because the allocator's release calls std::free. The 64 bytes per
    // entry must match VarListEffect, as the loops index the block by that type.
    auto* old = c.capacity ? static_cast<VarListEffect*>(std::calloc(static_cast<size_t>(c.capacity), 64)) : nullptr;
    // Values from 100 upwards cannot be confused with zero-filled new entries, so the comparison
    // after growth proves that the old ones were copied.
    for (int32_t i = 0; i < c.capacity; ++i) old[i].position = 100 + i;
    auto* got = static_cast<VarListEffect*>(proc_grow_entries(old, &capacity, c.index, &a.head));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(capacity, c.grown);
    EXPECT_EQ(got == old, c.same);
    // One entry beyond the index is kept spare. Index 9 would fit in 10 entries, yet the array
    // grows to 20, while index 5 leaves it alone.
    EXPECT_GT(capacity - 1, c.index);
    for (int32_t i = 0; i < c.capacity; ++i) EXPECT_EQ(got[i].position, 100 + i);
    // A moved array is freed once with its old byte size. From capacity 0 there was no array, so
    // there is nothing to free.
    if (!c.same && old) {
      ASSERT_EQ(a.frees.size(), 1u);
      EXPECT_EQ(a.frees[0].first, int64_t{c.capacity} * 64);
      EXPECT_EQ(a.frees[0].second, 0);
    }
    std::free(got);
  }
}

TEST_F(StmtStateTest, FailedGrowthKeepsTheOldArrayAndEndsTheStep) {
  RecordingAllocator a;
  auto* old = static_cast<VarListEffect*>(std::calloc(10, 64));
  for (int32_t i = 0; i < 10; ++i) old[i].position = i;
  int32_t capacity = 10;
  void* got = &capacity;
  a.refuse = true;
  // The lambda has no host_step_end: the failed growth ends the step itself. The size in the
  // message is that of the 20 entries asked for, not the 10 held.
  EXPECT_EQ(step([&] { got = proc_grow_entries(old, &capacity, 9, &a.head); }), 1016);
  EXPECT_TRUE(logged("[688/2006] Out of memory: a block of " + std::to_string(20 * sizeof(VarListEffect)) + " bytes")) << log;
  EXPECT_EQ(capacity, 10);
  EXPECT_TRUE(a.frees.empty());
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(old[i].position, i);
  // The refused growth left the old array with its owner, so the test still has to free it.
  std::free(old);
}

// A name list that cannot grow, whichever of its three arrays is refused,
// ends the step as out of memory naming that array's size, frees the
// arrays already taken and keeps the list as it was.
TEST_F(StmtStateTest, FailedNameListGrowthEndsTheStepWith1016) {
  struct Case {
    int32_t refused;  // the allocation refused: names, flags, lengths
    int64_t bytes;
    size_t freed;
  };
  // The first growth makes room for 10 names. Refusing the third array, 10 lengths of 4 bytes,
  // comes after the names and flags were taken, so 2 blocks are freed.
  const Case cases[] = {{1, 10 * kStmtNameWidth, 0}, {2, 10, 1}, {3, 10 * 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    RecordingAllocator a;
    a.refuse_at = c.refused;
    NameList list{};
    int32_t result = 0;
    // The list starts empty with capacity 0, so the very first append has to grow and meets the
    // refusal.
    EXPECT_EQ(step([&] { result = stmt_name_append(&list, &a.head, "cost", 4, false); }), 1016);
    EXPECT_TRUE(logged("[688/2006] Out of memory: a block of " + std::to_string(c.bytes) + " bytes")) << log;
    EXPECT_EQ(a.frees.size(), c.freed);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.names, nullptr);
  }
}

// ------------------------------------------------------- numbered ranges

TEST_F(StmtStateTest, NumberedRanges) {
  struct Case {
    const char* start;
    const char* end;
    int32_t result;
    std::vector<std::string> names;
  };
  // The start name is left out of the result: x1 to x5 gives x2 to x5, and x3 to x3 gives none.
  // Descending ranges count down, leading zeros are not kept, and prefixes match without regard to
  // case, taking the start's spelling. Failures are -1 for an end without a number, -2 for such a
  // start, -3 when both lack one, and -4 above 100000 names.
  const std::vector<Case> cases = {
      {"x1", "x5", 0, {"x2", "x3", "x4", "x5"}},
      {"x5", "x2", 0, {"x4", "x3", "x2"}},
      {"x3", "x3", 0, {}},
      {"x01", "x03", 0, {"x2", "x3"}},
      {"X1", "x2", 0, {"X2"}},
      {"x1", "xa", -1, {}},
      {"xa", "x1", -2, {}},
      {"x", "y", -3, {}},
      {"x1", "x100001", 0, {}},  // exactly 100000 names
      {"x1", "x100002", -4, {}},
      {"x1", "x2000000000", -4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "-" + c.end);
    int64_t blocks_before = 0, blocks_after = 0;
    step([&] {
      HostAllocator* a = host_env->proc_allocator;
      char* names = nullptr;
      int32_t count = -1;
      // Measured directly around the call, so that blocks the step itself takes before and after
      // do not count.
      blocks_before = hs.live_counts().blocks;
      // The end name is passed before the start name. Swapping them would turn x1 to x5 into the
      // descending range.
      int32_t rc = proc_expand_numbered_range(a, c.end, static_cast<int32_t>(std::strlen(c.end)), c.start,
                                              static_cast<int32_t>(std::strlen(c.start)), &names, &count);
      blocks_after = hs.live_counts().blocks;
      EXPECT_EQ(rc, c.result);
      // Names lie in slots of kRangeNameWidth bytes, slot i starting at i times that width. For a
      // successful case with an empty name list, only the return code is compared.
      if (rc == 0 && !c.names.empty()) {
        ASSERT_EQ(count, static_cast<int32_t>(c.names.size()));
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(std::string(names + i * kRangeNameWidth), c.names[i]);
      }
      if (rc != 0) {
        EXPECT_EQ(names, nullptr);
        EXPECT_EQ(count, 0);
      }
      host_step_end(0, 0);
    });
    // A refused range allocates nothing.
    if (c.result != 0) {
      EXPECT_EQ(blocks_after, blocks_before);
    }
  }
}

// A generated name over 32 characters is held cut and marked, so it is
// never looked up as the shorter name.
TEST_F(StmtStateTest, RangeNameOverThirtyTwoCharactersIsMarked) {
  std::string prefix(31, 'v');
  // The start has 32 characters and fits; the end has 33. Going from 9 to 10 generates just the
  // end name, so the single slot holds the name that is too long.
  std::string start = prefix + "9", end = prefix + "10";
  step([&] {
    char* names = nullptr;
    int32_t count = 0;
    ASSERT_EQ(proc_expand_numbered_range(host_env->proc_allocator, end.c_str(), static_cast<int32_t>(end.size()),
                                         start.c_str(), static_cast<int32_t>(start.size()), &names, &count),
              0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(names[kStmtNameWidth], kRangeNameCut);
    host_step_end(0, 0);
  });
}

// ------------------------------------------------------ output data sets

struct OpenRecord {
  int calls = 0;
  std::string library, member, type, path;
  int32_t member_length = 0;
  uint32_t mode = 0;
  // The starting values 1 and 0 differ from the expected 0 and -1, so an open that never reaches
  // the recorder cannot match by accident.
  int64_t w80 = 1, w88 = 0;
  int32_t slot_kind = 0;
};
// A global because the function placed in the entry slot takes no context argument. It is reset
// for each case.
OpenRecord open_record;
char opened_token;

// Accepts WORK and one assigned library, MYLIB.
int32_t fake_ds_open(HostDataSet** slot, const DsOpenDesc* d, int32_t kind) {
  OpenRecord& r = open_record;
  ++r.calls;
  // Library, member and type are fixed-width fields in the descriptor, so they are copied by width
  // and not up to a terminator.
  r.library.assign(d->library, 8);
  r.member.assign(d->member, 32);
  r.member_length = d->member_length;
  r.type.assign(d->member_type, 8);
  r.path = d->quoted_path ? std::string(d->quoted_path, static_cast<size_t>(d->quoted_path_length)) : "";
  r.mode = d->open_mode;
  r.w80 = d->word_0x80;
  r.w88 = d->word_0x88;
  r.slot_kind = kind;
  // A quoted path is accepted whatever the library field holds; the library is checked only when
  // there is no path.
  if (r.path.empty() && r.library != "WORK    " && r.library != "MYLIB   ") return -1;
  *slot = reinterpret_cast<HostDataSet*>(&opened_token);
  return 0;
}

TEST_F(StmtStateTest, OpenOutputDataSetChecksTheNameFirst) {
  struct Case {
    const char* raw;
    const char* text;
    int32_t code;         // step code
    int calls;            // host_ds_open calls
    const char* library;  // what the host was given
    const char* member;
    const char* path;
  };
  // A one-level name goes to WORK, and the library is upper-cased and blank-padded to 8 while the
  // member keeps its case. A library of nine characters, an empty member, a slash or a third level
  // is refused before the host is called. "nolib.x" passes the name check and fails in the host,
  // hence one call and code 112.
  const Case cases[] = {
      {"x", "x", 0, 1, "WORK    ", "x", ""},
      {"work.x", "work.x", 0, 1, "WORK    ", "x", ""},
      {"mylib.Trips", "mylib.Trips", 0, 1, "MYLIB   ", "Trips", ""},
      {"nolib.x", "nolib.x", 112, 1, "NOLIB   ", "x", ""},
      {"'out/long.csv'", "out/long.csv", 0, 1, "", "", "out/long.csv"},
      {"ninechars.x", "ninechars.x", 112, 0, nullptr, nullptr, nullptr},
      {"lib.", "lib.", 112, 0, nullptr, nullptr, nullptr},
      {"a/b.x", "a/b.x", 112, 0, nullptr, nullptr, nullptr},
      {"work.x.y", "work.x.y", 112, 0, nullptr, nullptr, nullptr},
  };
  // The real entry is saved and put back at the end. The checks in between must not leave the test
  // early, or later tests would keep the recording function.
  void* real = hs.entry_slot(212, 53);
  hs.entry_slot(212, 53) = reinterpret_cast<void*>(&fake_ds_open);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    open_record = OpenRecord{};
    char library[8], member[32];
    int32_t length = -1;
    HostDataSet* handle = nullptr;
    int32_t rc = -1;
    int32_t code = step([&] {
      ParseToken token{};
      token.raw = c.raw;
      token.text = c.text;
      token.length = static_cast<uint16_t>(std::strlen(c.text));
      rc = proc_open_output_ds(&token, library, member, host_env->proc_allocator, &length, &handle);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(open_record.calls, c.calls);
    if (c.code != 0) {
      EXPECT_TRUE(logged("[496/2412]")) << log;
      EXPECT_TRUE(logged(c.text)) << log;
    }
    // For names refused up front the recorder was never called, so its fields hold nothing to
    // compare.
    if (c.calls == 0) continue;
    if (c.code == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(handle, reinterpret_cast<HostDataSet*>(&opened_token));
    }
    EXPECT_EQ(open_record.type, "DATA    ");
    EXPECT_EQ(open_record.mode, kDsOpenCreate);
    EXPECT_EQ(open_record.w80, 0);
    EXPECT_EQ(open_record.w88, -1);
    EXPECT_EQ(open_record.slot_kind, 6);
    EXPECT_EQ(open_record.path, c.path);
    // A path has neither library nor member, so the name checks below do not apply to it.
    if (*c.path) continue;
    EXPECT_EQ(open_record.library, c.library);
    EXPECT_EQ(open_record.member_length, static_cast<int32_t>(std::strlen(c.member)));
    EXPECT_EQ(open_record.member.substr(0, std::strlen(c.member)), c.member);
    // The caller's library buffer has 8 bytes and no terminator. It and the length are expected to
    // be filled even for "nolib.x", whose open fails.
    EXPECT_EQ(std::string(library, 8), c.library);
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.member)));
  }
  hs.entry_slot(212, 53) = real;
}

// -------------------------------------------------- statement data sets

struct CloseRecord {
  // Both recording functions append to one list, so the order of closes and releases is compared
  // as well as their arguments.
  std::vector<std::string> calls;
  int32_t result = 0;
};
CloseRecord close_record;
// Only the addresses of these two are used: they serve as distinct handles that ds_name turns back
// into names.
char flat_ds, class_ds;

std::string ds_name(HostDataSet* h) {
  return h == reinterpret_cast<HostDataSet*>(&flat_ds) ? "flat" : h == reinterpret_cast<HostDataSet*>(&class_ds) ? "class" : "?";
}
int32_t fake_ds_close(HostDataSet* h, int32_t mode) {
  close_record.calls.push_back("close " + ds_name(h) + " " + std::to_string(mode));
  return close_record.result;
}
void fake_ds_release(HostDataSet* h) { close_record.calls.push_back("release " + ds_name(h)); }

TEST_F(StmtStateTest, CloseStatementDataSets) {
  struct Case {
    const char* name;
    bool flat, lists;
    uint8_t flat_made, flat_opened, class_made, class_opened;
    int32_t close_result;
    int32_t code;
    std::vector<std::string> calls;
  };
  // A member the procedure made is closed with mode 1, one opened through OUT= with mode 0, and a
  // handle with neither flag is released without a close. The flat output comes before the CLASS
  // output. A close that returns 5 ends the step with 112.
  const std::vector<Case> cases = {
      {"members the procedure made", true, true, 1, 0, 1, 0, 0, 0, {"close flat 1", "close class 1"}},
      {"members named by OUT=", true, true, 0, 1, 0, 1, 0, 0, {"close flat 0", "close class 0"}},
      {"handles never opened", true, true, 0, 0, 0, 0, 0, 0, {"release flat", "release class"}},
      {"a failed close", true, false, 1, 0, 0, 0, 5, 112, {"close flat 1"}},
      {"no records", false, false, 0, 0, 0, 0, 0, 0, {}},
  };
  void* real_close = hs.entry_slot(212, 11);
  void* real_release = hs.entry_slot(212, 16);
  hs.entry_slot(212, 11) = reinterpret_cast<void*>(&fake_ds_close);
  hs.entry_slot(212, 16) = reinterpret_cast<void*>(&fake_ds_release);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close_record = CloseRecord{};
    close_record.result = c.close_result;
    StmtParseState state{};
    FlatDataSpec flat{};
    VarListState lists{};
    flat.output = reinterpret_cast<HostDataSet*>(&flat_ds);
    flat.made_by_procedure = c.flat_made;
    flat.output_opened = c.flat_opened;
    lists.class_output = reinterpret_cast<HostDataSet*>(&class_ds);
    lists.class_member_made = c.class_made;
    lists.class_output_opened = c.class_opened;
    // Both records are always filled in but attached only when the case asks for them, so the case
    // without records leaves both pointers null.
    if (c.flat) state.flat = &flat;
    if (c.lists) state.var_lists = &lists;
    int32_t code = step([&] {
      proc_close_stmt_data_sets(&state);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(close_record.calls, c.calls);
  }
  // A state whose lists hold no CLASS output closes nothing; no state neither.
  close_record = CloseRecord{};
  StmtParseState state{};
  VarListState lists{};
  state.var_lists = &lists;
  // These two calls run outside a step, and the recorder was reset just before, so an empty list
  // shows that neither call reached the host entries.
  proc_close_stmt_data_sets(&state);
  proc_close_stmt_data_sets(nullptr);
  EXPECT_TRUE(close_record.calls.empty());
  hs.entry_slot(212, 11) = real_close;
  hs.entry_slot(212, 16) = real_release;
}

}  // namespace
