// The MODEL statement's interpretation through the run driver, with an
// estimation that succeeds without estimating: the errors that
// stop a model, the technique and covariance choice, the seed, and the
// dimensions and names by model type.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "model/mdl_run.h"
#include "model_fixture.h"
#include "gram_symbols.h"

// The interpretation is checked on its own: the estimation it hands over to
// succeeds without estimating, and there are no results to report.
int32_t est_ml_estimate(ProcContext*) { return 0; }
void est_print_fit_summary(ProcContext*, int32_t) {}
int32_t est_results_and_tests(ProcContext*) { return 0; }

namespace {

// Slots and bits of the MODEL statement used below.
using gram_model::kSlotCovest;
using gram_model::kSlotDataScale;
using gram_model::kSlotGaussMaxIt;
using gram_model::kSlotHaltonStart;
using gram_model::kSlotIntegrate;
using gram_model::kSlotIntOrder;
using gram_model::kSlotMaxIter;
using gram_model::kSlotMethod;
using gram_model::kSlotOptMethod;
using gram_model::kSlotSeed;
using gram_model::kSlotType;
using gram_model::kBitItprint;
using gram_model::kBitNocheckvar;
using gram_model::kBitNoprint;
using gram_model::kBitSamescale;
using gram_model::kBitSpscale;

class ModelStatementTest : public ModelTest {
 protected:
  ModelSnapshot run(const ModelCase& c) {
    ModelSnapshot s;
    code = run_case(c, [&](ProcContext* ctx, const StmtRecord* model) {
      mdl_run_model(ctx, model);
      s = snapshot(ctx);
    });
    return s;
  }
  int32_t code = -1;
};

// Models that cannot be estimated as specified: message and code.
TEST_F(ModelStatementTest, SpecificationErrors) {
  struct Case {
    const char* name;
    ModelCase c;
    const char* message;
    int32_t status;
  };
  ModelCase no_type;
  no_type.type = 0;
  ModelCase hev_no_id;
  hev_no_id.type = 2;
  hev_no_id.id = false;
  ModelCase cl_no_alts;
  cl_no_alts.choice = false;
  ModelCase cl_no_id;
  cl_no_id.id = false;
  ModelCase nl_nchoice;
  nl_nchoice.type = 3;
  nl_nchoice.choice = false;
  nl_nchoice.nchoice = 3;
  ModelCase nl_one_choice;
  nl_one_choice.type = 3;
  ModelCase cl_utility;
  cl_utility.utility = true;
  ModelCase big_seed;
  big_seed.slots[kSlotSeed] = 2147483647;
  const std::vector<Case> cases = {
      {"no TYPE=", no_type, "[688/5002]", 108},
      {"HEV without ID", hev_no_id, "[688/497]", 108},
      {"CL without CHOICE= or NCHOICE=", cl_no_alts, "[688/517]", 108},
      {"CL without ID", cl_no_id, "[688/497]", 108},
      {"NL with NCHOICE=", nl_nchoice, "[688/519]", 108},
      {"NL without NEST, one CHOICE= variable", nl_one_choice, "[688/920]", 108},
      {"UTILITY after a CL model", cl_utility, "[688/969]", 108},
      {"SEED=2147483647", big_seed, "[688/377] The value of SEED= must be less than 2147483647.", 3000},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const ModelSnapshot s = run(t.c);
    EXPECT_EQ(s.status, t.status);
    EXPECT_TRUE(logged(t.message)) << log;
  }
}

TEST_F(ModelStatementTest, SmlIsEstimatedAndLabelledAsMl) {
  ModelCase c;
  c.slots[kSlotMethod] = 2;
  const ModelSnapshot s = run(c);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.est_method, 1);
  EXPECT_EQ(s.method, "ML      ");
}

