// The statement parser on whole step texts with the real grammar tables:
// keyword and name decisions, the corpus of every statement form, repairs
// and their counts, the SEM trace and callback results.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "parse_fixture.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// TYPE and DATA are keywords as well as variables of FIX. The same word type is matched as NAMEX
// before the = and as TYPE after the slash, which the order of the trace lines proves.
TEST_F(ParseTest, WordsAreKeywordsOnlyWhereTheStackTopTakesThem) {
  ParseResult r = parse("MODEL type = data u / TYPE=CL;", 2);
  EXPECT_EQ(r.errors, 0) << log;
  // Responses and effects are names; the option and its value keywords.
  EXPECT_TRUE(has(log, "SYN match MODEL\nSYN match NAMEX\nSYN match =\nSYN match NAMEX\nSYN match NAMEX\n"
                       "SYN match /\nSYN match TYPE\nSYN match =\nSYN match CL$\nSYN match ENDJB"))
      << log;
  EXPECT_TRUE(has(r.dump, "slot 4 given 1 list {type}")) << r.dump;
  EXPECT_TRUE(has(r.dump, "slot 3 given 1 number 1")) << r.dump;
  // The callback sees each effect as the lookahead of its own action. The fixed indexes hold
  // because this test parses once: the recorded calls are cleared in SetUp, not between parses.
  EXPECT_EQ(r.calls[1], "48(0,0) la=data");
  EXPECT_EQ(r.calls[2], "48(0,0) la=u");
}

// The same characters split differently by statement: RESTRICT reads a-1 as a name, a minus and an
// integer, while BOUNDS reads -1 as one integer. In MODEL the minus makes a range of x1-x5.
TEST_F(ParseTest, SignJoiningFollowsTheStatementModes) {
  ParseResult r = parse("RESTRICT a-1=0;\nBOUNDS a >= -1;\nMODEL y = x1-x5;", 2);
  EXPECT_EQ(r.errors, 0) << log;
  EXPECT_TRUE(has(log, "SYN match RESTRICT\nSYN match NAMEX\nSYN match -\nSYN match INT\nSYN match =")) << log;
  EXPECT_TRUE(has(log, "SYN match BOUNDS\nSYN match NAMEX\nSYN match >=\nSYN match INT\nSYN match ENDJB")) << log;
  bool joined = false, range = false;
  // Looks through all calls, as their positions do not matter here. The range's end arrives with a
  // first argument of 1, where the single effects of the test above have 0.
  for (const std::string& c : r.calls) joined |= c == "44(5,0) la=-1", range |= c == "48(1,0) la=x5";
  EXPECT_TRUE(joined);
  EXPECT_TRUE(range);
}

