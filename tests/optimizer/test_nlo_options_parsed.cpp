// bridge_apply_options on NLOPTIONS statements parsed from script text by
// the real parser: the records the parser writes decode as the hand-built
// ones of test_nlo_options.cpp do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "abi/nlo_option_words.h"
#include "abi/stmt_record.h"
#include "nlo_harness.h"
#include "parse/parse_fixture.h"

namespace {

// Runs script text through the parser and hands the resulting statement record to the bridge's
// option call. The fixture installs a hook that sees the parsed task, walks its statement list and
// applies the first match to a preset block. Tests then compare the decoded block and result with
// the values written in the text.
struct Decoded {
  bool found = false;
  int32_t result = -1;
  NloOptions block;
};

class NloOptionsParsed : public ParseTest {
 protected:
  // Parses TEXT and applies its first statement with KEYWORD to a
  // sentinel-filled block.
  Decoded decode(const std::string& text, const char* keyword = "NLOPTIONS") {
    Decoded d;
    std::memset(&d.block, 0xA5, sizeof d.block);
    // The hook captures the local d by reference, so it is only usable while decode is running. It
    // must be installed before parse, which is what triggers it.
    inspect = [&](const ProcTaskRecord& task) {
      for (const StmtRecord* r = task.root; r != nullptr; r = r->next) {
        // Only the leading characters are compared, so whatever follows the name in the keyword
        // field does not matter.
        if (std::strncmp(r->keyword, keyword, std::strlen(keyword)) != 0) continue;
        // The harness lives for one call, while the block belongs to d and outlives it.
        NloHarness h;
        d.found = true;
        d.result = h.bridge().ops->bridge_apply_options(&h.bridge(), &d.block, r);
        return;
      }
    };
    ParseResult pr = parse(text);
    EXPECT_EQ(pr.errors, 0) << text;
    return d;
  }
};

TEST_F(NloOptionsParsed, TechniqueIterationsAndTolerance) {
  Decoded d = decode("NLOPTIONS TECH=QN MAXITER=200 GCONV=1e-6 3;");
  ASSERT_TRUE(d.found);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.block.technique, TECH_QUANEW);
  EXPECT_EQ(d.block.max_iterations, 200.0);
  EXPECT_EQ(nlo_gconv(d.block), 1e-6);
  EXPECT_EQ(d.block.count_gconv, 3);
}

TEST_F(NloOptionsParsed, PrintSelections) {
  const char* words[] = {"NOPRINT", "PSUMMARY", "PSHORT", "PHISTORY", "PALL"};
  for (int level = 0; level < 5; ++level) {
    Decoded d = decode(std::string("NLOPTIONS ") + words[level] + ";");
    ASSERT_TRUE(d.found) << words[level];
    EXPECT_EQ(d.block.print_option, level) << words[level];
  }
}

TEST_F(NloOptionsParsed, MissingLimitStoredTechniqueAndRefusals) {
  Decoded missing = decode("NLOPTIONS MAXITER=.;");
  ASSERT_TRUE(missing.found);
  EXPECT_TRUE(std::isnan(missing.block.max_iterations));

  Decoded levmar = decode("NLOPTIONS TECH=LEVMAR;");
  ASSERT_TRUE(levmar.found);
  EXPECT_EQ(levmar.result, 0);
  EXPECT_EQ(levmar.block.technique, TECH_LEVMAR);

  Decoded socket = decode("NLOPTIONS SOCKET=f;");
  ASSERT_TRUE(socket.found);
  EXPECT_NE(socket.result, 0);
  EXPECT_EQ(socket.block.block_kind, 2);

  // NEST is the second statement here, so the walk has to pass over MODEL before it finds a match.
  Decoded nest = decode("MODEL y = x1;\nNEST LEVEL(1) = (1 2 @ 1);", "NEST");
  ASSERT_TRUE(nest.found);
  EXPECT_NE(nest.result, 0);
}

}  // namespace
