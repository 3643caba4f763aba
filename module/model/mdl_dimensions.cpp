// The sizing half of the MODEL statement's interpretation: the layout of a
// data row, the parameter count K and the other dimensions, and the
// per-model arrays that depend on them (mixed-logit kinds, Gauss–Laguerre
// nodes, probit indexes and the GHK state). The large work arrays are in
// mdl_work_arrays.cpp.
#include <cstring>

#include "abi/host_types.h"
#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "model/mdl_nl_setup.h"
#include "model/mdl_setup.h"
#include "model/mdl_sizing.h"
#include "model/nest_tree.h"
#include "msg_names.h"

namespace {

// Gives null when the run has no variable-list copies or no current model (a negative
// model_index), so callers must test the result before reading it.
const VarListCopy* var_copy(const ProcContext* ctx) {
  const RunState* run = ctx->run;
  if (!run->var_copies || run->model_index < 0) return nullptr;
  return &run->var_copies[run->model_index];
}

// p: the effect count of the model's variable-list copy.
int32_t regressor_count(const ProcContext* ctx) {
  const VarListCopy* copy = var_copy(ctx);
  // Without a copy the count is 0, and the sizing goes on as for a model without regressors.
  return copy ? copy->item_count : 0;
}

// A count of 0 gives false without reading the list, so an option that was not given may leave its
// pointer null.
bool in_list(const int32_t* list, int32_t count, int32_t value) {
  for (int32_t i = 0; i < count; ++i)
    if (list[i] == value) return true;
  return false;
}

// Stores the code in the context as well as returning it, since the other exits of these routines
// return ctx->status and both must agree.
int32_t fail(ProcContext* ctx, int32_t code) {
  ctx->status = code;
  return code;
}

}  // namespace

// The order of the tests settles a variable named in several lists: fixed wins over normal, normal
// over uniform, uniform over lognormal. A variable in none of them is fixed.
int32_t mdl_mxl_coef_kind(const ModelSpec* spec, int32_t var) {
  if (in_list(spec->fixed_vars, spec->fixed_count, var)) return COEF_FIXED;
  if (in_list(spec->normal_vars, spec->normal_count, var)) return COEF_NORMAL;
  if (in_list(spec->uniform_vars, spec->uniform_count, var)) return COEF_UNIFORM;
  if (in_list(spec->lognormal_vars, spec->lognormal_count, var)) return COEF_LOGNORMAL;
  return COEF_FIXED;
}

// Records the length of each kind's list and the kind of each regressor. The two need not agree:
// with five regressors, one listed as fixed, two as normal and two unlisted, the sizes are 1, 2,
// 0, 0 while three entries of the kinds are fixed.
int32_t mdl_mxl_kinds(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  const int32_t p = regressor_count(ctx);
  auto* sizes = static_cast<int32_t*>(mdl_alloc(ctx, 5 * 4, kHostAllocBlockCleared));
  if (!sizes) return ctx->status;  // mdl_alloc left 1016
  ms->mxl_kind_sizes = sizes;
  if (p < 1) {
    std::memset(sizes, 0, 5 * 4);
    return 0;
  }
  sizes[0] = spec->fixed_count;
  sizes[1] = spec->normal_count;
  sizes[2] = spec->uniform_count;
  sizes[3] = spec->lognormal_count;
  auto* kinds = static_cast<int32_t*>(mdl_alloc(ctx, int64_t{p} * 4, kHostAllocBlockCleared));
  if (!kinds) {
    // The first block is released and its pointer cleared together, so the model state keeps no
    // pointer to freed memory.
    rt_free(ctx->model_pool, sizes);
    ms->mxl_kind_sizes = nullptr;
    return ctx->status;
  }
  const int32_t h = spec->response_count;
  // The specification's variables start with the h responses, so regressor i stands at h + i.
  for (int32_t i = 0; i < p; ++i) kinds[i] = mdl_mxl_coef_kind(spec, spec->vars[h + i]);
  ms->draw_codes = kinds;
  return 0;
}

