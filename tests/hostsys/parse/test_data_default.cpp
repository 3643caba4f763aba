// DATA= left out: an error until a step of the run has written a data set,
// then that data set. In a process of its own, since the run remembers the
// data set committed last.
#include <gtest/gtest.h>

#include "parse_fixture.h"

namespace {

TEST_F(ParseTest, DataDefaultsToTheLatestWrittenDataSet) {
  ParseResult r = parse("QRV;");
  EXPECT_EQ(r.errors, 1);
  EXPECT_NE(log.find("DATA= is not given and no earlier step of the run wrote a data set"), std::string::npos)
      << log;
  r = parse("QRV DATA=fix OUTEST=made;");
  EXPECT_EQ(r.errors, 0) << log;
  // The step wrote WORK.MADE (with no variables, so it cannot be read back):
  // the next step without DATA= opens it.
  r = parse("QRV;");
  EXPECT_NE(log.find("Data set WORK.MADE cannot be opened"), std::string::npos) << log;
  EXPECT_EQ(log.find("no earlier step"), std::string::npos) << log;
}

}  // namespace
