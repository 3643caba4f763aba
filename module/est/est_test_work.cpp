/*
 * Hands out zeroed work blocks from the BY-group pool, raising counts below one to one so that
 * empty requests still get a block.
 */
#include "est/est_test_work.h"
#include "host/step_codes.h"
#include "msg_names.h"

#include <cstdint>

#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"

char* est_test_chars(ProcContext* ctx, int64_t count) {
  if (count < 1) count = 1;
  if (count > INT32_MAX) {
    // The allocator takes a 32-bit size: report the request as no memory.
    host_msg_issue(msg::no_memory, count);
    host_step_end(kStepNoMemory, 0);
    return nullptr;
  }
  return static_cast<char*>(rt_alloc_zeroed(nullptr, ctx->by_pool, static_cast<int32_t>(count)));
}

double* est_test_doubles(ProcContext* ctx, int64_t count) {
  // The 64-bit product lets 300,000,000 doubles reach the size check as 2,400,000,000 bytes
  // instead of wrapping.
  if (count < 1) count = 1;
  return reinterpret_cast<double*>(est_test_chars(ctx, count * static_cast<int64_t>(sizeof(double))));
}
