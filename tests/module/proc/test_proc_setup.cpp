// The real parse and set-up driver inside a host step: every allocation of
// the step's start and set-up fails in turn, and the records the driver
// allocates itself end the step with 1016.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/host_data.h"
#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "env/module_registry.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "host_test_step.h"
#include "nlo_entry.h"
#include "proc/proc_main.h"
#include "proc/proc_run_parser.h"
#include "proc/setup/setup_models.h"

namespace {

class ProcSetupTest : public HostStepTest {
 protected:
  int32_t run_script(const std::string& text) {
    return step([this, text] {
      hs.step().text = text;
      proc_main();
    });
  }
};

std::string script() { return "qrv data='" QRV_PROC_FIXTURES "/trips.csv';\n  model y = x;\n"; }

std::string size_message(size_t size) { return "[688/2006] Out of memory: a block of " + std::to_string(size) + " bytes"; }

// Each allocation the step makes fails once: the step ends, never with 0,
// and the records of the driver end it with 1016 after naming their size.
TEST_F(ProcSetupTest, EveryAllocationFailureEndsTheStep) {
  bool task_record = false, options = false, run_state = false;
  for (int64_t n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    hs.settings().fails = {{"alloc", n}};
    int32_t code = run_script(script());
    EXPECT_NE(code, 0);
    if (hs.step().fail_calls["alloc"] < n) break;  // the step made fewer allocations
    if (!logged("[688/2006]")) continue;
    EXPECT_EQ(code, 1016) << log;
    task_record |= logged(size_message(sizeof(ProcTaskRecord)));
    options |= logged(size_message(sizeof(ModelOptions)));
    run_state |= logged(size_message(sizeof(RunState)));
  }
  EXPECT_TRUE(task_record);
  EXPECT_TRUE(options);
  EXPECT_TRUE(run_state);
}

// The trace mode from the host's DEBUG setting: "SYN" and "SEM" anywhere,
// case-blind, also past the 200 characters examined in a local copy.
TEST_F(ProcSetupTest, TraceModeFromDebugSetting) {
  struct Case {
    const char* name;
    bool given;
    std::string value;
    int32_t mode;
  };
  const std::vector<Case> cases = {
      {"lower-case syn", true, "syn", 2},
      {"both, in any order", true, "sem x SYN", 3},
      {"semantics alone", true, "Sem", 1},
      {"blanks", true, "    ", 0},
      {"empty", true, "", 0},
      {"no setting", false, "", 0},
      {"long text ending in SYN", true, std::string(247, 'x') + "SYN", 2},
      {"long text, SEM split across the 200th character", true, std::string(198, ' ') + "sem" + std::string(49, 'y'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hs.settings().options.clear();
    if (c.given) hs.settings().options["DEBUG"] = c.value;
    int32_t mode = -1;
    int64_t blocks_left = -1;
    EXPECT_EQ(step([&] {
                proc_start();
                mode = proc_parser_mode(proc_task_record());
                blocks_left = hs.live_counts().blocks;
                host_step_end(0, 0);
              }),
              0);
    EXPECT_EQ(mode, c.mode);
    // The task record and nothing else: a long copy is freed.
    EXPECT_EQ(blocks_left, 1);
  }
}

TEST_F(ProcSetupTest, MultiByteSessionUpcasesThroughTheHost) {
  hs.settings().options["DEBUG"] = "syn";
  hs.set_multibyte_session(true);
  int64_t before = host_text_calls().upcase;
  int32_t mode = -1;
  step([&] {
    proc_start();
    mode = proc_parser_mode(proc_task_record());
    host_step_end(0, 0);
  });
  hs.set_multibyte_session(false);
  EXPECT_EQ(host_text_calls().upcase, before + 1);
  EXPECT_EQ(mode, 2);
}

// The step's records go back to the procedure allocator, each pointer
// cleared; the chain entries one by one.
TEST_F(ProcSetupTest, TerminateFreesTheStepRecords) {
  int64_t blocks_before = -1, blocks_after = -1;
  ProcContext ctx{};
  step([&] {
    HostAllocator* a = host_env->proc_allocator;
    auto block = [a](int64_t size) { return rt_alloc(a, size, kHostAllocZeroed); };
    ctx.mopts = static_cast<ModelOptions*>(block(sizeof(ModelOptions)));
    ctx.run = static_cast<RunState*>(block(sizeof(RunState)));
    RunState* run = ctx.run;
    run->outest_vars = static_cast<int32_t*>(block(16));
    run->value_cells = static_cast<double*>(block(16));
    run->readers = static_cast<HostVarList**>(block(16));
    run->out_targets = static_cast<OutputTarget*>(block(16));
    run->var_copies = static_cast<VarListCopy*>(block(16));
    run->models = static_cast<ModelChainEntry*>(block(sizeof(ModelChainEntry)));
    run->models->next = static_cast<ModelChainEntry*>(block(sizeof(ModelChainEntry)));
    run->model_cur = run->models->next;
    blocks_before = hs.live_counts().blocks;
    proc_terminate(&ctx);
    blocks_after = hs.live_counts().blocks;
    host_step_end(0, 0);
  });
  EXPECT_EQ(blocks_before - blocks_after, 9);
  EXPECT_EQ(ctx.run, nullptr);
  EXPECT_EQ(ctx.mopts, nullptr);
}

// The host reports the variable "gone" as absent, as it does for a number
// without a variable.
using VarInfoFn = int32_t (*)(HostDataSet*, int32_t, HostVarDesc*);
VarInfoFn real_var_info = nullptr;

int32_t var_info_without_gone(HostDataSet* ds, int32_t number, HostVarDesc* desc) {
  int32_t rc = real_var_info(ds, number, desc);
  if (rc < 0 || !desc->name || std::string(desc->name, static_cast<size_t>(desc->name_length)) != "gone") return rc;
  *desc = HostVarDesc{};
  return kStatusNoSuchVariable;
}

// Variable 2 of 4 is absent: the set-up counts 3 usable variables, and the
// OUT= data set carries variables 1, 3 and 4, each with its own type,
// length and label.
TEST_F(ProcSetupTest, AbsentVariableIsLeftOutOfTheOutputDefinition) {
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  void*& entry = hs.entry_slot(48, 42);
  real_var_info = reinterpret_cast<VarInfoFn>(entry);
  entry = reinterpret_cast<void*>(&var_info_without_gone);
  hs.settings().dumps = {"run", "setup"};
  testing::internal::CaptureStdout();
  run_script("qrv data='" QRV_PROC_FIXTURES "/absent.csv';\n  model y = x / nchoice=2;\n  output out=work.o p=p;\n");
  std::string listing = testing::internal::GetCapturedStdout();
  hs.settings().dumps.clear();
  entry = reinterpret_cast<void*>(real_var_info);
  EXPECT_NE(listing.find("usable_var_count=3 var_count=4"), std::string::npos) << listing;
  EXPECT_NE(listing.find("setup: output 0 vars=(p:N8 y:N8 x:N8'Distance' mode:C5'Mode of travel')"), std::string::npos)
      << listing << log;
}

// Every utility file the step opens, the set-up's scratch file and the
// model run's prediction file alike, gets the one descriptor of a utility
// file.
using UtilityOpenFn = int32_t (*)(HostFile**, const DsOpenDesc*);
UtilityOpenFn real_utility_open = nullptr;
std::vector<DsOpenDesc> utility_opens;

int32_t recording_utility_open(HostFile** slot, const DsOpenDesc* desc) {
  utility_opens.push_back(*desc);
  return real_utility_open(slot, desc);
}

TEST_F(ProcSetupTest, UtilityFilesOpenWithTheUtilityDescriptor) {
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  void*& entry = hs.entry_slot(48, 7);
  real_utility_open = reinterpret_cast<UtilityOpenFn>(entry);
  entry = reinterpret_cast<void*>(&recording_utility_open);
  utility_opens.clear();
  testing::internal::CaptureStdout();
  run_script("qrv data='" QRV_PROC_FIXTURES "/trips.csv';\n  model y = x / type=cl nchoice=2;\n  id id;\n"
             "  output out=work.o p=p;\n");
  testing::internal::GetCapturedStdout();
  entry = reinterpret_cast<void*>(real_utility_open);
  DsOpenDesc want;
  rt_utility_open_desc(&want);
  // The scratch file and the prediction file; the two rows stay in memory.
  EXPECT_EQ(utility_opens.size(), 2u) << log;
  for (size_t i = 0; i < utility_opens.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(utility_opens[i].word_0x80, 0);
    EXPECT_EQ(utility_opens[i].word_0x88, -1);
    EXPECT_EQ(std::memcmp(&utility_opens[i], &want, sizeof want), 0);
  }
}

}  // namespace

namespace {

// A MODEL record with one response and the given CHOICE= slots, as the
// parser cannot write them: no variable, and group marks that disagree.
struct ChoiceCase {
  const char* name;
  int32_t vars;                      // CHOICE= variables (all variable 3)
  std::vector<int32_t> var_marks;    // slot 46
  std::vector<int32_t> value_marks;  // slot 47
  const char* logged;
};

class ModelSpecTest : public HostStepTest {};

TEST_F(ModelSpecTest, ChoiceSlotsTheParserCannotWrite) {
  const std::vector<ChoiceCase> cases = {
      {"no variable", 0, {}, {}, "[688/521]"},
      {"fewer value groups than variable groups", 1, {1, 1}, {1}, "variable and value groups do not match"},
      {"a mark past the values", 1, {1}, {5}, "variable and value groups do not match"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OptionSlot> slots(53);
    std::memset(slots.data(), 0, slots.size() * sizeof(OptionSlot));
    int32_t response = 1;
    std::vector<int32_t> vars(static_cast<size_t>(c.vars), 3);
    double value = 1;
    auto list = [](OptionSlot& s, void* elements, size_t count) {
      s.given = 1;
      s.kind = kOptionList;
      s.value.count = static_cast<int32_t>(count);
      s.elements = count > 0 ? elements : nullptr;
    };
    list(slots[4], &response, 1);
    list(slots[44], vars.data(), vars.size());
    list(slots[45], &value, 1);
    std::vector<int32_t> var_marks = c.var_marks, value_marks = c.value_marks;
    if (!var_marks.empty()) list(slots[46], var_marks.data(), var_marks.size());
    if (!value_marks.empty()) list(slots[47], value_marks.data(), value_marks.size());
    StmtRecord model{};
    model.slots = slots.data();
    model.slot_count = 53;
    int32_t item = 2, rc = -1;
    step([&] {
      ModelChainEntry entry{};
      rc = proc_model_spec_build(&entry, &model, 1, 0, 1, &item, nullptr);
      host_step_end(0, 0);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(logged(c.logged)) << log;
  }
}

}  // namespace
