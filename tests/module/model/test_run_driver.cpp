// The per-model run driver with fake estimation services and a fake
// table-output manager that record what they are asked, in order.
#include <cstring>
#include <string>
#include <vector>

#include "abi/host_objects.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_vectors.h"
#include "model/mdl_run.h"
#include "model_fixture.h"
#include "util/util_files.h"

namespace {

std::vector<std::string> calls;
int32_t estimate_result = 0;
int32_t results_result = 0;
int32_t most_open_predictions = 0;

// The fake manager and the groups it opens: one class each, every message
// of the manager recorded by one handler, the group's close by its generic
// handler.
int32_t group_handler(HostObject*, void*, uint32_t, int32_t, HostAttr*) {
  calls.push_back("group close");
  return 0;
}
HostMethodBlock group_close_block{&group_handler, {}, 0, {}};
HostMethod* no_methods[1] = {nullptr};
HostClass group_class = [] {
  HostClass c{};
  c.buckets = no_methods;
  c.generic_block = &group_close_block;
  return c;
}();
HostObject group{&group_class};

int32_t manager_handler(HostObject*, void* data, uint32_t, int32_t, HostAttr* items) {
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
  if (id == hostm_group_open) {
    items[0].value.obj = &group;
    calls.push_back("group open");
  } else if (id == hostm_title_set) {
    calls.push_back("title");
  } else if (id == hostm_note) {
    calls.push_back("note");
  } else {
    calls.push_back("sync");
  }
  return 0;
}
HostMethodBlock manager_block{&manager_handler, {}, 0, {}};
HostMethod sync_method{nullptr, reinterpret_cast<void*>(intptr_t{hostm_mgr_sync}), &manager_block, hostm_mgr_sync, {}};
HostMethod note_method{&sync_method, reinterpret_cast<void*>(intptr_t{hostm_note}), &manager_block, hostm_note, {}};
HostMethod title_method{&note_method, reinterpret_cast<void*>(intptr_t{hostm_title_set}), &manager_block,
                        hostm_title_set, {}};
HostMethod open_method{&title_method, reinterpret_cast<void*>(intptr_t{hostm_group_open}), &manager_block,
                       hostm_group_open, {}};
HostMethod* manager_buckets[1] = {&open_method};
HostClass manager_class = [] {
  HostClass c{};
  c.buckets = manager_buckets;
  return c;
}();
HostObject manager{&manager_class};

}  // namespace

// The five estimation services the driver calls.
int32_t est_ml_estimate(ProcContext*) {
  calls.push_back("estimate");
  return estimate_result;
}
void est_print_fit_summary(ProcContext*, int32_t) { calls.push_back("summary"); }
int32_t est_results_and_tests(ProcContext*) {
  calls.push_back("results");
  return results_result;
}
void est_release_problem(ProcContext*, int32_t flag) { calls.push_back("release " + std::to_string(flag)); }
void est_outest_write(ProcContext*, const StmtRecord*) { calls.push_back("outest"); }

namespace {

using Calls = std::vector<std::string>;

class RunDriverTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    calls.clear();
    estimate_result = 0;
    results_result = 0;
  }
  // Runs the cases with the fake manager; returns the step's log in log.
  std::vector<int32_t> walk(const std::vector<ModelCase>& cases, int32_t groups, bool print_manager = true) {
    std::vector<int32_t> statuses;
    run_walk(cases, groups, [&](ProcContext* ctx, const StmtRecord* model, int32_t, int32_t) {
      ctx->manager = print_manager ? &manager : nullptr;
      mdl_run_model(ctx, model);
      statuses.push_back(ctx->status);
      // The OUTPUT writer is not run: the file stays open, as after a model
      // whose failure stops the walk before it.
      most_open_predictions = std::max(most_open_predictions, static_cast<int32_t>(utility_files().open_files()));
    });
    return statuses;
  }
};

TEST_F(RunDriverTest, SuccessOrder) {
  ModelCase c;
  c.outest = true;
  EXPECT_EQ(walk({c}, 1), (std::vector<int32_t>{0}));
  EXPECT_EQ(calls, (Calls{"sync", "group open", "title", "estimate", "summary", "results", "group close", "outest"}));
}

TEST_F(RunDriverTest, EstimationFailure) {
  estimate_result = 1012;
  ModelCase c;
  c.outest = true;
  EXPECT_EQ(walk({c}, 1), (std::vector<int32_t>{1012}));
  EXPECT_EQ(calls, (Calls{"sync", "group open", "title", "estimate", "note", "release 0", "group close"}));
  EXPECT_TRUE(logged("[688/1107] The conditional logit model could not be estimated.")) << log;
}

// A results failure closes the group, writes no OUTEST= row and is not
// reported as success.
TEST_F(RunDriverTest, ResultsFailure) {
  results_result = 1;
  ModelCase c;
  c.outest = true;
  EXPECT_EQ(walk({c}, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(calls, (Calls{"sync", "group open", "title", "estimate", "summary", "results", "group close"}));
  EXPECT_TRUE(logged("[688/1130]")) << log;
}

// NOPRINT: nothing goes to the manager; the failure is still logged.
TEST_F(RunDriverTest, NoprintFailure) {
  estimate_result = 1012;
  ModelCase c;
  c.type = 2;
  c.slots[42] = 1;  // GAUSSMAXIT=1: the 40-point rule does not converge
  c.bits = {5};
  EXPECT_EQ(walk({c}, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(calls, (Calls{"release 0"}));
  EXPECT_TRUE(logged("[688/1114]")) << log;
}

// A model followed by an OUTPUT that fails in every BY group never leaves
// two prediction files open.
TEST_F(RunDriverTest, NeverTwoPredictionFiles) {
  estimate_result = 1012;
  most_open_predictions = 0;
  ModelCase c;
  c.output_follows = true;
  c.bits = {10};  // NOCHECKVAR with declared alternatives: no pass file is open
  EXPECT_EQ(walk({c}, 3), (std::vector<int32_t>{1012, 1012, 1012}));
  EXPECT_EQ(most_open_predictions, 1);
}

// The prediction file cannot be opened: host status printed, 1020, and
// nothing estimated.
TEST_F(RunDriverTest, PredictionFileOpenFails) {
  hs.settings().fails = {{"host_utility_open", 1}};
  ModelCase c;
  c.output_follows = true;
  c.bits = {10};  // NOCHECKVAR: the prediction file is the first utility file
  EXPECT_EQ(walk({c}, 1), (std::vector<int32_t>{1020}));
  EXPECT_EQ(calls, (Calls{"sync"}));
}

}  // namespace