// Every statement, option, alias and value form parses without an error.
TEST_F(ParseTest, CorpusParsesClean) {
  // Each entry is a step of its own; adjacent literals run together until a comma, so a dropped
  // comma would merge two entries. An entry that starts with the letters QRV, which includes
  // QRVDATA and QRVFLAT, is parsed as it stands, and the others get QRV DATA=fix; before them.
  const char* corpus[] = {
      "QRV DATA=fix OUTEST=work.est COVOUT OUTCOV SYSTEM METHOD=ML ESTMETHOD=SML TYPE=CL CONVERGE=1e-8 "
      "RESTART MAXITER=5 MAXIT=6 SINGULAR=0.5 UPDTE=BFGS LSMETHOD=2 OPTMETHOD=QN COVEST=OP COVBEST=QML "
      "ID=(a) PANELID=(a b) INITIAL=(1 2) START=3 NSIMUL=2 SEED=7 RANDINIT RANDOMINIT=2 RANDNUM=HALTON "
      "NTIME=2 TS=3 HALTONSTART=4 UNITVARIANCE=(1 2) UNITV=() DATASCALE=INFNORM NOINT NOPRINT ITPRINT COVB "
      "CORRB ALL NOMISS NOCHECKVAR SAMESCALE RANK DIAGONAL SPSCALE HESSFD DEBUG;",
      "MODEL y = a / TYPE=CLOGIT; MODEL y = a / TYPE=CONDITIONLOGIT; MODEL y = a / TYPE=HEV;",
      "MODEL y = a / TYPE=NL; MODEL y = a / TYPE=NLOGIT; MODEL y = a / TYPE=NESTEDLOGIT;",
      "MODEL y = a / TYPE=MXL; MODEL y = a / TYPE=MIXEDLOGIT; MODEL y = a / TYPE=MP TYPE=MNP "
      "TYPE=MPROBIT TYPE=MULTINOMPROBIT UPDTE=DFP OPTMETHOD=QUANEW OPTMETHOD=TRUREG OPTMETHOD=TR "
      "OPTMETHOD=NEWRAP OPTMETHOD=NR COVEST=CROSS COVEST=HESSIAN COVEST=HESS COVEST=FDA RANDNUM=PSEUDO "
      "DATASCALE=NONE NCHOICE=3 DIST=NORMAL DIST=LOGISTIC;",
      "MODEL y = a / RESTART=(ADDVALUE=(1 2) ADDMAXIT=3 ADDRANDOM); MODEL y = a / "
      "RESTART=(ADDVALUE=(1), ADDMAXIT=3, ADDRANDOM=0.5) RESTART=();",
      "MODEL y = a / MIXED=(NORMALPARM=a NORMALVAR=b, NORMALRP=c UNIFORMPARM=(a b) UNIFORMVAR=a, "
      "UNIFORMRP=a LOGNORMALPARM=a LOGNORMALVAR=a LOGNORMALRP=a NORMALEC=a UNIFORMEC=a*b);",
      "MODEL y = a / HEV=(UNITSCALE=1 2 GAUSSMAXIT=3 INTORDER=2 ORDER=3 INTEGRATE=LAGUERRE INTEG=HARDY);",
      "MODEL y = a / HEV=(UNITSCALE=1, GAUSSMAXIT=3, INTORDER=2) CHOICE=(alt 1 2, b 3);",
      "MODEL y = ; MODEL y z = a b*c x1-x3 / INITIAL=1 TO 2 BY 0.5 3;",
      "ID a b; BY a DESCENDING b NOTSORTED; BY NOTSORTED c;",
      "ID a--c a-NUMERIC-c x5-CHARACTER-s x5-CHAR-s x: _NUMERIC_ _CHARACTER_ _CHAR_ _ALL_;",
      "OUTPUT; OUTPUT OUT=p1 PREDICTED=pp P=q PRED=r XBETA=xb;",
      "CLASS a b x1-x3; CLASSVARS c / OUT=work.cls;",
      "QRVDATA SELECT=a VARLIST(p=(x1 x2) q=[x3 x4] r={x5 z}) KEEP=(a) INCLUDE=[] ID=i ALT=al "
      "ALTERNATIVES=al2 DEC=d DECVAR=d2 / OUT=long;",
      "QRVFLAT VARLIST[p=(x1 x2)} OUT=long2;",
      "m: UTILITY U(1, 2 @ 3) = x1, U(2 3, 4) = a*b / LINK=EXP; UTILITY U(1,1)=a / LINK=LINEAR; "
      "UTILITY U(1,1)=a / LINK=SQUARE;",
      "n: NEST LEVEL(1 2) = (1 2 @ 3, 4 @ 5), LEVEL(2) = (1 @ 0) LEVEL(3) = (2 @ 1);",
      "RESTRICT a + b = 1, c = 0, 'lab' -a*b >= 2 <= 3, d > 1, e < 1, f EQ 1, g GE 1, h LE 1, i GT 1, j LT 1, "
      "lib.p - -2 = 0;",
      "TEST a = 0, b = 0 / LR; TEST 'lab' a = b = c / TYPE=WALD TYPE=LM LAGRANGE F ALL;",
      "BOUNDS 0 <= a b <= 1, c >= 0, d > 1, e < 2, f GE 0, g LE 1, h GT 0, i LT 1, b1-b5 >= 0; BOUND z >= 0;",
      "NLOPTIONS TECH=QN MAXITER=200; NLOPTIONS TECHNIQUE=NONE OMETHOD=NON OM=NO TECH=TRUREG TECH=TR "
      "TECH=NEWRAP TECH=NRA TECH=NRRIDG TECH=NRR TECH=OLDRAP TECH=ONR TECH=LEVMAR TECH=LM TECH=MARQUARDT "
      "TECH=DBLDOG TECH=DD TECH=QUANEW TECH=HYQUAN TECH=HQN TECH=CONGRA TECH=CG TECH=NMSIMP TECH=NMS "
      "TECH=NMSIM2 TECH=NM2 TECH=QUADAS TECH=QAS TECH=LICOMP TECH=LCP TECH=VMCWD;",
      "NLOPTIONS UPDATE=DBFGS UPD=DDFP UPDATE=BFGS UPDATE=DFP UPDATE=PB UPDATE=FR UPDATE=PR UPDATE=CD "
      "VERSION=1 VS=2 LINESEARCH=2 LIS=3 SMETHOD=4 SM=5 INSTEP=1 SALPHA_=1 RADIUS=1 LSPRECISION=.1 LSP=.1 "
      "SPRECISION=.1 SP=.1 MAXSTEP=1 2 DAMPSTEP DS=2 INFSTEP=3 MAXITER=. MAXIT=4 . MAXFUNC=9 MAXFU=9;",
      "NLOPTIONS ABSFCONV=1 2 ABSFTOL=1 ABSGCONV=1 ABSGTOL=1 3 ABSXCONV=1 ABSXTOL=1 FCONV2=1 FTOL2=1 "
      "FCONV=1 FTOL=1 GCONV2=1 GTOL2=1 GCONV=1 GTOL=1 XCONV=1 XTOL=1 4 ABSCONV=-1e30 ABSTOL=1 MAXTIME=9 "
      "FSIZE=1 XSIZE=1 MINITER=1 MINIT=2 RESTART=1 REST=1 NRESTART=1 NREST=1 INHESSIAN INHESS=1 HESLOAD "
      "SINGULAR=.5 SING=.5 HESCAL=1 HS=2 ASINGULAR=1 ASING=1 MSINGULAR=1 MSING=1 VSINGULAR=1 VSING=1 DIAHES;",
      "NLOPTIONS LCEPSILON=1 LCEPS=1 LCE=1 LCDEACT=-1 LCD=1 DEACTOL=1 LCSINGULAR=1 LCSING=1 LCS=1 "
      "LDCTOL=1 COVFUZZ=1 NOPRINT NOP PALL ALL PHISTORY HISTORY PHIS PLONG LONG PSHORT SHORT PSH PSUMMARY "
      "SUMMARY_ PSUM PHISTPARMS RANDOM=3 NOMISS SOCKET=sock;",
  };
  // Gathered over the whole corpus, since no single entry reads every token.
  std::set<std::string> matched;
  for (const char* text : corpus) {
    ParseResult r = parse(text, 2);
    EXPECT_EQ(r.errors, 0) << text << "\n" << log;
    // Takes the rest of the line after the ten characters of "SYN match ". Names are kept in the
    // trace's spelling, such as CL$ for the keyword CL, and the list read below has to use that
    // spelling too.
    for (size_t at = log.find("SYN match "); at != std::string::npos; at = log.find("SYN match ", at + 1))
      matched.insert(log.substr(at + 10, log.find('\n', at) - at - 10));
  }
  // Every keyword and punctuation token of the language was read.
  std::ifstream golden(QRV_TOKENS_GOLDEN);
  // Collects the unread names instead of stopping at the first, so a failure lists them together.
  // A token added to the list needs a corpus entry that reads it.
  std::string missed;
  for (std::string name; std::getline(golden, name);)
    if (!matched.count(name)) missed += " " + name;
  EXPECT_EQ(missed, "");
}

