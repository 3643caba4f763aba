// The OUT= writer over hand-written prediction files: records and
// observations in step, missing values for rows without a record, the
// same predictions for a second OUTPUT, a model that was not fitted, and
// a prediction file that ends too soon.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "abi/missing.h"
#include "abi/parse_records.h"
#include "core/setup_records.h"
#include "data/data_api.h"
#include "est/est.h"
#include "host/host_vectors.h"
#include "lik_harness.h"

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr double kNaN = NAN;

// x, response, ID, alternative: row 2 misses its regressor, row 3 its
// response only.
const std::vector<std::vector<double>> kObs = {
    {1, 1, 1, 1}, {kNaN, 0, 1, 2}, {2, kNaN, 1, 3}, {3, 0, 2, 1}, {4, 1, 2, 2}};

struct Output {
  OptionSlot slots[4]{};
  StmtRecord record{};
  OutputTarget target{};
};

class EstOutputWrite : public LikTest {
 protected:
  // The OUT= definition of an OUTPUT statement as the set-up makes it: P=
  // and XBETA= bound to the value cells, then every input variable.
  void define(LikHarness& h, Output& o, const char* member, bool xbeta) {
    auto* out = data_open("LIB", member, false, kDsOpenCreate);
    ASSERT_NE(out, nullptr);
    o.record.slots = o.slots;
    o.record.slot_count = 4;
    o.slots[1].given = 1;
    o.slots[1].value.handle = out;
    o.slots[2].given = 1;
    o.slots[3].given = xbeta ? 1 : 0;
    HostOutDef* def = nullptr;
    ASSERT_EQ(host_ds_outdef_new(out, 8, 32, &def), 0);
    auto add = [&](const char* name, double* cell) {
      HostVarDef var;
      host_ds_vardef_init(&var);
      var.type = 8;
      var.flag = 1;
      std::memcpy(var.name, name, std::strlen(name));
      var.name_length = static_cast<int16_t>(std::strlen(name));
      ASSERT_EQ(host_ds_outdef_add(def, &var, 0, cell, 0, 0, nullptr), 0);
    };
    add("p", &h.run.value_cells[0]);
    if (xbeta) add("xb", &h.run.value_cells[1]);
    for (int32_t i = 1; i <= 4; ++i) {
      HostVarDesc desc{};
      ASSERT_EQ(host_var_info(h.run.data, i, &desc), 0);
      HostVarDef var;
      host_ds_vardef_init(&var);
      std::memcpy(var.name, desc.name, static_cast<size_t>(desc.name_length));
      var.name_length = desc.name_length;
      var.type = desc.type;
      var.length = desc.length;
      ASSERT_GE(host_ds_outdef_add(def, &var, desc.offset, nullptr, desc.type, 0, h.run.data), 0);
    }
    ASSERT_EQ(host_ds_outdef_end(def), 0);
    o.target.outdef = def;
  }

  void write_records(LikHarness& h, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      PredictionRecord r{0.1 * (i + 1), i + 1.5};
      ASSERT_EQ(host_file_write(h.run.prediction_file, &r, sizeof r), 0);
    }
    h.run.predictions_written = 1;
  }

  int32_t one_output(const std::function<void(LikHarness&, const StmtRecord*)>& body);
  std::vector<double> cells = std::vector<double>(4, 0.0);
};

LikSpec spec() {
  LikSpec s;
  s.k = 1;
  s.obs = kObs;
  s.b = {1.0};
  s.predict = true;
  return s;
}

void attach(LikHarness& h, std::vector<double>& cells, std::vector<OutputTarget>& targets) {
  h.run.value_cells = cells.data();
  h.run.value_cell_count = static_cast<int32_t>(cells.size());
  h.run.out_targets = targets.data();
  h.run.output_index = -1;
}

// One OUTPUT statement with P= and XBETA= over the member "pred", run by
// BODY inside a fresh step; the step's code comes back.
int32_t EstOutputWrite::one_output(const std::function<void(LikHarness&, const StmtRecord*)>& body) {
  return step([&] {
    LikHarness h(spec(), true, dir_ / "lib");
    Output o;
    std::vector<OutputTarget> targets(1);
    attach(h, cells, targets);
    define(h, o, "pred", true);
    targets[0] = o.target;
    body(h, &o.record);
  });
}

