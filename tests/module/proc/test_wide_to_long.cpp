// The wide-to-long conversion inside a host step: a wide input member
// written from CSV text, the QRVDATA state as the statement actions leave
// it, and the long data set that the conversion installs as the input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "data/data_api.h"
#include "data/ds_object.h"
#include "host/host_vectors.h"
#include "member_fixture.h"
#include "proc/stmt/stmt_records.h"
#include "proc/stmt/stmt_state.h"

namespace {

// Runs the wide-to-long conversion inside a host step and checks the long data set it leaves
// behind. A test describes its input in a WideCase; convert writes the CSV member, fills a
// FlatDataSpec by hand, calls proc_wide_to_long and copies names, cells and flags into a
// LongResult while the step is still open. The tests then compare only those copies and the files
// in the library directory. The last test repeats one case under small memory limits and expects
// the same output.
struct WideCase {
  std::string csv;
  // Each pair is a group column and its members, one per alternative; the j-th members of the
  // groups meet in the j-th long row of an observation.
  std::vector<std::pair<std::string, std::vector<std::string>>> varlist;
  std::string select;
  // An empty name leaves that column its default: _indid_, _alter_ and _decvar_ in this order.
  std::string id, alt, dec;
  std::string out;  // LIB member, or empty for WORK._TSCS_
  std::string by;
};

// The fields are filled by reference from inside the step, so after a refused conversion only code
// has changed and the rest keep these defaults.
struct LongResult {
  int32_t code = -1;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  bool installed = false;
  bool spilled = false;  // the long data set's records were in a file
  bool work_member = false;
  bool work_member_after_close = false;
  // Values come in row order. An unknown name gives an empty vector, so a missing column shows up
  // as a failed comparison.
  std::vector<std::string> cells(const std::string& name) const {
    std::vector<std::string> out;
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name)
        for (const auto& r : rows) out.push_back(r[k]);
    return out;
  }
};

class WideToLongTest : public MemberTest {
 protected:
  // The name and its terminator must fit in text; the length is not checked here.
  static void set_name(FlatName& f, const std::string& s) {
    f.capacity = 32;
    f.length = static_cast<int64_t>(s.size());
    std::memcpy(f.text, s.data(), s.size());
    f.text[s.size()] = '\0';
  }

  // A failed ASSERT inside the lambda leaves only the lambda, so callers check code before the
  // other fields. A refusal has to end the step from within proc_wide_to_long, because a nonzero
  // return would fail the assertion on it.
  LongResult convert(const WideCase& c) {
    std::ofstream(dir_ + "/lib/wide.csv") << c.csv;
    LongResult r;
    r.code = step([&] {
      OptionSlot* slots = nullptr;
      HostDataSet* input = begin_procedure("wide", c.by, &slots);
      ASSERT_NE(input, nullptr);
      ProcTaskRecord* task = proc_task_record();
      auto* flat = static_cast<FlatDataSpec*>(block(sizeof(FlatDataSpec)));
      flat->allocator = host_env->proc_allocator;
      flat->data_set_slot = 6;
      flat->source = input;
      std::memset(flat->proc_name, ' ', sizeof flat->proc_name);
      std::memcpy(flat->proc_name, "QRV", 3);
      flat->proc_name_length = 3;
      // The nested list is flattened: cost = c1 c2 c3 and time = t1 t2 t3 become groups {cost,
      // time} and members {c1, c2, c3, t1, t2, t3}, so the order of the members carries the
      // grouping.
      std::vector<std::string> groups, members;
      for (const auto& [g, ms] : c.varlist) {
        groups.push_back(g);
        members.insert(members.end(), ms.begin(), ms.end());
      }
      fill_names(flat->groups, groups);
      fill_names(flat->members, members);
      if (!c.select.empty()) {
        set_name(flat->select, c.select);
        host_ds_var_find(input, c.select.data(), static_cast<int32_t>(c.select.size()), &flat->select_var, 0);
      }
      if (!c.id.empty()) set_name(flat->id, c.id);
      if (!c.alt.empty()) set_name(flat->alt, c.alt);
      if (!c.dec.empty()) set_name(flat->dec, c.dec);
      if (!c.out.empty()) {
        // A named output is already open when the conversion starts, and its library and member
        // names are blank-padded, not terminated. Without one the conversion makes WORK._TSCS_.
        flat->output = open_member("LIB", c.out, kDsOpenCreate);
        flat->output_opened = flat->output_named = 1;
        std::memcpy(flat->out_library, "LIB     ", 8);
        std::memset(flat->out_member, ' ', sizeof flat->out_member);
        std::memcpy(flat->out_member, c.out.data(), c.out.size());
        flat->out_member_length = static_cast<int32_t>(c.out.size());
      }
      ASSERT_EQ(proc_wide_to_long(flat), 0);
      auto* now = static_cast<HostDataSet*>(task->input_handles[0]);
      // The new data set must replace the input everywhere it is referenced: both input handles of
      // the task, the option slot given in data_set_slot, and the output of the specification.
      r.installed = now != input && task->input_handles[1] == now && slots[6].value.handle == now &&
                    slots[6].kind == kOptionDataSet && flat->output == now;
      ASSERT_TRUE(read_back(now, r.names, nullptr, r.rows));
      // The spill state is read through the open handle, so this comes before the close below.
      r.spilled = data_services().find(now)->table->spill != nullptr;
      auto pending = data_services().pending().find("WORK._TSCS_");
      r.work_member = pending != data_services().pending().end() && !pending->second.deleted;
      StmtParseState state{};
      state.flat = flat;
      proc_close_stmt_data_sets(&state);
      // The entry is looked up again because closing may change the map. An erased entry and one
      // marked deleted both count as gone.
      pending = data_services().pending().find("WORK._TSCS_");
      r.work_member_after_close = pending != data_services().pending().end() && !pending->second.deleted;
      host_ds_end_step_ok();
    });
    return r;
  }