// Must run before mdl_dimensions, which reads the regressor and INITIAL= counts set here. One
// response, three regressors, an ID and one CHOICE= variable without error components give a
// design width of 1 + 1 + 3 = 5 and a row stride of 5 + 1 + 1 = 7.
int32_t mdl_row_layout(ProcContext* ctx, const StmtRecord* model) {
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  RunState* run = ctx->run;
  const int32_t h = spec->response_count;
  const int32_t p = regressor_count(ctx);
  const int32_t ec = spec->normal_ec_count + spec->uniform_ec_count;
  ms->response_count = h;
  ms->regressor_count = p;
  ms->design_dim = 1 + h + p;
  ms->has_id = spec->id_var > 0 ? 1 : 0;
  ms->choice_cols = spec->choice_var_count;
  ms->id_list_count = 0;
  ms->row_stride = ms->design_dim + ms->has_id + ms->choice_cols + ec;
  ms->n_coef = p + 1 - ctx->mflags->noint;
  run->reader = (run->readers && run->model_index >= 0) ? run->readers[run->model_index] : nullptr;

  const double* values = nullptr;
  ms->initial_count = mdl_slot_list(model, kSlotInitial, &values);
  if (ms->initial_count > 0) {
    ms->initial_values = static_cast<double*>(mdl_alloc(ctx, int64_t{ms->initial_count} * 8, kHostAllocWork));
    if (!ms->initial_values) return ctx->status;
    // The copy has to be made before the next list is looked up, because the same pointer then
    // receives the ADDVALUE list.
    std::memcpy(ms->initial_values, values, static_cast<size_t>(ms->initial_count) * 8);
  }
  ms->addvalue_count = mdl_slot_list(model, kSlotAddValue, &values);
  if (ms->addvalue_count > 0) {
    ms->addvalue_values = static_cast<double*>(mdl_alloc(ctx, int64_t{ms->addvalue_count} * 8, kHostAllocWork));
    if (!ms->addvalue_values) return ctx->status;
    std::memcpy(ms->addvalue_values, values, static_cast<size_t>(ms->addvalue_count) * 8);
  }

  // The first pass's cross-products grow with the square of the design
  // width, so they are held to the same limit as the work arrays.
  const int32_t code = mdl_pass_sizes_check(ms->design_dim, run->by_var_count);
  if (code != 0) return fail(ctx, code);
  const int64_t d = ms->design_dim;
  ms->design_rows = static_cast<double*>(mdl_alloc(ctx, (int64_t{ms->row_stride} + 1) * 8, kHostAllocWork));
  // A packed triangle with its diagonal; the next array leaves the diagonal out. A design width of
  // 5 takes 15 and 10 values, and 4 flags.
  ms->pass_crossproducts = static_cast<double*>(mdl_alloc(ctx, d * (d + 1) / 2 * 8, kHostAllocWork));
  ms->pass_offdiag = static_cast<double*>(mdl_alloc(ctx, d * (d - 1) / 2 * 8, kHostAllocWork));
  ms->pass_flags = static_cast<uint8_t*>(mdl_alloc(ctx, d - 1, kHostAllocWork));
  // The four allocations are not tested one by one: a failure is reported through the status that
  // mdl_alloc leaves.
  return ctx->status;
}

int32_t mdl_dimensions(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  // Set before the model kind's own sizing runs; the scaling arrays below read the field again
  // after it.
  ms->linear_ec_count = ms->regressor_count;
  if (ctx->kind->dimensions(ctx) != 0) return ctx->status;
  // The parameters INITIAL= starts: the HEV scale held at 1 takes no value.
  const int32_t started = ctx->kind->hev ? ms->regressor_count + ms->scale_count : ms->param_count;
  // INITIAL= values beyond the parameters are dropped, and parameters
  // beyond the values start at their defaults: say which happened.
  if (ms->initial_count > started)
    host_msg_issue(msg::initial_too_many, ms->initial_count, started);
  else if (ms->initial_count > 0 && ms->initial_count < started)
    host_msg_issue(msg::initial_too_few, ms->initial_count, started);
  if (ctx->mflags->datascale) {
    ms->data_scales = static_cast<double*>(mdl_alloc(ctx, int64_t{ms->linear_ec_count} * 8, kHostAllocWork));
    ms->scale_flags = static_cast<int32_t*>(mdl_alloc(ctx, int64_t{ms->linear_ec_count} * 4, kHostAllocWork));
  }
  return ctx->status;
}

int32_t mdl_laguerre_setup(ProcContext* ctx, const StmtRecord* model) {
  ModelState* ms = ctx->mstate;
  ms->laguerre_max_iter = mdl_slot_int(model, kSlotGaussMaxIt);
  ms->node_count = mdl_slot_int(model, kSlotIntOrder);
  // Any other integration method has no nodes, whatever order was given.
  if (ms->integration_method != INTEGRATE_LAGUERRE) {
    ms->node_count = 0;
    return 0;
  }
  if (ctx->mopts->model_type != MODEL_HEV) return 0;
  // An order outside 2 to 45 is replaced, not refused: 50 issues the message and the run goes on
  // with 40 nodes.
  if (ms->node_count < 2 || ms->node_count > 45) {
    host_msg_issue(msg::intorder_out_of_range, ms->node_count);
    ms->node_count = 40;
  }
  const int32_t n = ms->node_count;
  // One block holds both arrays: with 40 nodes it has 80 values and the weights start at index 40.
  // Only the nodes pointer is the start of the block, and deriv_nodes is another name for it, so
  // neither of the others may be freed.
  auto* block = static_cast<double*>(mdl_alloc(ctx, int64_t{2} * n * 8, kHostAllocWork));
  if (!block) return ctx->status;
  ms->laguerre_nodes = block;
  ms->laguerre_weights = block + n;
  ms->deriv_nodes = ms->laguerre_nodes;
  return 0;
}

