// The Wald, likelihood-ratio and Lagrange-multiplier statistics of the TEST
// statements after the main fit, with their chi-square p-values, into the
// TEST records. Computed whether or not anything is printed.
#include <cmath>
#include <cstring>

#include "abi/missing.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_test_work.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "msg_names.h"
#include "num/num_kernels.h"
#include "num/num_normal.h"
#include "num/num_sweep.h"
#include "proc/restrict/restrict_state.h"

namespace {

// The arrays every test of the pass shares; R has room for the longest test.
struct TestWork {
  int32_t n;
  double* r_matrix;  // K rows of n
  double* r_side;    // K
  double* d;         // K
  double* q;         // packed K x K
  double* b;         // n: the estimates
  char* status;      // n + 2
  double* sweep;     // 2n: the sweep's work
  double* vector;    // n
};

// A statistic that is a number: below 0 it cannot be formed, else it gets
// its p-value when finite. A NaN keeps its value and gets none.
void finish(double& stat, double& p, int32_t df) {
  if (std::isnan(stat)) return;
  if (stat < 0) {
    stat = missing_value();
    return;
  }
  if (std::isfinite(stat)) p = num_chisq_upper(stat, df);
}

// R b = r from the test's equation chain, one row per equation.
void restriction_rows(const TestWork& w, RestrictEquation* test, int32_t rows, const RestrictState* rs) {
  std::memset(w.r_matrix, 0, sizeof(double) * static_cast<size_t>(rows) * static_cast<size_t>(w.n));
  std::memset(w.r_side, 0, sizeof(double) * static_cast<size_t>(rows));
  int32_t j = 0;
  for (const RestrictEquation* e = test; e != nullptr && j < test->restriction_count; e = e->next, ++j)
    proc_constraint_row_add(w.r_matrix + static_cast<int64_t>(j) * w.n, &w.r_side[j], e, rs);
}

// LM = λ'(R V_r R')λ. V_r is the generalised inverse of the matrix of the
// restricted fit, except under QML, where that matrix already is the robust
// covariance and is used as it stands.
void lagrange_multiplier(ProcContext* ctx, const TestWork& w, RestrictEquation* test, int32_t t) {
  const int32_t n = w.n;
  const int32_t k = test->restriction_count;
  if (test->failed || test->multipliers == nullptr || test->restricted_cov == nullptr) {
    test->lm_stat = missing_value();
    return;
  }
  if (ctx->mopts->covest != COVEST_QML) {
    std::memset(w.status, '0', static_cast<size_t>(n));
    const int32_t rank = num_sweep_ginv(test->restricted_cov, n, n, w.status, ctx->singular, w.sweep);
    if (rank < n) {
      host_msg_issue(msg::restricted_matrix_singular, t);
      return;
    }
  }
  num_packed_quadform(test->restricted_cov, n, w.r_matrix, k, w.q, w.vector, 0);
  double lm = 0.0;
  num_packed_quadform(w.q, k, test->multipliers, 1, &lm, w.vector, 0);
  test->lm_stat = lm;
  finish(test->lm_stat, test->lm_p, k);
}

// W = (Rb - r)'(R V R')^- (Rb - r) with V the covariance of the estimates.
void wald(ProcContext* ctx, const TestWork& w, RestrictEquation* test, bool have_cov) {
  const int32_t n = w.n;
  const int32_t k = test->restriction_count;
  test->wald_stat = missing_value();
  if (test->failed || !have_cov) return;
  num_packed_quadform(ctx->test_cov, n, w.r_matrix, k, w.q, w.vector, 0);
  if (num_ginv_rank_deficient(w.q, k, ctx->by_pool) != 0) {
    host_msg_issue(msg::wald_singular);
    return;
  }
  num_matmul(w.d, w.r_matrix, w.b, k, n, 1);
  for (int32_t j = 0; j < k; ++j) w.d[j] -= w.r_side[j];
  double stat = 0.0;
  num_packed_quadform(w.q, k, w.d, 1, &stat, w.vector, 0);
  test->wald_stat = stat;
  finish(test->wald_stat, test->wald_p, k);
}

// LR = 2 logL - 2 logL_restricted.
void likelihood_ratio(const ProcContext* ctx, RestrictEquation* test) {
  const double restricted = test->lr_stat;
  const double l = ctx->mstate->loglik;
  if (!std::isfinite(restricted) || !std::isfinite(l)) {
    test->lr_stat = missing_value();
    return;
  }
  test->lr_stat = 2.0 * l - restricted;
  finish(test->lr_stat, test->lr_p, test->restriction_count);
}

}  // namespace

void est_compute_tests(ProcContext* ctx) {
  RestrictState* rs = ctx->restrict;
  if (rs == nullptr || rs->rows_failed != 0 || rs->tests == nullptr || rs->test_count <= 0) return;
  const ModelState* ms = ctx->mstate;
  const NloBridge* bridge = ctx->run->bridge;
  const int32_t n = ctx->test_n;

  const bool have_cov = ms->cov_request_failed == 0;
  if (have_cov) {
    ctx->test_cov = est_test_doubles(ctx, est_packed_count(n));
    const NloMatrix* m = bridge->results->matrix;
    const int64_t count = m->count < est_packed_count(n) ? m->count : est_packed_count(n);
    if (count > 0) std::memcpy(ctx->test_cov, m->packed, sizeof(double) * static_cast<size_t>(count));
  }

  int32_t longest = 0;
  for (int32_t t = 0; t < rs->test_count; ++t) longest = rt_max_int(longest, rs->tests[t].restriction_count);
  TestWork w{};
  w.n = n;
  w.r_matrix = est_test_doubles(ctx, static_cast<int64_t>(longest) * n);
  w.r_side = est_test_doubles(ctx, longest);
  w.d = est_test_doubles(ctx, longest);
  w.q = est_test_doubles(ctx, est_packed_count(longest));
  w.b = est_test_doubles(ctx, n);
  w.status = est_test_chars(ctx, static_cast<int64_t>(n) + 2);
  w.sweep = est_test_doubles(ctx, 2 * static_cast<int64_t>(n));
  w.vector = est_test_doubles(ctx, n > longest ? n : longest);
  if (n > 0) std::memcpy(w.b, ms->params, sizeof(double) * static_cast<size_t>(n));

  for (int32_t t = 0; t < rs->test_count; ++t) {
    RestrictEquation* test = &rs->tests[t];
    test->wald_p = test->lr_p = test->lm_p = missing_value();
    if (test->test_kinds & (kTestWald | kTestLm)) restriction_rows(w, test, longest, rs);
    if (test->test_kinds & kTestLm) lagrange_multiplier(ctx, w, test, t);
    if (test->test_kinds & kTestWald) wald(ctx, w, test, have_cov);
    if (test->test_kinds & kTestLr) likelihood_ratio(ctx, test);
  }
}
