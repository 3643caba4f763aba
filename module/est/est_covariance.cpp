// The matrix of the COVEST kind at the bridge's current point: for OP and
// HESSIAN the matrix whose generalised inverse is the covariance, for QML
// the sandwich covariance itself.
#include <cstring>

#include "abi/nlo_records.h"
#include "est/est.h"
#include "est/est_bridge.h"
#include "est/est_test_work.h"
#include "host/host_vectors.h"
#include "model/model_records.h"
#include "num/num_sandwich.h"
#include "num/num_sweep.h"
#include "proc/proc_context.h"

namespace {

// Copies the smaller of the packed size for order n and the bridge's own count, so neither array
// is overrun; entries of out beyond that keep their old contents.
void copy_matrix(const NloBridge* bridge, double* out, int32_t n) {
  const NloMatrix* m = bridge->results->matrix;
  int64_t count = est_packed_count(n);
  if (m->count < count) count = m->count;
  if (count > 0) std::memcpy(out, m->packed, sizeof(double) * static_cast<size_t>(count));
}

}  // namespace

int32_t est_covariance(ProcContext* ctx, double* out, int32_t n, double* work) {
  NloBridge* bridge = ctx->run->bridge;
  const int32_t kind = ctx->mopts->covest;
  // An unknown kind is turned away before the bridge is asked for anything, leaving out untouched.
  if (kind < COVEST_OP || kind > COVEST_QML) {
    host_print_line("Hessian was not computed.  Covest not defined.");
    return 1;
  }
  // Requested for every kind, so a failing Hessian also ends an OP call.
  int32_t rc = est_bridge_request(bridge, NLO_REQ_HESSIAN);
  if (rc != 0) return rc;
  if (kind == COVEST_HESSIAN) {
    copy_matrix(bridge, out, n);
    return 0;
  }
  if (kind == COVEST_OP) {
    rc = est_nlo_crossproduct(bridge);
    if (rc != 0) return rc;
    copy_matrix(bridge, out, n);
    return 0;
  }
  double* h = est_test_doubles(ctx, est_packed_count(n));
  // The cross-product callback writes into the same bridge matrix, so the Hessian must be copied
  // out before it runs.
  copy_matrix(bridge, h, n);
  // The inverse replaces h in place and becomes the outer factor on both sides of the
  // cross-product in the sandwich.
  rc = num_ginv_rank_deficient(h, n, ctx->by_pool);
  if (rc != 0) return rc;
  rc = est_nlo_crossproduct(bridge);
  if (rc != 0) return rc;
  double* o = est_test_doubles(ctx, est_packed_count(n));
  copy_matrix(bridge, o, n);
  return num_packed_sandwich(n, h, o, out, work);
}
