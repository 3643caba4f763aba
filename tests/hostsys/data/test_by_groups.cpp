// BY groups: runs of equal BY values, the pass codes, the order check and
// the empty data set.
#include "data_fixture.h"

namespace {

class ByGroups : public DataTest {
 protected:
  HostDataSet* open_with_by(const std::string& csv, std::vector<ByRequest> by, bool notsorted = false) {
    // Each call overwrites the same member, so a test that opens several tables in turn closes one
    // before it asks for the next.
    put(out_dir(), "byt.csv", csv);
    HostDataSet* ds = data_open("OUT", "byt", false, kDsOpenRead);
    EXPECT_NE(ds, nullptr);
    std::string reason;
    EXPECT_TRUE(data_attach_by(ds, by, notsorted, reason)) << reason;
    return ds;
  }
  // The first variable of every record left in the current group.
  static std::vector<double> rest_of_group(HostDataSet* ds) {
    // The read routine returns nonzero at the end of the group, not just of the data: keys 1, 1, 2
    // give {1, 1} on the first call. The first column must be numeric, as its 8 bytes are read as
    // a double.
    std::vector<double> out;
    HostRecordIo io{};
    io.data_set = ds;
    while (ds->routines->slot[0](&io) == 0) out.push_back(num(io.buffer, 0));
    EXPECT_EQ(ds->current_mark, nullptr);
    return out;
  }
  // Every group as the list of its first variables.
  static std::vector<std::vector<double>> groups(HostDataSet* ds) {
    std::vector<std::vector<double>> out;
    // Moving to a group and starting a pass over it are separate calls; the loop ends when no
    // group is left. An empty data set still yields one group, with no records.
    while (host_impl::host_ds_next_group(ds)) {
      host_impl::host_ds_pass_start(ds, kPassGroup);
      out.push_back(rest_of_group(ds));
    }
    return out;
  }
};

using Groups = std::vector<std::vector<double>>;

TEST_F(ByGroups, RunsOfEqualValuesAndRewinds) {
  HostDataSet* ds = open_with_by("g,v\n1,10\n1,11\n2,12\n", {{"g"}});
  ASSERT_EQ(host_impl::host_ds_next_group(ds), 1);
  host_impl::host_ds_pass_start(ds, kPassGroup);
  EXPECT_EQ(rest_of_group(ds), (std::vector<double>{1, 1}));
  host_impl::host_ds_pass_start(ds, kPassGroup);  // rereads the group
  EXPECT_EQ(rest_of_group(ds), (std::vector<double>{1, 1}));
  ASSERT_EQ(host_impl::host_ds_next_group(ds), 1);
  // No pass is started here: moving to the next group already stands at its first record.
  EXPECT_EQ(rest_of_group(ds), (std::vector<double>{2}));
  EXPECT_EQ(host_impl::host_ds_next_group(ds), 0);
  host_impl::host_ds_pass_start(ds, kPassRestart);  // groups start again
  EXPECT_EQ(groups(ds), (Groups{{1, 1}, {2}}));
}

TEST_F(ByGroups, OrderChecks) {
  struct Case {
    const char* csv;
    bool descending, notsorted;
    int32_t code;
    Groups groups;
  };
  const Case cases[] = {
      {"g\n1\n2\n1\n", false, true, 0, {{1}, {2}, {1}}},
      {"g\n2\n2\n1\n", true, false, 0, {{2, 2}, {1}}},
      {"g\n.\n.A\n-0\n0\n3\n", false, false, 0, {{0}, {0}, {0, 0}, {3}}},  // missing lowest, -0 = 0
      {"g\n", false, false, 0, {{}}},                                         // one empty group
  };
  for (const Case& c : cases) {
    HostDataSet* ds = open_with_by(c.csv, {{"g", c.descending}}, c.notsorted);
    Groups got;
    // If the step ended early, got would stay empty, because the assignment happens only after
    // groups returns.
    EXPECT_EQ(step_code([&] { got = groups(ds); }), c.code) << c.csv;
    // Missing values read back as NaN; compare them as 0 here.
    for (auto& g : got)
      for (double& v : g)
        if (v != v) v = 0;
    EXPECT_EQ(got, c.groups) << c.csv;
    host_impl::host_ds_close(ds, 0);
  }
}

TEST_F(ByGroups, BreakWithoutNotsortedEndsTheStepBeforeAnyGroup) {
  // Under h then g the keys run (a,1), (a,2), (a,1). h never changes, so the break is in g at the
  // third observation, which is what the log must name. The request spells it G, so the lookup is
  // case-blind.
  HostDataSet* ds = open_with_by("g,h\n1,a\n2,a\n1,a\n", {{"h"}, {"G"}});
  ::testing::internal::CaptureStderr();
  // The very first call ends the step although the break lies in record 3, so the order is checked
  // before a group is handed out.
  EXPECT_EQ(step_code([&] { host_impl::host_ds_next_group(ds); }), 1020);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("OUT.BYT"), std::string::npos) << log;
  EXPECT_NE(log.find("g"), std::string::npos) << log;
  EXPECT_NE(log.find("3"), std::string::npos) << log;
}

TEST_F(ByGroups, CharacterKeysAndNoByList) {
  HostDataSet* ds = open_with_by("s,v\na,1\na,2\nab,3\nb,4\n", {{"s"}});
  // The keys are a, a, ab, b: a value that is a prefix of the next is still a different key, which
  // makes three groups.
  EXPECT_EQ(groups(ds).size(), 3u);
  put(out_dir(), "flat.csv", "v\n1\n2\n");
  HostDataSet* flat = data_open("OUT", "flat", false, kDsOpenRead);
  // With no BY list attached the whole data set is one group.
  EXPECT_EQ(groups(flat), (Groups{{1, 2}}));
}

}  // namespace