// Technique T, covariance estimator and its bridge kind, and the iteration
// limit by K, model type, OPTMETHOD=, COVEST= and the model's NLOPTIONS.
TEST_F(ModelStatementTest, TechniqueTable) {
  make_data(400);
  struct Case {
    const char* name;
    int32_t type;
    int32_t k;
    int32_t block_technique;
    std::map<int32_t, double> slots;
    int32_t technique, covest, cov_kind, max_iter;
    bool message_40;
  };
  const std::vector<Case> cases = {
      {"CL K=39", 1, 39, 0, {}, 3, 2, 2, 100, false},
      {"CL K=40", 1, 40, 0, {}, 11, 1, 5, 100, false},
      {"CL K=400", 1, 400, 0, {}, 13, 1, 5, 400, false},
      {"HEV K=39 (p=36, J=3)", 2, 36, 0, {}, 11, 1, 5, 100, false},
      {"OPTMETHOD=QUANEW with TECH=NEWRAP", 1, 3, 3, {{kSlotOptMethod, 1}}, 11, 1, 5, 100, false},
      {"OPTMETHOD=TRUREG", 1, 3, 0, {{kSlotOptMethod, 2}}, 2, 2, 2, 100, false},
      {"TECH=LEVMAR, no OPTMETHOD=", 1, 3, 7, {}, 3, 2, 2, 100, true},
      {"refused code with OPTMETHOD=", 1, 3, 8, {{kSlotOptMethod, 3}}, 3, 2, 2, 100, false},
      {"TECH=DBLDOG", 1, 3, 9, {}, 9, 1, 5, 200, false},
      {"COVEST=QML keeps the bridge's kind", 1, 3, 0, {{kSlotCovest, 3}}, 3, 3, 0, 100, false},
      {"MAXITER=7", 1, 3, 0, {{kSlotMaxIter, 7}}, 3, 2, 2, 7, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ModelCase c;
    c.type = t.type;
    c.effects = xs(1, t.k);
    c.block_technique = t.block_technique;
    c.had_nloptions = t.block_technique != 0;
    c.slots = t.slots;
    if (t.type == 2) c.slots[kSlotIntegrate] = 2;
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.status, 0) << log;
    EXPECT_EQ(s.technique, t.technique);
    EXPECT_EQ(s.covest, t.covest);
    EXPECT_EQ(s.cov_kind, t.cov_kind);
    EXPECT_EQ(s.max_iter, t.max_iter);
    EXPECT_EQ(s.block_max_iter, t.max_iter);
    EXPECT_EQ(logged("[688/40]"), t.message_40) << log;
  }
}

// An own block with a finite MAXITER= keeps it when the MODEL gives none.
TEST_F(ModelStatementTest, OwnBlockIterationLimit) {
  ModelCase c;
  c.had_nloptions = true;
  c.block_technique = 3;
  c.block_max_iter = 55;
  EXPECT_EQ(run(c).max_iter, 55);
  c.had_nloptions = false;  // a copied default block: the technique's limit
  EXPECT_EQ(run(c).max_iter, 100);
}

TEST_F(ModelStatementTest, SwitchesAndSmallOptions) {
  ModelCase c;
  c.slots[kSlotHaltonStart] = 1000;
  c.bits = {kBitSamescale, kBitSpscale, kBitItprint, kBitNoprint};
  ModelSnapshot s = run(c);
  EXPECT_EQ(s.halton_start, 500);
  EXPECT_EQ(s.same_scale, 0);
  EXPECT_EQ(s.itprint, 0);
  c.bits = {kBitSamescale, kBitNocheckvar};
  s = run(c);
  EXPECT_EQ(s.same_scale, 1);
  EXPECT_EQ(s.check_variables, 0);
  // DATASCALE=INFNORM scales the data of a type that reads it, not a probit's.
  c = ModelCase{};
  c.slots[kSlotDataScale] = 2;
  EXPECT_EQ(run(c).datascale, 1);
  ModelCase mnp;
  mnp.type = 5;
  mnp.alts = {1, 2, 3, 4};
  mnp.unit_variance = {1, 2};
  mnp.slots[kSlotDataScale] = 2;
  EXPECT_EQ(run(mnp).datascale, 0);
}

TEST_F(ModelStatementTest, SeedInTheFirstAndLaterByGroups) {
  ModelCase c;
  c.slots[kSlotSeed] = 123;
  ModelSnapshot s = run(c);
  EXPECT_EQ(s.seed, 123);
  EXPECT_EQ(s.rand_state, 123);  // a model that draws nothing carries its seed

  hs.settings().clock_ms = 1234567;
  c.slots[kSlotSeed] = -5;
  s = run(c);
  EXPECT_TRUE(logged("[688/376]")) << log;
  EXPECT_EQ(s.seed, 567000001);

  c.by_group = 2;
  c.carried_seed = 77;
  c.slots[kSlotSeed] = 2147483647;  // not looked at after the first group
  s = run(c);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.seed, 77);
}