// The count must be exact, so one fault may not set off follow-up errors: the unclosed quote
// counts once although its string also swallows nothing but the rest of its line, and two bad
// statements count two. UPDATE= is a fault on MODEL, which spells the option UPDTE=, but not on
// NLOPTIONS. The step's code stays 0 in all of these cases.
TEST_F(ParseTest, EachFaultCostsOneRepair) {
  struct Case {
    const char* text;
    int errors;
  } cases[] = {
      {"MODEL y = x1 / , NOINT;", 1},
      {"FOO x;", 1},
      {"BOUNDS a = 0;", 1},
      {"MODEL y = x1 / UPDATE=BFGS;", 1},
      {"OUTPUT OUT='p\n;", 1},
      {"FOO x; BOUNDS a = 0;", 2},
      {"MODEL y = x1 / MAXITER=;", 1},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.text);
    EXPECT_EQ(r.errors, c.errors) << c.text << "\n" << log;
    EXPECT_EQ(r.code, 0) << c.text;
  }
}

TEST_F(ParseTest, RepairMessageNamesPlaceNearTextExpectedAndChange) {
  ParseResult r = parse("MODEL y = x1 / , NOINT;");
  // The line is 2 because the fixture puts QRV DATA=fix; on a line before the text; the comma is
  // the 16th character of the MODEL line.
  EXPECT_TRUE(has(log, "Line 2, column 16: syntax error near \",\"; expected ")) << log;
  EXPECT_TRUE(has(log, "deleted ','")) << log;
  r = parse("MODEL y x1;");
  EXPECT_TRUE(has(log, "inserted =")) << log;
}

