// The optimisation bridge of the step and the option blocks of MODEL
// statements with an NLOPTIONS statement of their own.
#include <cstring>

#include "abi/host_types.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_vectors.h"
#include "host/rt_log_text.h"
#include "msg_names.h"
#include "proc/setup/setup_internal.h"
#include "proc/setup/setup_models.h"

static_assert(sizeof(NloOptions) == 768);

namespace {

constexpr int32_t kDebugPrintOption = 2;

}  // namespace

int32_t proc_bridge_load(ProcContext* ctx) {
  RunState* run = ctx->run;
  HostAllocator* allocator = host_env->proc_allocator;
  run->bridge = static_cast<NloBridge*>(proc_alloc_or_end(allocator, sizeof(NloBridge), kHostAllocZeroed));
  HostModule* module = nullptr;
  void* entry = nullptr;
  int32_t word = 0;
  bool loaded = host_module_load(&module, "zyrnlobr", 3, 1, 0, 1) == 0 && module;
  run->bridge->module = module;
  loaded = loaded && host_module_entry(module, &entry) == 0 && entry;
  loaded = loaded && reinterpret_cast<NloEntry>(entry)(run->bridge, &word) == 0 && run->bridge->options;
  if (!loaded) {
    rt_log_error(msg::bridge_not_loaded, int32_t{8}, "zyrnlobr");
    return 1;
  }
  run->nlo_defaults = static_cast<NloOptions*>(proc_alloc_or_end(allocator, sizeof(NloOptions), kHostAllocZeroed));
  std::memcpy(run->nlo_defaults, run->bridge->options, sizeof(NloOptions));
  run->bridge->options->maximize = 0;
  return 0;
}

// The model's block starts from the bridge's defaults, so that only what
// its NLOPTIONS statement gives differs; the bridge's current block then
// holds it for the models after it that have none.
int32_t proc_model_nloptions(ProcContext* ctx, ModelChainEntry* entry, const StmtRecord* nloptions) {
  if (entry->nlo_options) return 1;
  RunState* run = ctx->run;
  NloBridge* bridge = run->bridge;
  auto* block = static_cast<NloOptions*>(proc_alloc_or_end(host_env->proc_allocator, sizeof(NloOptions), kHostAllocZeroed));
  std::memcpy(block, run->nlo_defaults, sizeof(NloOptions));
  entry->nlo_options = block;
  int32_t rc = bridge->ops->bridge_apply_options(bridge, block, nloptions);
  std::memcpy(bridge->options, block, sizeof(NloOptions));
  if (bridge->options->block_kind == 2 || rc != 0) {
    host_msg_issue(msg::nloptions_after_model, run->model_count + 1);
    return 1;
  }
  if (ctx->mopts->debug) {
    bridge->options->print_option = kDebugPrintOption;
    block->print_option = kDebugPrintOption;
  }
  entry->had_nloptions = 1;
  return 0;
}