// Dimensions and names by model type.
TEST_F(ModelStatementTest, DimensionsAndNames) {
  make_data(5, {"price", "time"});
  using Names = std::vector<std::string>;
  {
    ModelCase c;
    c.effects = {"price", "time"};
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.design_dim, 4);
    EXPECT_EQ(s.param_count, 2);
    EXPECT_EQ(s.names, (Names{"Intercept", "price", "time", "y"}));
    EXPECT_EQ(s.labels, (Names{"price", "time"}));
    EXPECT_EQ(s.responses, (Names{"y"}));
    EXPECT_EQ(s.choices, (Names{"alt"}));
  }
  {
    ModelCase c;
    c.effects = xs(1, 3);
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.design_dim, 5);
    EXPECT_EQ(s.param_count, 3);
    EXPECT_EQ(s.ext_dim, 5);
  }
  {
    ModelCase c;
    c.type = 2;
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.labels, (Names{"x1", "x2", "SCALE2", "SCALE3", "y"}));
    c.unit_scale = {2};
    EXPECT_EQ(run(c).labels, (Names{"x1", "x2", "SCALE1", "SCALE3", "y"}));
    c.unit_scale.clear();
    c.alts = {1, 2, 3, 4};
    const ModelSnapshot four = run(c);
    EXPECT_EQ(four.scale_count, 3);
    EXPECT_EQ(four.param_count, 2 + 4);
    EXPECT_EQ(four.ext_dim, four.design_dim + 4);
  }
  {
    ModelCase c;
    c.type = 5;
    c.alts = {1, 2, 3, 4};
    c.unit_variance = {1, 2};
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.free_alts, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(s.pair_u, (std::vector<int32_t>{2, 3, 3}));
    EXPECT_EQ(s.pair_v, (std::vector<int32_t>{0, 0, 2}));
    EXPECT_EQ(s.labels, (Names{"x1", "x2", "STD_3", "STD_4", "RHO_31", "RHO_41", "RHO_43"}));
    c.unit_variance = {1, 9};  // not an alternative of the data
    const ModelSnapshot bad = run(c);
    EXPECT_EQ(bad.status, 108);
    c.unit_variance.clear();  // the last two alternatives
    EXPECT_EQ(run(c).free_alts, (std::vector<int32_t>{0, 1}));
  }
  {
    ModelCase c;
    c.type = 4;
    c.effects = xs(1, 5);
    c.normal = {"x1", "x2"};
    c.lognormal = {"x3"};
    c.normal_ec = {"e1"};
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.param_count, 9);
    EXPECT_EQ(s.coef_kind, (std::vector<int32_t>{1, 1, 3, 0, 0}));
    EXPECT_EQ(s.kind_sizes, (std::vector<int32_t>{2, 2, 0, 1}));
    EXPECT_EQ(s.linear_ec_count, 6);
  }
  {
    ModelCase c;
    c.type = 4;
    c.normal = {"x2"};
    c.normal_ec = {"e1"};
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.names, (Names{"Intercept", "x1", "x2_M", "x2_S", "e1_STD", "y"}));
    EXPECT_EQ(s.labels, (Names{"x1", "x2_M", "x2_S", "e1_STD"}));
  }
  {
    ModelCase c;
    c.choice = false;
    c.nchoice = 3;
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.nchoice_layout, 1);
    EXPECT_EQ(s.choices, (Names{"CHOICE"}));
  }
}

// Names too long for their suffix stop the model with 373.
TEST_F(ModelStatementTest, NamesTooLong) {
  const std::string rc31(31, 'r');
  const std::string rc30(30, 's');
  const std::string ec29(29, 'e');
  const std::string ec28(28, 'f');
  make_data(2, {rc31, rc30, ec29, ec28});
  struct Case {
    const char* name;
    std::string regressor;
    std::string ec;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {"31-character random coefficient", rc31, ec28, 108},
      {"29-character error component", rc30, ec29, 108},
      {"30 and 28 characters fit", rc30, ec28, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ModelCase c;
    c.type = 4;
    c.effects = {"x1", t.regressor};
    c.normal = {t.regressor};
    c.normal_ec = {t.ec};
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.status, t.status);
    EXPECT_EQ(logged("[688/373]"), t.status != 0) << log;
    if (t.status == 0) {
      EXPECT_EQ(s.name_width, 32);
    }
  }
}