TEST_F(EstOutputWrite, RecordsFollowTheUsableRowsAndEveryOutputRereadsThem) {
  int32_t code = step([&] {
    LikHarness h(spec(), true, dir_ / "lib");
    Output first, second;
    std::vector<OutputTarget> targets(2);
    attach(h, cells, targets);
    define(h, first, "pred", true);
    define(h, second, "pred2", false);
    targets[0] = first.target;
    targets[1] = second.target;
    write_records(h, 4);
    est_output_write(&h.ctx, &first.record);
    est_output_write(&h.ctx, &second.record);
    EXPECT_EQ(h.run.output_index, 1);
    EXPECT_NE(h.run.prediction_file, nullptr);  // stays open for a later OUTPUT
    host_step_end(0, 0);
  });
  ASSERT_EQ(code, 0) << log;
  EXPECT_EQ(read_all(dir_ / "lib" / "pred.csv"),
            "p,xb,v1,v2,v3,v4\n0.1,1.5,1,1,1,1\n.,.,.,0,1,2\n0.2,2.5,2,.,1,3\n"
            "0.30000000000000004,3.5,3,0,2,1\n0.4,4.5,4,1,2,2\n");
  EXPECT_EQ(read_all(dir_ / "lib" / "pred2.csv"),
            "p,v1,v2,v3,v4\n0.1,1,1,1,1\n.,.,0,1,2\n0.2,2,.,1,3\n0.30000000000000004,3,0,2,1\n0.4,4,1,2,2\n");
  EXPECT_FALSE(logged("5040")) << log;
}

TEST_F(EstOutputWrite, ObservationsAfterTheRowsReadGetNoRecord) {
  int32_t code = one_output([&](LikHarness& h, const StmtRecord* output) {
    write_records(h, 2);  // rows 1 and 3 only: NOMISS stopped after row 3
    h.ms.group_obs = 3;
    est_output_write(&h.ctx, output);
    host_step_end(0, 0);
  });
  ASSERT_EQ(code, 0) << log;
  EXPECT_EQ(read_all(dir_ / "lib" / "pred.csv"),
            "p,xb,v1,v2,v3,v4\n0.1,1.5,1,1,1,1\n.,.,.,0,1,2\n0.2,2.5,2,.,1,3\n.,.,3,0,2,1\n.,.,4,1,2,2\n");
}

// A model that failed (its status still in the context) or whose final
// evaluation wrote nothing: every row missing, a note, no read.
TEST_F(EstOutputWrite, ModelNotFittedWritesMissingPredictions) {
  for (int32_t status : {0, 1}) {
    int32_t code = one_output([&](LikHarness& h, const StmtRecord* output) {
      if (status != 0) write_records(h, 4);  // records of a fit that then failed
      h.ctx.status = status;
      est_output_write(&h.ctx, output);
      EXPECT_EQ(h.ctx.status, status);
      host_step_end(0, 0);
    });
    ASSERT_EQ(code, 0) << log;
    EXPECT_TRUE(logged("NOTE: [688/5040] OUTPUT statement 1:")) << log;
    EXPECT_EQ(read_all(dir_ / "lib" / "pred.csv"),
              "p,xb,v1,v2,v3,v4\n.,.,1,1,1,1\n.,.,.,0,1,2\n.,.,2,.,1,3\n.,.,3,0,2,1\n.,.,4,1,2,2\n")
        << status;
  }
}

// Fewer records than usable rows: our message, step code 1020, and the
// existing OUT= member is left as it was.
TEST_F(EstOutputWrite, ShortPredictionFileEndsTheStep) {
  std::ofstream(dir_ / "lib" / "pred.csv") << "old\n1\n";
  int32_t code = one_output([&](LikHarness& h, const StmtRecord* output) {
    write_records(h, 3);
    est_output_write(&h.ctx, output);
    ADD_FAILURE() << "the step goes on";
  });
  EXPECT_EQ(code, 1020) << log;
  EXPECT_TRUE(logged("ERROR: [688/5041] OUTPUT statement 1: the prediction file ends before observation 5")) << log;
  EXPECT_EQ(read_all(dir_ / "lib" / "pred.csv"), "old\n1\n");
}

}  // namespace
