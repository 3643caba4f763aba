// The mixed logit's parameters, the one place their order is made: every
// effect in statement order, a fixed one as its coefficient and a random
// one as its location _M and spread _S, then the normal and the uniform
// error components' scales _STD. Under DATASCALE=INFNORM a coefficient,
// location and spread take their column's divisor, but a lognormal
// location takes ln S instead (exp(m + ln S + s d) x / S is exp(m + s d) x)
// and its spread stays; an error component takes the divisor of its own
// column, which follows the effects' ones.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est_layout.h"
#include "est/est_model_types.h"
#include "model/mdl_setup.h"

namespace {

int32_t random_coefficient(LayoutCursor& c, int32_t var, int32_t column, bool lognormal) {
  if (int32_t rc = est_layout_var_suffixed(c, var, "_M", ParamRole::kLocation); rc != 0) return rc;
  c.last->scaling = lognormal ? ParamScaling::kLognormalShift : ParamScaling::kDivisor;
  c.last->divisor = column;
  if (int32_t rc = est_layout_var_suffixed(c, var, "_S", ParamRole::kSpread); rc != 0) return rc;
  c.last->scaling = lognormal ? ParamScaling::kNone : ParamScaling::kDivisor;
  c.last->divisor = lognormal ? -1 : column;
  return 0;
}

int32_t error_components(LayoutCursor& c, const int32_t* vars, int32_t count, int32_t* column) {
  for (int32_t e = 0; e < count; ++e) {
    if (int32_t rc = est_layout_var_suffixed(c, vars[e], "_STD", ParamRole::kErrorComponent); rc != 0) return rc;
    c.last->start = kEstScaleStart;
    c.last->bound = kParamPositive;
    c.last->scaling = ParamScaling::kDivisor;
    c.last->divisor = (*column)++;
  }
  return 0;
}

}  // namespace

int32_t est_layout_mxl(const LayoutSource* source, ParamTable* table) {
  LayoutCursor c{source, table};
  const ModelSpec* s = source->spec;
  for (int32_t i = 0; i < source->regressor_count; ++i) {
    const int32_t var = source->regressors[i];
    const int32_t kind = mdl_mxl_coef_kind(s, var);
    int32_t rc = 0;
    if (kind == COEF_FIXED) {
      rc = est_layout_var(c, var, ParamRole::kCoefficient);
      if (rc == 0) c.last->scaling = ParamScaling::kDivisor, c.last->divisor = i;
    } else {
      rc = random_coefficient(c, var, i, kind == COEF_LOGNORMAL);
    }
    if (rc != 0) return rc;
  }
  int32_t column = source->regressor_count;
  if (int32_t rc = error_components(c, s->normal_ec_vars, s->normal_ec_count, &column); rc != 0) return rc;
  return error_components(c, s->uniform_ec_vars, s->uniform_ec_count, &column);
}

int32_t est_dimensions_mxl(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  const int32_t ec = spec->normal_ec_count + spec->uniform_ec_count;
  const int32_t extra = spec->normal_count + spec->uniform_count + spec->lognormal_count + ec;
  ms->xpx_dim = ms->design_dim + extra;
  ms->param_count = ms->regressor_count + extra;
  ms->linear_ec_count = ms->regressor_count + ec;
  return 0;
}