// The Gauss–Laguerre settings of a heteroscedastic extreme value model.
TEST_F(ModelStatementTest, LaguerreSettings) {
  struct Case {
    const char* name;
    std::map<int32_t, double> slots;
    int32_t order;
    bool message;
  };
  const std::vector<Case> cases = {
      {"INTORDER=2", {{kSlotIntOrder, 2}}, 2, false},
      {"INTORDER=1", {{kSlotIntOrder, 1}}, 40, true},
      {"INTORDER=46", {{kSlotIntOrder, 46}}, 40, true},
      {"HARDY", {{kSlotIntegrate, 2}}, 0, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ModelCase c;
    c.type = 2;
    c.slots = t.slots;
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.status, 0) << log;
    EXPECT_EQ(s.laguerre_order, t.order);
    EXPECT_EQ(s.nodes_null, t.order == 0);
    EXPECT_EQ(logged("[688/5012]"), t.message);
  }
  ModelCase two;
  two.type = 2;
  two.slots[kSlotIntOrder] = 2;
  const ModelSnapshot s = run(two);
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_NEAR(s.nodes[0], 2 - std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(s.nodes[1], 2 + std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(s.weights[0], (2 + std::sqrt(2.0)) / 4, 1e-14);
  EXPECT_NEAR(s.weights[1], (2 - std::sqrt(2.0)) / 4, 1e-14);

  ModelCase slow;
  slow.type = 2;
  slow.slots[kSlotGaussMaxIt] = 1;
  EXPECT_EQ(run(slow).status, 1);
  EXPECT_TRUE(logged("[688/1114]")) << log;
}

// Every model starts from its own option block, so a model without
// NLOPTIONS gets the technique of its own K in every BY group; and a seed
// is carried from group to group.
TEST_F(ModelStatementTest, ByGroupsKeepTechniqueAndSeed) {
  make_data(400);
  ModelCase small;
  small.effects = xs(1, 3);
  ModelCase large;
  large.effects = xs(1, 400);
  std::vector<int32_t> techniques;
  code = run_walk({small, large}, 2, [&](ProcContext* ctx, const StmtRecord* model, int32_t, int32_t) {
    mdl_run_model(ctx, model);
    techniques.push_back(ctx->mopts->technique);
  });
  EXPECT_EQ(techniques, (std::vector<int32_t>{3, 13, 3, 13}));

  ModelCase seeded;
  seeded.slots[kSlotSeed] = 123;
  std::vector<int32_t> seeds;
  code = run_walk({seeded}, 2, [&](ProcContext* ctx, const StmtRecord* model, int32_t, int32_t) {
    mdl_run_model(ctx, model);
    seeds.push_back(ctx->mstate->seed);
  });
  EXPECT_EQ(seeds, (std::vector<int32_t>{123, 123}));
}

// A design of 23170 regressors would need a 2^31-byte cross-product array
// already in the first pass: refused before anything is allocated, with
// 1016, or 116 with two BY variables.
TEST_F(ModelStatementTest, TwoGigabyteDesign) {
  make_data(23170);
  for (int32_t by : {0, 2}) {
    SCOPED_TRACE(by);
    ModelCase c;
    c.effects = xs(1, 23170);
    c.by_var_count = by;
    const ModelSnapshot s = run(c);
    EXPECT_EQ(s.status, by >= 2 ? 116 : 1016);
    EXPECT_FALSE(logged("[688/2006]")) << log;
  }
}

}  // namespace

// Every allocation of a MODEL statement, refused in turn, ends the model
// as out of memory after 688/2006, for each type's own set-up (a mixed
// logit's coefficient kinds, a probit's covariance layout), never as a
// data error. A refusal the model recovers from makes the model as
// without it, and so does one past the statement's last allocation.
TEST_F(ModelStatementTest, EveryRefusedAllocationIsOutOfMemory) {
  constexpr int64_t kPastTheLast = 200;
  ModelCase cl, hev, mxl, mnp;
  hev.type = 2;
  mxl.type = 4;
  mxl.normal = {"x1"};
  mnp.type = 5;
  mnp.alts = {1, 2, 3, 4};
  mnp.unit_variance = {1, 2};
  const std::pair<const char*, ModelCase> cases[] = {{"CL", cl}, {"HEV", hev}, {"MXL", mxl}, {"MNP", mnp}};
  for (const auto& [name, c] : cases) {
    const ModelSnapshot base = run(c);
    ASSERT_EQ(base.status, 0) << name;
    int32_t refusals = 0;
    for (int64_t refused = 1; refused <= kPastTheLast; ++refused) {
      SCOPED_TRACE(std::string(name) + " allocation " + std::to_string(refused));
      hs.settings().fails = {{"alloc", refused}};
      const ModelSnapshot s = run(c);
      // The fixture's step reports a body that returns as one that did not
      // end its step; the model's own status says how it ended.
      if (code != 1016 && s.status == 0) {
        EXPECT_FALSE(logged("[688/2006]")) << log;
        EXPECT_EQ(s.param_count, base.param_count);
        EXPECT_EQ(s.design_dim, base.design_dim);
        EXPECT_EQ(s.names, base.names);
        EXPECT_EQ(s.labels, base.labels);
        continue;
      }
      ++refusals;
      EXPECT_TRUE(code == 1016 || s.status == 1016) << code << " " << s.status << "\n" << log;
      EXPECT_TRUE(logged("[688/2006]")) << log;
    }
    EXPECT_GT(refusals, 0) << name;
    EXPECT_EQ(run(c).status, 0) << name;  // kPastTheLast is past every allocation
  }
}