  static void host_ds_end_step_ok() { host_step_end(0, 0); }
};

using V = std::vector<std::string>;

// Two observations of three alternatives. The first names its choice in lower case; the second has
// further text after the name.
const char* const kWide =
    "id,mode,c1,c2,c3,t1,t2,t3\n"
    "7,c2,1,2,3,10,20,30\n"
    "8,C3 extra,4,5,6,40,50,60\n";

TEST_F(WideToLongTest, GoldenConversion) {
  WideCase c;
  c.csv = kWide;
  c.varlist = {{"cost", {"c1", "c2", "c3"}}, {"time", {"t1", "t2", "t3"}}};
  c.select = "mode";
  LongResult r = convert(c);
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(r.installed);
  // The members of the first group become indicator columns in upper case, while those of the
  // second appear only through their group column time.
  EXPECT_EQ(r.names, (V{"id", "MODE", "C1", "C2", "C3", "cost", "time", "_indid_", "_alter_", "_decvar_"}));
  EXPECT_EQ(r.rows.size(), 6u);
  EXPECT_EQ(r.cells("id"), (V{"7", "7", "7", "8", "8", "8"}));
  EXPECT_EQ(r.cells("_indid_"), (V{"1", "1", "1", "2", "2", "2"}));
  EXPECT_EQ(r.cells("_alter_"), (V{"1", "2", "3", "1", "2", "3"}));
  EXPECT_EQ(r.cells("C1"), (V{"1", "0", "0", "1", "0", "0"}));
  EXPECT_EQ(r.cells("cost"), (V{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(r.cells("time"), (V{"10", "20", "30", "40", "50", "60"}));
  // The choice c2 marks row 2 of the first observation, and C3 extra marks row 3 of the second, so
  // the text after the name does not prevent the match.
  EXPECT_EQ(r.cells("_decvar_"), (V{"0", "1", "0", "0", "0", "1"}));
  EXPECT_EQ(r.cells("MODE"), (V{"C2", "C2", "C2", "C3 extra", "C3 extra", "C3 extra"}));
  EXPECT_TRUE(r.work_member);
  EXPECT_FALSE(r.work_member_after_close);
}


// The chosen row per observation for character and numeric SELECT= values.
TEST_F(WideToLongTest, SelectChoosesFromTheFirstGroupOnly) {
  WideCase c;
  // t1 belongs to the second group and bus to none, so neither observation gets a chosen row. The
  // column modex comes first to show that SELECT= does not stop at a longer name with the same
  // beginning.
  c.csv = "modex,mode,c1,c2,c3,t1,t2,t3\n1,t1,1,2,3,4,5,6\n2,bus,1,2,3,4,5,6\n";
  c.varlist = {{"cost", {"c1", "c2", "c3"}}, {"time", {"t1", "t2", "t3"}}};
  c.select = "MODE";
  LongResult r = convert(c);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.names, (V{"modex", "MODE", "C1", "C2", "C3", "cost", "time", "_indid_", "_alter_", "_decvar_"}));
  EXPECT_EQ(r.cells("_decvar_"), (V{"0", "0", "0", "0", "0", "0"}));

  // A numeric value counts as the position of the alternative: 3 marks the third row, while 2.5
  // and a missing value mark none.
  c.csv = "mode,c1,c2,c3,t1,t2,t3\n3,1,2,3,4,5,6\n2.5,1,2,3,4,5,6\n.,1,2,3,4,5,6\n";
  r = convert(c);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.cells("_decvar_"), (V{"0", "0", "1", "0", "0", "0", "0", "0", "0"}));
}

// Decision-maker numbers run on across BY groups; an absent member leaves
// its group column missing; the three columns take ID=, ALT=, DEC=.
TEST_F(WideToLongTest, ByGroupsAbsentMemberAndRenamedColumns) {
  WideCase c;
  c.csv = "g,c1,c2\n1,1,2\n1,3,4\n2,5,6\n2,7,8\n";
  c.varlist = {{"cost", {"c1", "c2"}}, {"time", {"t1", "t2"}}};
  c.by = "g";
  c.id = "dm";
  c.alt = "alt";
  c.dec = "choice";
  c.out = "long";
  LongResult r = convert(c);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.names, (V{"g", "C1", "C2", "cost", "time", "dm", "alt", "choice"}));
  // Four observations of two alternatives give eight rows; the number goes on to 3 at the start of
  // the second BY group instead of returning to 1.
  EXPECT_EQ(r.cells("dm"), (V{"1", "1", "2", "2", "3", "3", "4", "4"}));
  EXPECT_EQ(r.cells("time"), (V{".", ".", ".", ".", ".", ".", ".", "."}));
  EXPECT_EQ(r.cells("cost"), (V{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_FALSE(r.work_member);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/lib/long.csv"));
  EXPECT_FALSE(logged("[496/")) << "an absent member is passed over silently";
}

TEST_F(WideToLongTest, RefusalsEndTheStepWith112) {
  WideCase none;
  none.csv = "c1,c2\n1,2\n";
  EXPECT_EQ(convert(none).code, 112);
  EXPECT_TRUE(logged("[496/2446]"));

  WideCase character;
  // The x makes C2 a character column, which cannot be a VARLIST member.
  character.csv = "c1,c2\n1,x\n";
  character.varlist = {{"cost", {"c1", "c2"}}};
  EXPECT_EQ(convert(character).code, 112);
  EXPECT_TRUE(logged("[496/2415] The VARLIST variable C2"));

  WideCase clash;
  clash.csv = "x1,c1,c2\n1,1,2\n";
  clash.varlist = {{"cost", {"c1", "c2"}}};
  // The DEC= name is already a column of the input.
  clash.dec = "x1";
  EXPECT_EQ(convert(clash).code, 112);
  EXPECT_TRUE(logged("[496/2447] The column x1"));
}

// A long data set that outgrows what an output keeps in memory goes to a
// temporary file: the rows read back as the input and the member written
// are those of the conversion held in memory.
TEST_F(WideToLongTest, LongDataPastTheMemoryLimitIsTheSame) {
  const int alternatives = 40;
  WideCase c;
  std::vector<std::string> cost, time;
  std::string header = "g,mode", rows[3];
  for (int j = 1; j <= alternatives; ++j) {
    cost.push_back("c" + std::to_string(j));
    time.push_back("t" + std::to_string(j));
  }
  for (const auto& names : {cost, time})
    for (const std::string& n : names) header += "," + n;
  // The BY values are 0, 0 and 1, and the choices c3, c10 and c17. The cell values differ within
  // and between observations, so a misplaced or lost record changes the comparison.
  for (int r = 0; r < 3; ++r) {
    rows[r] = std::to_string(r / 2) + ",c" + std::to_string(7 * r + 3);
    for (int k = 0; k < 2 * alternatives; ++k) rows[r] += "," + std::to_string(r * 1000 + k) + ".5";
  }
  c.csv = header + "\n" + rows[0] + "\n" + rows[1] + "\n" + rows[2] + "\n";
  c.varlist = {{"cost", cost}, {"time", time}};
  c.select = "mode";
  c.by = "g";
  c.out = "long";
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const LongResult memory = convert(c);
  ASSERT_EQ(memory.code, 0);
  ASSERT_EQ(memory.rows.size(), 3u * alternatives);
  EXPECT_EQ(memory.cells("_decvar_")[2], "1");
  // Both files are read now because the runs below write the same member again.
  const std::string csv = slurp(dir_ + "/lib/long.csv"), sidecar = slurp(dir_ + "/lib/long.meta.json");
  EXPECT_FALSE(memory.spilled);
  // Every row to the file; a few rows (of 371 bytes) in memory first.
  for (int64_t limit : {int64_t{1}, int64_t{2000}}) {
    SCOPED_TRACE(limit);
    // The limit belongs to the shared data services, so it is put back straight after the
    // conversion, before an assertion can leave the test. With 2000, five rows of 371 bytes fit
    // (1855) and a sixth does not (2226).
    data_services().set_spill_limit(limit);
    const LongResult spilled = convert(c);
    data_services().set_spill_limit(kOutputSpillBytes);
    ASSERT_EQ(spilled.code, 0);
    EXPECT_TRUE(spilled.spilled);
    EXPECT_EQ(spilled.names, memory.names);
    EXPECT_EQ(spilled.rows, memory.rows);
    EXPECT_EQ(slurp(dir_ + "/lib/long.csv"), csv);
    EXPECT_EQ(slurp(dir_ + "/lib/long.meta.json"), sidecar);
  }
}

}  // namespace
