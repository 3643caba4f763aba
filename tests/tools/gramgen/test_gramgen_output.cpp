// gramgen's output files: byte-identical between runs, the summary line on
// standard output, and a grammar split over files read as one; the keyword
// listing of --keywords.
#include <gtest/gtest.h>

#include "run_gramgen.h"

namespace {

TEST(GramgenOutput, TwoRunsWriteIdenticalFiles) {
  GramgenRun a = run_gramgen("run_a", {"toy.grammar"});
  GramgenRun b = run_gramgen("run_b", {"toy.grammar"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  for (const char* f : {"gram_tables.cpp", "gram_symbols.h", "gram_listing.txt"}) {
    SCOPED_TRACE(f);
    std::string x = read_text(a.dir / "out" / f);
    EXPECT_FALSE(x.empty());
    EXPECT_EQ(x, read_text(b.dir / "out" / f));
  }
  EXPECT_EQ(a.out, b.out);
  // The toy grammar's own figures.
  EXPECT_NE(a.out.find("gramgen: T 27, N 10, P 15, A 5, predict 32, smallest base -25, pools 44/10/17 words, "
                       "names 195 bytes"),
            std::string::npos)
      << a.out;
  EXPECT_EQ(a.err, "");
}

TEST(GramgenOutput, FilesAreReadInOrderAsOneGrammar) {
  GramgenRun r = run_gramgen("split", {"split_start.grammar", "split_rest.grammar"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string listing = read_text(r.dir / "out" / "gram_listing.txt");
  EXPECT_NE(listing.find("Grammar tables from split_start.grammar, split_rest.grammar\n"),
            std::string::npos);
  EXPECT_NE(listing.find("  1  stmt : \"MODEL$\" opts \"ENDJB\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("  2  opts : \"MAXIT$\" \"=\" \"INT\" opts"), std::string::npos);
  EXPECT_NE(listing.find("  3  opts : (empty)"), std::string::npos);
}

// The keyword listing reads statements, options, aliases, values,
// sub-options and other words from the grammar's shape, and writes no
// tables; a faulty grammar gives its errors and no listing.
TEST(GramgenOutput, KeywordListingFollowsTheGrammarsShape) {
  GramgenRun r = run_gramgen("keywords", {"keywords.grammar"}, "--keywords");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "FIT\n"
            "  KIND= : LOGIT CL PROBIT\n"
            "  MAXITER= MAXIT=\n"
            "  QUIET SILENT\n"
            "  RETRY\n"
            "    TIMES=\n"
            "    WIDE\n"
            "  words: _ALL_\n"
            "GROUP GROUPS\n"
            "  OUT=\n"
            "  words: DESCENDING\n");
  EXPECT_FALSE(std::filesystem::exists(r.dir / "out"));

  GramgenRun bad = run_gramgen("keywords_bad", {"undefined.grammar"}, "--keywords");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("undefined nonterminal"), std::string::npos) << bad.err;
}

}  // namespace