// A long list of expected words keeps twelve and points to the reference
// section of the statement (by the keyword as written; the statement list
// before any keyword); a short one is shown whole.
TEST_F(ParseTest, LongExpectedListPointsToTheReference) {
  struct Case {
    const char* text;
    const char* ending;  // what the expected list ends with
  } cases[] = {
      {"MODEL y = x1 / typ=cl;", "section MODEL. The parser"},
      // Exactly twelve are shown whole.
      {"QRVFLAT foo;", "INCLUDE, KEEP, OUT, SELECT or VARLIST. The parser"},
      {"FOO x;", "section Statements. The parser"},
      {"BOUND a = 0;", "section BOUNDS. The parser"},
      {"OUTPUT OUT=;", "; expected a name, a quoted string, a two-level name, a format or a name literal. The parser"},
  };
  for (const Case& c : cases) {
    parse(c.text);
    // Only the first syntax error of the log is looked at, cut to its own line so that words of
    // later messages cannot satisfy the checks.
    const size_t at = log.find("syntax error near");
    ASSERT_NE(at, std::string::npos) << c.text << "\n" << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(has(line, c.ending)) << c.text << "\n" << line;
    const size_t more = line.find(" or one of ");
    // The wanted ending tells which kind of case this is: without the word "section" the list is
    // short and must not be cut.
    if (!has(c.ending, "section")) {
      EXPECT_EQ(more, std::string::npos) << line;
      continue;
    }
    // Twelve words, then how many more.
    ASSERT_NE(more, std::string::npos) << line;
    // The 11 is the length of "; expected ", so shown holds just the words before " or one of ".
    // Twelve words have eleven separators between them.
    const size_t list = line.find("; expected ") + 11;
    std::string shown = line.substr(list, more - list);
    int commas = 0;
    for (size_t i = shown.find(", "); i != std::string::npos; i = shown.find(", ", i + 1)) ++commas;
    EXPECT_EQ(commas, 11) << line;
    EXPECT_TRUE(has(line, " more: see docs/statements.md, section ")) << line;
  }
}

TEST_F(ParseTest, EndMarkerIsNeverDeleted) {
  // Nothing in the statement can be mended: the parse skips to its end,
  // and the next statement parses again.
  ParseResult r = parse("MODEL y = ) ) ) ) ) ) ) ) ) ) ) ) ) ); MODEL y = a / NOINT;", 2);
  // A lower bound only: how many repairs are tried before the parser gives up and skips is not
  // fixed here.
  EXPECT_GE(r.errors, 1) << log;
  // Both statements end; the second makes its record only.
  const std::string last = "\nSTMT MODEL bits -\n";
  EXPECT_TRUE(r.dump.size() > last.size() && r.dump.compare(r.dump.size() - last.size(), last.size(), last) == 0)
      << r.dump;
  // The skip still matches the statement end and the end marker before the next MODEL is read.
  EXPECT_TRUE(has(log, "SYN match ENDJB\nSYN match $$$\nSYN match MODEL")) << log;
}

