// Read lists, output definitions, xoinfo and variable information.
#include "data_fixture.h"

namespace {

using namespace host_impl;

// Drives data set routines through small CSV files that are written, opened and then read record
// by record. Slot 0 of the routine table reads and slot 3 writes, both returning 0 on success. The
// link between the steps is the data set's current pointer: a read only yields a buffer, which
// must be stored there before values are taken from the record. Read lists and output definitions
// are normally created, filled and ended before the first record goes through them. Two tests
// repeat their work with entries_path off and on, since each setting takes a different route to
// the same bytes.
class Records : public DataTest {
 protected:
  // Variable 1 (a) and variable 3 (b) are numeric and variable 2 (s) is text. The second record
  // holds the longest text and a special missing value, so it covers the edge cases. EXPECT is
  // used because ASSERT cannot return from a function with a result.
  HostDataSet* input() {
    put(out_dir(), "in.csv", "a,s,b\n1,xy,2\n3,abcdef,.B\n");
    HostDataSet* ds = data_open("OUT", "in", false, kDsOpenRead);
    EXPECT_NE(ds, nullptr);
    return ds;
  }
  // Reads the next record of ds the way the inline path does.
  static bool next(HostDataSet* ds) {
    // On a nonzero status current is left as it was, so callers must not take it for a new record.
    HostRecordIo io{};
    io.data_set = ds;
    if (ds->routines->slot[0](&io) != 0) return false;
    ds->current = io.buffer;
    return true;
  }
};

TEST_F(Records, ReadListPlacesValuesOnBothPaths) {
  for (bool entries : {false, true}) {
    // Has to be set before the file is opened, because the flags checked below are already fixed
    // on the data set and on the list made from it.
    data_services().entries_path = entries;
    HostDataSet* ds = input();
    EXPECT_EQ(ds->flags, entries ? (kDsReadThroughEntry | kDsReportEveryStatus) : 0);
    HostVarList* list = nullptr;
    ASSERT_EQ(host_ds_readlist_new(ds, 4, &list), 0);
    EXPECT_EQ(list->flags, entries ? 0u : kVarListInlineMover);
    double fixed = 0;
    char text[5];
    // With a null address the value goes to the row passed at read time, at the given byte offset:
    // 8 is row[1] and 16 is row[2]. The fixed entry further down carries its own address instead.
    // No entry targets row[0], so it must keep its -1.
    host_ds_readlist_add(list, 1, 8, nullptr, 8, kReadNumeric, 0, 0);   // row position 1
    host_ds_readlist_add(list, 3, 16, nullptr, 8, kReadNumeric, 0, 0);  // row position 2
    host_ds_readlist_add(list, 3, 0, &fixed, 8, kReadNumericFixed, 0, 0);
    host_ds_readlist_add(list, 2, 0, text, 5, kReadChar, 0, 0);
    host_ds_readlist_end(list);
    double row[3] = {-1, -1, -1};
    ASSERT_TRUE(next(ds));
    // The flag tells the caller who moves the values. With it set, the caller fills in source and
    // destination and calls the mover itself; otherwise the entry function takes the record from
    // the data set.
    if (list->flags & kVarListInlineMover) {
      list->source = ds->current;
      list->destination = row;
      list->mover->move(list);
    } else {
      host_ds_read_vars(list, row);
    }
    EXPECT_EQ(row[0], -1);
    EXPECT_EQ(row[1], 1);
    EXPECT_EQ(row[2], 2);
    EXPECT_EQ(fixed, 2);
    EXPECT_EQ(std::string(text, 5), "xy   ");
    ASSERT_TRUE(next(ds));
    // Called for both settings this time, so a list with an inline mover must also work through
    // the entry function.
    host_ds_read_vars(list, row);
    // The input .B is one past code A. Comparing bits checks the missing code itself, not merely
    // that the value is missing.
    EXPECT_EQ(bits(row[2]), bits(missing_with_code(kMissingCodeA + 1)));
    EXPECT_EQ(std::string(text, 5), "abcde");  // cut to the entry length
    EXPECT_FALSE(next(ds));
    host_ds_readlist_free(list);
  }
}

// Entries that lie side by side in the record and at the destination are
// moved together; every list must still place each value as if it were
// moved alone, in the order given.
TEST_F(Records, ReadListJoinedMovesPlaceEachValue) {
  put(out_dir(), "wide.csv", "a,b,s,c,d\n1,2,xyz,3,4\n");
  const double number[] = {1, 2, 0, 3, 4};  // by variable number - 1
  struct Entry {
    int32_t var, offset, length, code;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  // The offsets decide what can be joined. In the padded case the text fills bytes 16 to 20, so
  // the next number starts unaligned at 21. In the overwriting case variable 5 lands on bytes 4 to
  // 11, leaving the first half of variable 1 and the second half of variable 2 around it.
  const Case cases[] = {
      {"four numbers in record order", {{1, 0, 8, kReadNumeric}, {2, 8, 8, kReadNumeric}, {4, 16, 8, kReadNumeric}, {5, 24, 8, kReadNumeric}}},
      {"reversed", {{5, 0, 8, kReadNumeric}, {4, 8, 8, kReadNumeric}, {2, 16, 8, kReadNumeric}, {1, 24, 8, kReadNumeric}}},
      {"a gap at the destination", {{1, 0, 8, kReadNumeric}, {2, 16, 8, kReadNumeric}, {4, 24, 8, kReadNumeric}}},
      {"text padded between numbers", {{1, 0, 8, kReadNumeric}, {2, 8, 8, kReadNumeric}, {3, 16, 5, kReadChar}, {4, 21, 8, kReadNumeric}}},
      {"text cut short", {{3, 0, 2, kReadChar}, {4, 2, 8, kReadNumeric}, {5, 10, 8, kReadNumeric}}},
      {"text read as a number", {{2, 0, 8, kReadNumeric}, {3, 8, 8, kReadNumeric}, {4, 16, 8, kReadNumeric}}},
      {"a later entry overwrites", {{1, 0, 8, kReadNumeric}, {2, 8, 8, kReadNumeric}, {5, 4, 8, kReadNumeric}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened anew for each case, so that every list reads the same first record.
    HostDataSet* ds = data_open("OUT", "wide", false, kDsOpenRead);
    ASSERT_NE(ds, nullptr);
    HostVarList* list = nullptr;
    ASSERT_EQ(host_ds_readlist_new(ds, static_cast<int32_t>(c.entries.size()), &list), 0);
    unsigned char want[48], got[48];
    // Both buffers get the same filler, and no case reaches past byte 32 of the 48. A gap that was
    // written to, or a move that ran too far, therefore shows up in the full comparison.
    std::memset(want, 0xAA, sizeof want);
    std::memset(got, 0xAA, sizeof got);
    for (const Entry& e : c.entries) {
      host_ds_readlist_add(list, e.var, e.offset, nullptr, e.length, e.code, 0, 0);
      if (e.code == kReadChar) {
        // Five bytes are enough for the longest text entry; length 2 takes "xy" and length 5 takes
        // the two padding blanks as well.
        std::memcpy(want + e.offset, "xyz  ", static_cast<size_t>(e.length));
      } else {
        // Variable 3 is text, so a numeric entry for it must deliver the plain missing value.
        // Expected bytes are stored in entry order, which lets a later entry win where two
        // overlap.
        double v = e.var == 3 ? missing_value() : number[e.var - 1];
        std::memcpy(want + e.offset, &v, 8);
      }
    }
    host_ds_readlist_end(list);
    ASSERT_TRUE(next(ds));
    host_ds_read_vars(list, got);
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    host_ds_readlist_free(list);
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
}

TEST_F(Records, ReadListRefusesBadEntries) {
  HostDataSet* ds = input();
  HostVarList* list = nullptr;
  ASSERT_EQ(host_ds_readlist_new(ds, 1, &list), 0);
  // The three refusals are a variable number past the last of three, a code of 7, and a text read
  // of a numeric variable. Each ends the step with 1020, and the same list must still accept a
  // good entry afterwards.
  EXPECT_EQ(step_code([&] { host_ds_readlist_add(list, 4, 0, nullptr, 8, kReadNumeric, 0, 0); }), 1020);
  EXPECT_EQ(step_code([&] { host_ds_readlist_add(list, 1, 0, nullptr, 8, 7, 0, 0); }), 1020);
  EXPECT_EQ(step_code([&] { host_ds_readlist_add(list, 1, 0, nullptr, 4, kReadChar, 0, 0); }), 1020);
  // A character variable in a numeric slot reads as missing.
  double v = 0;
  host_ds_readlist_add(list, 2, 0, &v, 8, kReadNumericFixed, 0, 0);
  ASSERT_TRUE(next(ds));
  // The row may be null here because the only entry has its own address.
  host_ds_read_vars(list, nullptr);
  EXPECT_EQ(bits(v), kMissingBits);
}

TEST_F(Records, InformationItemsAndVariables) {
  HostDataSet* ds = input();
  int64_t obs = 0;
  EXPECT_EQ(xoinfo(ds, kXoObservations, &obs), 0);
  EXPECT_EQ(obs, 2);
  XoinfoName name{};
  EXPECT_EQ(xoinfo(ds, kXoName, &name), 0);
  EXPECT_EQ(std::string(name.text, static_cast<size_t>(name.length)), "OUT.IN");
  // The 7 is there to be overwritten; a call that returned 0 without storing anything would leave
  // it behind.
  int32_t nvars = 0, mark = 7;
  EXPECT_EQ(xoinfo(ds, kXoVariables, &nvars), 0);
  EXPECT_EQ(nvars, 3);
  EXPECT_EQ(xoinfo(ds, kXoMarkListed, &mark), 0);
  EXPECT_EQ(mark, 0);
  EXPECT_LT(xoinfo(ds, 4, &mark), 0);

  // Item 18: the current record, or after a pass the group's first one.
  const void* ref = nullptr;
  // The group has to be entered and the pass started before reading, so that the end of the pass
  // can lead back to the group's first record. Column a tells the records apart: 3 is the second,
  // 1 the first.
  host_ds_next_group(ds);
  host_ds_pass_start(ds, kPassGroup);
  ASSERT_TRUE(next(ds));
  ASSERT_TRUE(next(ds));
  EXPECT_EQ(xoinfo(ds, kXoRecord, &ref), 0);
  EXPECT_EQ(num(ref, 0), 3);
  EXPECT_FALSE(next(ds));
  EXPECT_EQ(xoinfo(ds, kXoRecord, &ref), 0);
  EXPECT_EQ(num(ref, 0), 1);

  HostVarDesc desc;
  // Filler makes a field that the call leaves unset visible, which matters most for flags,
  // expected to be 0.
  std::memset(&desc, 0xAB, sizeof desc);
  ASSERT_EQ(host_var_info(ds, 2, &desc), 0);
  EXPECT_EQ(std::string(desc.name, static_cast<size_t>(desc.name_length)), "s");
  EXPECT_EQ(desc.type, kVarChar);
  EXPECT_EQ(desc.length, 6);
  EXPECT_EQ(desc.flags, 0);
  // Past the last variable only the bits under the mask are compared, whereas for number 0 the
  // whole status must match.
  EXPECT_EQ(static_cast<uint32_t>(host_var_info(ds, 4, &desc)) & kHostStatusMask, static_cast<uint32_t>(kStatusNoSuchVariable));
  EXPECT_EQ(host_var_info(ds, 0, &desc), kStatusNoSuchVariable);

  int32_t number = 0;
  // Finds column b, so the search ignores case and trailing blanks within the given length.
  EXPECT_EQ(host_ds_var_find(ds, "B  ", 3, &number, 0), 0);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(static_cast<uint32_t>(host_ds_var_lookup(ds, "c", 1, &number, 0)) & kHostStatusMask,
            static_cast<uint32_t>(kStatusVarNotFound) & kHostStatusMask);
}

TEST_F(Records, OutputDefinitionBindsPointersAndSources) {
  for (bool entries : {false, true}) {
    data_services().entries_path = entries;
    HostDataSet* in = input();
    HostDataSet* out = data_open("WORK", entries ? "o2" : "o1", false, kDsOpenCreate);
    ASSERT_NE(out, nullptr);
    HostOutDef* def = nullptr;
    ASSERT_EQ(host_ds_outdef_new(out, 4, 32, &def), 0);
    EXPECT_EQ(def->flags, entries ? 0u : kOutDefInlineMover);
    HostVarDef vd;
    host_ds_vardef_init(&vd);
    // The definition keeps this address rather than the value, so each write picks up what cell
    // holds at that moment. It must outlive the last write.
    double cell = 0;
    vd.type = kVarNumericAlt;
    vd.flag = 1;
    std::memcpy(vd.name, "P", 1);
    vd.name_length = 1;
    ASSERT_EQ(host_ds_outdef_add(def, &vd, 0, &cell, 0, 0, nullptr), 0);
    // Follows the add of P, which puts a, s and b after it and makes four variables in all.
    ASSERT_EQ(host_ds_outdef_copy_vars(def, in, nullptr, 0, nullptr), 0);
    std::memcpy(vd.name, "nope", 4);
    vd.name_length = 4;
    // A name unknown to the source data set is refused and must add nothing; the count of 4 below
    // confirms it. The definition can still be ended, but only once.
    EXPECT_EQ(host_ds_outdef_add(def, &vd, 0, nullptr, 0, 0, in), kStatusVarNotFound);
    ASSERT_EQ(host_ds_outdef_end(def), 0);
    EXPECT_NE(host_ds_outdef_end(def), 0);
    int32_t nvars = 0;
    xoinfo(out, kXoVariables, &nvars);
    EXPECT_EQ(nvars, 4);

    host_ds_next_group(in);
    host_ds_pass_start(in, kPassGroup);
    for (double p : {0.25, 0.75}) {
      ASSERT_TRUE(next(in));
      cell = p;
      const void* ref = nullptr;
      xoinfo(in, kXoRecord, &ref);
      // As with read lists, the flag hands the move to the caller, here from the input record into
      // the output's current record. Either branch only fills that record; the slot 3 call
      // afterwards writes it out.
      if (def->flags & kOutDefInlineMover) {
        def->source = ref;
        def->first_record = out->current;
        def->second_record = nullptr;
        def->mover->move(def);
      } else {
        host_ds_write_obs(def, ref);
      }
      HostRecordIo io{};
      io.data_set = out;
      EXPECT_EQ(out->routines->slot[3](&io), 0);
    }
    int64_t obs = 0;
    xoinfo(out, kXoObservations, &obs);
    EXPECT_EQ(obs, 2);
    // The written records: P, a, s, b.
    ASSERT_EQ(host_ds_close(out, 0), 0);
    HostDataSet* back = data_open("WORK", entries ? "o2" : "o1", false, kDsOpenRead);
    ASSERT_NE(back, nullptr);
    HostVarDesc d;
    ASSERT_EQ(host_var_info(back, 3, &d), 0);
    EXPECT_EQ(std::string(d.name, static_cast<size_t>(d.name_length)), "s");
    EXPECT_EQ(d.length, 6);
    ASSERT_TRUE(next(back));
    ASSERT_TRUE(next(back));
    // The offsets follow from the lengths without padding: P at 0, a at 8, s at 16 for 6 bytes, b
    // at 22. Two reads came before, so these are the values of the second record.
    EXPECT_EQ(num(back->current, 0), 0.75);
    EXPECT_EQ(num(back->current, 8), 3);
    EXPECT_EQ(std::string(static_cast<const char*>(back->current) + 16, 6), "abcdef");
    EXPECT_EQ(bits(num(back->current, 22)), bits(missing_with_code(kMissingCodeA + 1)));
  }
}

TEST_F(Records, IoStatusCountsAndEndsOnFailure) {
  HostDataSet* ds = input();
  HostRecordIo io{};
  io.data_set = ds;
  // The count rises only when this flag is set: the first read brings it to 1, and the second,
  // with flags cleared, leaves it there.
  io.flags = kIoCountObservations;
  ASSERT_EQ(ds->routines->slot[0](&io), 0);
  host_io_status(&io, 0, kIoAfterRead);
  EXPECT_EQ(ds->observations, 1);
  EXPECT_EQ(ds->current, io.buffer);
  io.flags = 0;
  ASSERT_EQ(ds->routines->slot[0](&io), 0);
  host_io_status(&io, 0, kIoAfterRead);
  EXPECT_EQ(ds->observations, 1);
  // The end of the data is a positive status. Reporting it merely clears current, while the
  // negative status below ends the step with 1020 and names the data set in the log.
  int32_t end = ds->routines->slot[0](&io);
  EXPECT_GT(end, 0);
  host_io_status(&io, end, kIoAfterRead);
  EXPECT_EQ(ds->current, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(step_code([&] { host_io_status(&io, -5, kIoAfterRead); }), 1020);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("OUT.IN"), std::string::npos);
}

TEST_F(Records, AttributesCarryToTheReplacement) {
  put(out_dir(), "src.csv", "g,v\n1,1\n2,2\n");
  HostDataSet* in = data_open("OUT", "src", false, kDsOpenRead);
  std::string reason;
  ASSERT_TRUE(data_attach_by(in, {{"G", true}}, true, reason)) << reason;
  HostDataSet* out = data_open("WORK", "repl", false, kDsOpenCreate);
  XoinfoText type{"EST", 3}, label{"Converted data", 14};
  EXPECT_EQ(xoinfo(out, kXoSetType, &type), 0);
  EXPECT_EQ(xoinfo(out, kXoSetLabel, &label), 0);
  // Eleven characters are refused, and the EST set before must survive, as the sidecar check at
  // the end shows.
  XoinfoText long_type{"TOOLONGTYPE", 11};
  EXPECT_NE(xoinfo(out, kXoSetType, &long_type), 0);
  HostOutDef* def = nullptr;
  ASSERT_EQ(host_ds_outdef_new(out, 2, 33, &def), 0);
  ASSERT_EQ(host_ds_outdef_copy_vars(def, in, nullptr, 0, nullptr), 0);
  ASSERT_EQ(host_ds_outdef_end(def), 0);
  host_ds_pass_start(in, kPassRestart);
  while (host_ds_next_group(in)) {
    HostRecordIo io{};
    io.data_set = in;
    while (in->routines->slot[0](&io) == 0) {
      in->current = io.buffer;
      // No record is passed, so the source values have to come from the input's current record,
      // which is why it is set just before.
      host_ds_write_obs(def, nullptr);
      HostRecordIo w{};
      w.data_set = out;
      out->routines->slot[3](&w);
    }
  }
  EXPECT_EQ(host_file_close(out, 1), 0);  // a data set closes through the file entry too
  HostDataSet* repl = data_open("WORK", "repl", false, kDsOpenRead);
  ASSERT_NE(repl, nullptr);
  host_ds_carry_attrs(in, repl, nullptr);
  // The BY list came along: descending and NOTSORTED, so 1 then 2 are two groups.
  int groups = 0;
  while (host_ds_next_group(repl)) ++groups;
  EXPECT_EQ(groups, 2);
  data_services().end_step(0);
  EXPECT_FALSE(std::filesystem::exists(work_dir() + "/repl.csv.tmp"));
  // Read after the step has ended. Type and label were set on the output before any record was
  // written, and must have reached the stored description.
  std::string sidecar = slurp(work_dir() + "/repl.meta.json");
  EXPECT_NE(sidecar.find("\"type\": \"EST\""), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find("Converted data"), std::string::npos) << sidecar;
}

TEST_F(Records, RepeatedNamesLogOneWarning) {
  ::testing::internal::CaptureStderr();
  // Repeated names do not stop the open. Capture starts beforehand because the warning is logged
  // during this call.
  ASSERT_NE(data_open("FIX", "types", false, kDsOpenRead), nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
  EXPECT_NE(log.find("FIX.TYPES repeats the variable names x"), std::string::npos) << log;
}

}  // namespace