// Needs the alternatives, the unit-variance list and the parameter counts settled beforehand; it
// checks the counts of standard deviations and correlations against the alternatives while it
// fills the index arrays.
int32_t mdl_probit_setup(ProcContext* ctx) {
  if (ctx->mopts->model_type != MODEL_MNP) return 0;
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  const int32_t j = ms->alt_count;
  const int32_t* codes = ms->alternatives;
  const int32_t* unit = spec->unit_variance_alts;
  const int32_t v = spec->unit_variance_count;

  if (ms->n_std > 0) {
    ms->std_alt = static_cast<int32_t*>(mdl_alloc(ctx, int64_t{ms->n_std} * 4, kHostAllocZeroed));
    if (!ms->std_alt) return ctx->status;
  }
  int32_t found = 0;
  for (int32_t u = 0; u < j; ++u) {
    if (in_list(unit, v, codes[u])) continue;
    // Positions are stored, not codes: alternatives 1, 2, 3, 4 with unit variances for 3 and 4
    // give 0 and 1. Counting goes on past the array's end without writing, so a disagreement shows
    // in the test after the loop.
    if (found < ms->n_std) ms->std_alt[found] = u;
    ++found;
  }
  if (found != ms->n_std) return fail(ctx, kStepDataError);

  if (ms->n_corr > 0) {
    auto* pairs = static_cast<int32_t*>(mdl_alloc(ctx, int64_t{2} * ms->n_corr * 4, kHostAllocZeroed));
    if (!pairs) return ctx->status;
    ms->corr_row = pairs;
    ms->corr_col = pairs + ms->n_corr;
  }
  // The last unit-variance alternative is the reference of the differences
  // and has no correlations of its own.
  const int32_t last = v > 0 ? unit[v - 1] : 0;
  // Lists each pair below the diagonal once, row by row. With codes 1, 2, 3, 4 and 4 as the
  // reference the pairs are (1,0), (2,0) and (2,1), so n_corr must be 3.
  int32_t pairs = 0;
  for (int32_t u = 0; u < j; ++u) {
    if (codes[u] == last) continue;
    for (int32_t w = 0; w < u; ++w) {
      if (codes[w] == last) continue;
      if (pairs < ms->n_corr) {
        ms->corr_row[pairs] = u;
        ms->corr_col[pairs] = w;
      }
      ++pairs;
    }
  }
  if (pairs != ms->n_corr) return fail(ctx, kStepDataError);

  const int64_t jj = j;
  ms->std_corr = static_cast<double*>(mdl_alloc(ctx, jj * (jj + 1) / 2 * 8, kHostAllocWork));
  auto* g = static_cast<GhkState*>(mdl_alloc(ctx, sizeof(GhkState), kHostAllocZeroed));
  if (!g) return ctx->status;
  ms->ghk_state = g;
  // The differences number one less than the alternatives. Four alternatives with 2 coefficients,
  // 2 standard deviations and 3 correlations give m = 3, big_p = 7, q = 6 and blocks = 6: the
  // matrix itself and one derivative for each of the 5 covariance parameters.
  const int64_t m = jj - 1;
  const int64_t big_p = int64_t{ms->n_coef} + ms->n_std + ms->n_corr;
  const int64_t q = m * (m + 1) / 2;
  const int64_t blocks = 1 + int64_t{ms->n_std} + ms->n_corr;
  g->dim = static_cast<int32_t>(m);
  g->n_coef = ms->n_coef;
  g->n_std = ms->n_std;
  g->n_corr = ms->n_corr;
  g->n_draws = ms->n_draws;
  g->gen_state = ms->seed;
  g->halton_bases = static_cast<int32_t*>(mdl_alloc(ctx, (jj - 2) * 4, kHostAllocZeroed));
  // The offset pointers are formed only from a block that was obtained; after a failure the fields
  // stay zero and the status returned at the end tells the caller. In the example the derivatives
  // start at value 6 of 36.
  if (auto* b = static_cast<double*>(mdl_alloc(ctx, q * blocks * 8, kHostAllocZeroed))) {
    g->chol = b;
    g->chol_grad = b + q;
  }
  if (auto* b = static_cast<double*>(mdl_alloc(ctx, m * m * blocks * 8, kHostAllocZeroed))) {
    g->cov_square = b;
    g->cov_square_grad = b + m * m;
  }
  // Lower limits, upper limits, then m values for each parameter: 3 + 3 + 21 = 27 in the example.
  if (auto* b = static_cast<double*>(mdl_alloc(ctx, m * (big_p + 2) * 8, kHostAllocZeroed))) {
    g->lower = b;
    g->upper = b + m;
    g->upper_grad = b + 2 * m;
  }
  // Four areas in a row, whose offsets must add up to the size requested. In the example, work
  // takes 14 values, prob_grad 7, z 2 and z_grad the remaining 14 of 37.
  if (auto* b = static_cast<double*>(mdl_alloc(ctx, ((jj - 2) * (big_p + 1) + 3 * big_p) * 8, kHostAllocZeroed))) {
    g->work = b;
    g->prob_grad = b + 2 * big_p;
    g->z = b + 3 * big_p;
    g->z_grad = g->z + (jj - 2);
  }
  // Work space for kGhkLanes lanes, 2 * 9 + 14 = 32 values for each in the example.
  g->lane_work = static_cast<double*>(
      mdl_alloc(ctx, kGhkLanes * ((jj - 2) * (big_p + 2) + 2 * big_p) * 8, kHostAllocZeroed));
  return ctx->status;
}