TEST_F(ParseTest, SemanticTraceOfALabelledModel) {
  // Trace level 3 adds the SEM lines to the SYN ones. All three actions run with MODEL as the
  // lookahead, before it is matched, and the lines must follow one another directly.
  ParseResult r = parse("m1: MODEL y = a;", 3);
  size_t at = log.find("SEM 3(52) la=MODEL\nSEM 23(49,1) la=MODEL\nSEM 50(4) la=MODEL\nSYN match MODEL\n");
  EXPECT_NE(at, std::string::npos) << log;
}

TEST_F(ParseTest, AfterASyntaxErrorOnlyRecordsAreMade) {
  ParseResult r = parse("MODEL y = x1 / , NOINT;\nOUTPUT OUT=work.p;");
  EXPECT_EQ(r.errors, 1);
  EXPECT_TRUE(has(r.dump, "STMT OUTPUT bits -\n")) << r.dump;
  // Slots are printed right under their statement, so this pattern would show if OUT= had been
  // stored; the missing p.csv shows that the output was not made either.
  EXPECT_FALSE(has(r.dump, "STMT OUTPUT bits -\n  slot")) << r.dump;
  EXPECT_FALSE(std::filesystem::exists(dir / "p.csv"));
  // Procedure actions are still called; they see the error count.
  EXPECT_FALSE(r.calls.empty());
}

// Action 48 runs for the effect a and answers 3000, which becomes the step's code. The other
// actions still get 1, so the parse reaches that point with OUTEST= already read.
TEST_F(ParseTest, CallbackResultEndsTheStep) {
  std::ofstream(dir / "e.csv") << "keep\n1\n";
  code_to_answer() = 48;
  answer() = 3000;
  ParseResult r = parse("QRV DATA=fix OUTEST=work.e;\nMODEL y = a;");
  EXPECT_EQ(r.code, 3000);
  // The member that was there before the step must come through unchanged, as the step did not end
  // normally.
  std::ifstream in(dir / "e.csv");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "keep\n1\n");
  // The test directory is WORK itself, so a leftover temporary or partial file would raise this
  // count.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 2);  // fix.csv and e.csv, nothing half-written
  // SetUp resets the answer but not this filter, which is static and would carry over to later
  // tests in the process.
  code_to_answer() = 0;
}

}  // namespace

namespace {

TEST_F(ParseTest, LabelOnAStatementWithoutOneWarns) {
  // ID takes no label, so the label is dropped with a warning and does not count as an error. The
  // message number in brackets appears because the fixture turns message ids on.
  ParseResult r = parse("lab: ID a;");
  EXPECT_EQ(r.errors, 0);
  EXPECT_TRUE(has(log, "WARNING: [40/4] Line 2: the statement label lab is ignored")) << log;
}

TEST_F(ParseTest, TokenNumberEntry) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {{"50", 50}, {"-1e30", -1e30}, {".5", 0.5}};
  for (const Case& c : cases) {
    // Only the text of the token is set; the rest stays zero.
    ParseToken t{};
    t.text = c.text;
    double v = 0;
    host_impl::host_token_number(&t, &v);
    EXPECT_EQ(v, c.want) << c.text;
  }
  // Missing values come back as NaN, which is unequal even to itself, hence isnan in place of a
  // compare. Starting v at 0 makes a call that stores nothing fail.
  for (const char* m : {".", ".A", "._"}) {
    ParseToken t{};
    t.text = m;
    double v = 0;
    host_impl::host_token_number(&t, &v);
    EXPECT_TRUE(std::isnan(v)) << m;
  }
}

}  // namespace
