// gramgen refuses faulty grammars with messages that name the file, line and
// symbol (and for conflicts the nonterminal, token and both productions),
// writes nothing then, and lets the one allowed FOLLOW/FOLLOW case through.
#include <gtest/gtest.h>

#include "run_gramgen.h"

namespace {

// Runs each fixture by itself through run_gramgen and holds every one to the same outcome: exit
// status 1, its messages on stderr, the closing "no tables written", and no gram_tables.cpp.
TEST(GramgenErrors, FaultyGrammarsFailNamingTheSymbol) {
  struct Case {
    const char* fixture;
    // Pieces of stderr, not whole lines: a directory printed before the file name does not matter,
    // and further errors do not fail the case.
    std::vector<std::string> messages;
  };
  // The bad_action values sit just or well past their limits: code 62 against 61, 8 arguments
  // against 7, 40000 against int16's 32767. The first bad_directive message is cut in two after
  // "named at ", so the text between that and the file name stays unchecked.
  const Case cases[] = {
      {"first_first.grammar",
       {"first_first.grammar:3: error: FIRST/FIRST conflict in nonterminal 'opt' on token "
        "\"CL$\": production 1 'opt : \"CL$\" \"=\" \"INT\"' (FIRST) and production 2 "
        "'opt : \"CL$\" \"NAMEX\"' (FIRST)"}},
      {"first_follow.grammar",
       {"first_follow.grammar:4: error: FIRST/FOLLOW conflict in nonterminal 'label' on token "
        "\"NAMEX\": production 2 'label : \"NAMEX\" \":\"' (FIRST) and production 3 "
        "'label : (empty)' (FOLLOW)"}},
      {"follow_first.grammar",
       {"follow_first.grammar:4: error: FIRST/FOLLOW conflict in nonterminal 'tail' on token "
        "\"NAMEX\": production 2 'tail : (empty)' (FOLLOW) and production 3 "
        "'tail : \"NAMEX\" \",\"' (FIRST)"}},
      {"follow_follow.grammar",
       {"follow_follow.grammar:4: error: FOLLOW/FOLLOW conflict in nonterminal 'mark' on token "
        "\"ENDJB\": production 2 'mark : {31 1}' (FOLLOW) and production 3 'mark : {31 2}' "
        "(FOLLOW)"}},
      {"undefined.grammar", {"undefined.grammar:2: error: undefined nonterminal 'effects'"}},
      {"unreachable.grammar", {"unreachable.grammar:3: error: nonterminal 'orphan' is unreachable"}},
      {"unproductive.grammar", {"unproductive.grammar:3: error: nonterminal 'loop' is unproductive"}},
      {"left_recursive.grammar",
       {"left_recursive.grammar:4: error: left recursion in nonterminal 'list': list -> list"}},
      {"second_rule.grammar",
       {"second_rule.grammar:3: error: second rule for 'stmt' (the first is at line 2; alternatives go into one rule)"}},
      {"bad_start.grammar",
       {"bad_start.grammar:1: error: the first rule 'start' must have the single production"}},
      {"bad_action.grammar",
       {"bad_action.grammar:2: error: action {62}: code 62 is outside 1-61",
        "bad_action.grammar:2: error: action {12 1 2 3 4 5 6 7 8} has 8 arguments, at most 7",
        "bad_action.grammar:2: error: action {12 40000}: value 40000 is outside int16"}},
      {"bad_directive.grammar",
       {"bad_directive.grammar:3: error: slot stmt Maxit is already named at ",
        "bad_directive.grammar:2\n",
        "bad_directive.grammar:4: error: '%bit stmt Big 40000': '40000' is not a number 0-32767",
        "bad_directive.grammar:5: error: unknown directive '%flag' (%slot or %bit)",
        "bad_directive.grammar:6: error: '%slot stmt Missing': expected %slot STATEMENT Name NUMBER",
        "bad_directive.grammar:8: error: a %bit line inside rule 'stmt'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // The fixture name is also the scratch directory's name, so it must be unique among the runs.
    // run_gramgen empties that directory first, so a gram_tables.cpp found below can only come
    // from this run.
    GramgenRun r = run_gramgen(c.fixture, {c.fixture});
    EXPECT_EQ(r.status, 1);
    // Each search starts at the beginning of stderr, so the order of the messages is not tested.
    for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no tables written"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(r.dir / "out" / "gram_tables.cpp"));
  }
}

// Separates the two failure codes: 2 when no grammar file is given, 1 when a named file cannot be
// read.
TEST(GramgenErrors, UsageErrors) {
  GramgenRun r = run_gramgen("usage", {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: gramgen"), std::string::npos);
  r = run_gramgen("missing", {"no_such.grammar"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no_such.grammar: error: cannot read the file"), std::string::npos);
}

TEST(GramgenErrors, EmptyProductionTakesTheSharedFollowCell) {
  GramgenRun r = run_gramgen("sign_list", {"sign_list.grammar"});
  // Stops here on failure, since the checks below read the listing this run should have written.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string note =
      "sign_list.grammar:6: note: in nonterminal 'signs' the FOLLOW cells \"NAMEX\", claimed by "
      "productions 3 and 4, go to the empty production 4";
  // The leading "/" shows that stdout names the grammar with its directory.
  EXPECT_NE(r.out.find("/" + note), std::string::npos) << r.out;
  std::string listing = read_text(r.dir / "out" / "gram_listing.txt");
  // Here the note follows the indent directly, so the listing gives the bare file name.
  EXPECT_NE(listing.find("Resolved conflicts: 1\n  " + note), std::string::npos) << listing;
  // signs : "+" signs is production 2, the empty one 4: -(4+1) on NAMEX.
  EXPECT_NE(listing.find("predict at base 0: \"NAMEX\" -5 \"+\" +3"), std::string::npos) << listing;
}

}  // namespace
