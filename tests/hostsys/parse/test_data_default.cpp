// DATA= left out: an error until a step of the run has written a data set,
// then that data set. In a process of its own, since the run remembers the
// data set committed last.
#include <gtest/gtest.h>

#include "abi/host_data.h"
#include "data/data_api.h"
#include "parse_fixture.h"

namespace {

TEST_F(ParseTest, DataDefaultsToTheLatestWrittenDataSet) {
  ParseResult r = parse("QRV;");
  EXPECT_EQ(r.errors, 1);
  EXPECT_NE(log.find("DATA= is not given and no earlier step of the run wrote a data set"), std::string::npos)
      << log;
  // A step that opens an output and writes nothing leaves no data set.
  r = parse("QRV DATA=fix OUTEST=made;");
  EXPECT_EQ(r.errors, 0) << log;
  r = parse("QRV;");
  EXPECT_NE(log.find("no earlier step"), std::string::npos) << log;
  // A step that writes WORK.MADE (one variable, no observations): the next
  // step without DATA= opens it.
  step([] {
    using namespace host_impl;
    HostDataSet* out = data_open("WORK", "made", false, kDsOpenCreate);
    HostOutDef* def = nullptr;
    ASSERT_EQ(host_ds_outdef_new(out, 1, 0, &def), 0);
    HostVarDef vd;
    host_ds_vardef_init(&vd);
    vd.name[0] = 'v';
    vd.name_length = 1;
    double cell = 0;
    ASSERT_EQ(host_ds_outdef_add(def, &vd, 0, &cell, 0, 0, nullptr), 0);
    ASSERT_EQ(host_ds_outdef_end(def), 0);
    host_step_end(0, 0);
  });
  r = parse("QRV;");
  EXPECT_EQ(r.errors, 0) << log;
  EXPECT_EQ(log.find("no earlier step"), std::string::npos) << log;
}

}  // namespace
