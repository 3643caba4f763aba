// The edge check of a probit fit: at the estimates, the covariance of the
// utility differences (relative to the last alternative) in its
// correlation form; a smallest eigenvalue below kEdge, or a correlation
// parameter within kEdge of -1 or 1, puts the model at the edge of its
// parameter space, where it is not identified or the draws are too few to
// tell. The log says so, naming the parameters; the estimates and the
// step's code stay as they are.
//
// Also the start's check: a starting point whose covariance does not
// factor has no probability to take the log of, and the user's fix is in
// the covariance parameters, so those are named with their values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_figure.h"
#include "model/mdl_name_list.h"
#include "model/mdl_value_text.h"
#include "msg_names.h"
#include "num/num_svd.h"
#include "sim/sim_mnp.h"

namespace {

constexpr double kEdge = 1e-6;
// Significant digits of the eigenvalue in the message.
constexpr int32_t kEigenvalueDigits = 6;

// The smallest eigenvalue of the differences' correlation form (its
// singular values, the form being positive semi-definite where the fit
// can end); 0 when a difference has no variance.
double smallest_eigenvalue(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const int32_t J = ms->alt_count;
  const int32_t d = J - 1;
  const auto dd = static_cast<int64_t>(d) * d;
  auto* block =
      static_cast<double*>(proc_alloc_or_end(ctx->by_pool, static_cast<int64_t>(sizeof(double)) * (2 * dd + 2 * d), 0));
  double* omega = block;
  double* v = block + dd;
  double* w = v + dd;
  double* work = w + d;
  sim_mnp_std_corr(ctx);
  sim_mnp_diff_cov_full(J, J - 1, ms->std_corr, omega);
  double smallest = NAN;
  bool degenerate = false;
  for (int32_t i = 0; i < d; ++i) degenerate = degenerate || !(omega[int64_t{i} * d + i] > 0.0);
  if (degenerate) {
    smallest = 0.0;
  } else {
    for (int32_t i = 0; i < d; ++i)
      for (int32_t j = 0; j < d; ++j)
        if (i != j) omega[int64_t{i} * d + j] /= std::sqrt(omega[int64_t{i} * d + i] * omega[int64_t{j} * d + j]);
    for (int32_t i = 0; i < d; ++i) omega[int64_t{i} * d + i] = 1.0;
    if (num_svd(d, d, omega, v, w, work) == 0) smallest = *std::min_element(w, w + d);
  }
  rt_free(ctx->by_pool, block);
  return smallest;
}

}  // namespace

void est_probit_edge_check(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  if (est_model_type(ms->eval_model_type).probit == 0 || ms->params == nullptr || ms->param_names == nullptr ||
      ms->std_corr == nullptr || ms->alt_count < 2 || ms->n_std + ms->n_corr == 0)
    return;
  const int32_t first = ms->n_coef;
  const int32_t first_corr = first + ms->n_std;
  const int32_t end = first_corr + ms->n_corr;
  auto* text = static_cast<char*>(proc_alloc_or_end(ctx->by_pool, mdl_name_list_room(end - first), 0));
  int32_t length = 0;
  // A correlation at its limit names itself; a singular form names every
  // parameter of the covariance.
  for (int32_t i = first_corr; i < end; ++i)
    if (std::fabs(ms->params[i]) > 1.0 - kEdge) mdl_name_list_add(ms, i, text, length);
  const double smallest = smallest_eigenvalue(ctx);
  if (length == 0 && smallest < kEdge)
    for (int32_t i = first; i < end; ++i) mdl_name_list_add(ms, i, text, length);
  if (length > 0) host_msg_issue(msg::probit_edge, rt_figure(smallest, kEigenvalueDigits), length, text);
  rt_free(ctx->by_pool, text);
}

bool est_probit_start_singular(ProcContext* ctx, MdlValueText& text) {
  const ModelState* ms = ctx->mstate;
  if (est_model_type(ms->eval_model_type).probit == 0 || ms->params == nullptr || ms->n_std + ms->n_corr == 0 ||
      sim_mnp_cov_factors(ctx))
    return false;
  const ParamTable& t = ms->param_table;
  for (int32_t i = 0; i < t.count; ++i) {
    const ParamEntry& e = t.entries[i];
    if ((e.role != ParamRole::kStd && e.role != ParamRole::kRho) || e.estimate < 0 || e.estimate >= ms->param_count)
      continue;
    // ", NAME = value" as one item, so that a cut never shortens a value.
    char item[2 + kParamNameWidth + 3 + 32];
    int32_t at = 0;
    if (text.length > 0) {
      std::memcpy(item, ", ", 2);
      at = 2;
    }
    const int32_t name_length = std::min<int32_t>(e.name_length, kParamNameWidth);
    std::memcpy(item + at, e.name, static_cast<size_t>(name_length));
    at += name_length;
    std::memcpy(item + at, " = ", 3);
    at += 3;
    const auto r = std::to_chars(item + at, item + sizeof item, ms->params[e.estimate]);
    mdl_value_text_item(text, item, static_cast<int32_t>(r.ptr - item));
  }
  return text.length > 0;
}
