// The model-kind registry: every built-in row is complete and found by its
// TYPE= value, and a row that lacks a part is refused without disturbing
// the row in place.
#include <gtest/gtest.h>

#include <cstring>

#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "est/est_model_types.h"
#include "msg_names.h"

namespace {

// These stubs give the function pointers of a test row non-null values. The tests below compare
// rows and never call through them, so their bodies do not matter.
int32_t evaluate_nothing(ProcContext*, uint32_t) { return 0; }
double loglik_nothing(ProcContext*) { return 0.0; }
void start_nothing(ProcContext*) {}
int32_t prepare_nothing(ProcContext*) { return 0; }
int32_t size_nothing(ProcContext*) { return 0; }
int32_t lay_out_nothing(const LayoutSource*, ParamTable*) { return 0; }

TEST(ModelKinds, BuiltInRowsFoundByType) {
  struct Case {
    int32_t type;
    const char* group;
    uint8_t probit, hev;
  };
  // Each flag is set in one row alone: hev for MODEL_HEV and probit for MODEL_MNP.
  const Case cases[] = {{MODEL_CL, "ConditionalLogit", 0, 0},
                        {MODEL_HEV, "HeteroExtremeValue", 0, 1},
                        {MODEL_NL, "NestedLogit", 0, 0},
                        {MODEL_MXL, "MixedLogit", 0, 0},
                        {MODEL_MNP, "MultinomialProbit", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const ModelKind* kind = est_model_kind(c.type);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->type, c.type);
    EXPECT_STREQ(kind->group, c.group);
    EXPECT_EQ(kind->probit, c.probit);
    EXPECT_EQ(kind->hev, c.hev);
    EXPECT_NE(kind->dimensions, nullptr);
    EXPECT_NE(kind->layout, nullptr);
    // The registry holds the very row, so a re-registration is a no-op.
    EXPECT_EQ(model_kind_register(kind), 0);
    // The lookup must return the same pointer, not an equal copy, so a registered row has to
    // outlive its place in the registry.
    EXPECT_EQ(model_kind_find(c.type), kind);
  }
  // Types without a row: zero, a negative, 6, the first value past the slots and one far beyond
  // them. The lookup by kind gives null, while est_model_type still returns an object whose
  // evaluate is null, so its result can be read without a null check.
  for (int32_t type : {0, -1, 6, kModelKindSlots, 1 << 20}) {
    EXPECT_EQ(est_model_kind(type), nullptr) << type;
    EXPECT_EQ(est_model_type(type).evaluate, nullptr) << type;
  }
}

TEST(ModelKinds, IncompleteRowRefused) {
  const ModelKind* cl = est_model_kind(MODEL_CL);
  ASSERT_NE(cl, nullptr);
  // A complete row for the slot that the built-in MODEL_CL row holds. If a spoiled copy were
  // accepted it would take that slot, and the lookup after the attempt would show it.
  const ModelKind whole{.type = MODEL_CL,
                        .group = "Other",
                        .title = msg::title_cl_estimates,
                        .failure = msg::cl_not_estimated,
                        .dimensions = size_nothing,
                        .layout = lay_out_nothing,
                        .evaluate = evaluate_nothing,
                        .loglik = loglik_nothing,
                        .defaults = start_nothing};
  struct Case {
    const char* what;
    // Takes away or breaks a single part of the row, so a refusal can be put down to that part.
    void (*spoil)(ModelKind& k);
  };
  const Case cases[] = {
      {"no evaluation", [](ModelKind& k) { k.evaluate = nullptr; }},
      {"no log-likelihood", [](ModelKind& k) { k.loglik = nullptr; }},
      {"no start", [](ModelKind& k) { k.defaults = nullptr; }},
      {"no dimensions", [](ModelKind& k) { k.dimensions = nullptr; }},
      {"no layout", [](ModelKind& k) { k.layout = nullptr; }},
      {"no group", [](ModelKind& k) { k.group = nullptr; }},
      {"empty group", [](ModelKind& k) { k.group = ""; }},
      {"no title", [](ModelKind& k) { k.title = {}; }},
      {"no failure text", [](ModelKind& k) { k.failure = {}; }},
      {"no type", [](ModelKind& k) { k.type = 0; }},
      {"type past the slots", [](ModelKind& k) { k.type = kModelKindSlots; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the damage from adding up. The copy dies at the end of the
    // pass, which is one more reason why the registry must not keep its address.
    ModelKind k = whole;
    c.spoil(k);
    EXPECT_EQ(model_kind_register(&k), kModelKindRefused) << c.what;
    EXPECT_EQ(model_kind_find(MODEL_CL), cl) << c.what;
  }
  EXPECT_EQ(model_kind_register(nullptr), kModelKindRefused);

  // A start by prepare alone is a start; the row replaces the one in place.
  ModelKind prepared = whole;
  // In the "no start" case above, defaults is null and prepare was never set, so the row is
  // refused. Here prepare is set and the same null defaults is accepted.
  prepared.defaults = nullptr;
  prepared.prepare = prepare_nothing;
  ASSERT_EQ(model_kind_register(&prepared), 0);
  EXPECT_EQ(model_kind_find(MODEL_CL), &prepared);
  // Puts the built-in row back. The registry holds the address of the local row, which would
  // dangle once this test returns and mislead later lookups of MODEL_CL.
  ASSERT_EQ(model_kind_register(cl), 0);
  EXPECT_EQ(model_kind_find(MODEL_CL), cl);
}

}  // namespace
