// The end of a step's records: what set-up allocated from the procedure
// allocator for the whole step, freed in order with each pointer cleared.
// Readers, output definitions, nest trees, UTILITY lists and the bridge
// record are left to the host, which reclaims the allocator at step end.
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "proc/proc_main.h"

namespace {

template <typename T>
void free_and_clear(HostAllocator* allocator, T*& block) {
  if (block) rt_free(allocator, block);
  block = nullptr;
}

}  // namespace

void proc_terminate(ProcContext* ctx) {
  HostAllocator* allocator = host_env->proc_allocator;
  RunState* run = ctx->run;
  if (run) {
    free_and_clear(allocator, run->outest_vars);
    free_and_clear(allocator, run->value_cells);
    free_and_clear(allocator, run->readers);
    free_and_clear(allocator, run->out_targets);
    free_and_clear(allocator, run->var_copies);
    while (run->models) {
      ModelChainEntry* next = run->models->next;
      rt_free(allocator, run->models);
      run->models = next;
    }
    run->model_cur = nullptr;
  }
  free_and_clear(allocator, ctx->mopts);
  free_and_clear(allocator, ctx->run);
}
