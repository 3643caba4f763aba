// The fakes of the step-driver harness. The three module routines replace
// the library's at link time (each lives in a file of its own there); the
// two host entries are swapped in the host's vector table.
#include "abi/host_types.h"
#include "driver_harness.h"

#include <cstring>
#include <deque>

#include "abi/nlo_bridge.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "env/host_system.h"
#include "env/module_registry.h"
#include "est/est.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "model/mdl_run.h"
#include "model/nest_tree.h"
#include "proc/proc_main.h"
#include "step/step_scope.h"

namespace {

DriverScript script;
DriverRecord record;
ProcContext* current = nullptr;
std::deque<StmtRecord> statements;  // stable addresses
int32_t model_ordinal = 0;
int32_t output_ordinal = 0;

// Utility files are tokens; the harness only needs their addresses.
char scratch_token = 0;
char prediction_token = 0;

using NextGroupFn = int32_t (*)(HostDataSet*);
using FileCloseFn = int32_t (*)(void*, int32_t);
NextGroupFn real_next_group = nullptr;
FileCloseFn real_file_close = nullptr;

std::string number(int64_t n) { return std::to_string(n); }

int32_t fake_next_group(HostDataSet*) {
  if ((current && current->run && current->run->prediction_file) || record.open_predictions > 0)
    ++record.open_at_group_end;
  if (record.by_groups >= script.groups) return 0;
  ++record.by_groups;
  model_ordinal = 0;
  output_ordinal = 0;
  record.calls.push_back("G" + number(record.by_groups));
  return 1;
}

int32_t fake_file_close(void* file, int32_t) {
  if (file == &prediction_token) {
    --record.open_predictions;
    record.calls.push_back("close predictions");
    return script.prediction_close_result;
  }
  if (file == &scratch_token) {
    record.calls.push_back("close scratch");
    return script.scratch_close_result;
  }
  return real_file_close(file, 1);
}

// The fake optimisation module: terminate counts and marks the bridge
// ended; the step-end hook ends a bridge that is still live, as the real
// module's does.
NloBridge* live_bridge = nullptr;

void fake_terminate(NloBridge* b) {
  ++record.terminate_calls;
  record.calls.push_back("terminate");
  if (b == live_bridge) live_bridge = nullptr;
}

const NloBridgeOps fake_ops = {&fake_terminate, nullptr, nullptr, nullptr, nullptr, {}, nullptr};

int32_t fake_bridge_entry(NloBridge* b, int32_t*) {
  b->ops = &fake_ops;
  live_bridge = b;
  return 0;
}

void fake_bridge_hook() {
  if (live_bridge) fake_terminate(live_bridge);
}

void load_fake_bridge(RunState* run) {
  host_register_module_fn("zyrnlobr", &fake_bridge_entry, &fake_bridge_hook);
  HostModule* module = nullptr;
  void* entry = nullptr;
  if (host_module_load(&module, "zyrnlobr", 0, 0, 0, 0) != 0 || host_module_entry(module, &entry) != 0) return;
  run->bridge = static_cast<NloBridge*>(rt_alloc(host_env->proc_allocator, sizeof(NloBridge), kHostAllocZeroed));
  reinterpret_cast<NloEntry>(entry)(run->bridge, nullptr);
}

StmtRecord* make_statement(const std::string& keyword) {
  StmtRecord& r = statements.emplace_back();
  std::memset(&r, 0, sizeof r);
  std::memset(r.keyword, ' ', sizeof r.keyword);
  std::memcpy(r.keyword, keyword.data(), keyword.size());
  return &r;
}

template <typename T>
T* chain_element() {
  return static_cast<T*>(rt_alloc(host_env->proc_allocator, sizeof(T), kHostAllocZeroed));
}

// Position of the cursor's element in its chain, -1 when it is not in it.
template <typename T>
int32_t position(T* head, T* at) {
  int32_t i = 0;
  for (T* e = head; e; e = e->next, ++i)
    if (e == at) return i;
  return -1;
}

}  // namespace

DriverScript& driver_script() { return script; }
DriverRecord& driver_record() { return record; }

void driver_install_host_fakes() {
  HostSystem& hs = host_system();
  record = DriverRecord{};
  statements.clear();
  live_bridge = nullptr;
  current = nullptr;
  real_next_group = reinterpret_cast<NextGroupFn>(hs.entry_slot(212, 4));
  real_file_close = reinterpret_cast<FileCloseFn>(hs.entry_slot(48, 3));
  hs.entry_slot(212, 4) = reinterpret_cast<void*>(&fake_next_group);
  hs.entry_slot(48, 3) = reinterpret_cast<void*>(&fake_file_close);
}

void driver_restore_host_fakes() {
  HostSystem& hs = host_system();
  hs.entry_slot(212, 4) = reinterpret_cast<void*>(real_next_group);
  hs.entry_slot(48, 3) = reinterpret_cast<void*>(real_file_close);
}

// The set-up as proc_main sees it: a statement list beginning at the first
// MODEL, one chain element per MODEL statement, the run state and, when
// scripted, a loaded bridge and an open scratch file.
void proc_parse_and_setup(ProcContext* ctx) {
  current = ctx;
  record.calls.push_back("setup");
  ProcTaskRecord* task = proc_task_record();
  task->root = make_statement("QRV");
  StmtRecord* last = task->root;
  for (const std::string& k : script.statements) {
    last->next = make_statement(k);
    last = last->next;
  }
  ctx->run = static_cast<RunState*>(rt_alloc(host_env->proc_allocator, sizeof(RunState), kHostAllocZeroed));
  RunState* run = ctx->run;
  ModelChainEntry** entry = &run->models;
  NestTree** tree = &run->nest_trees;
  ModelListLink** link = &run->utility_links;
  for (const std::string& k : script.statements) {
    if (k[0] != 'M') continue;
    ModelChainEntry* model = chain_element<ModelChainEntry>();
    *entry = model;
    model->spec_index = -7;  // the driver must reset it before each run
    entry = &model->next;
    *tree = chain_element<NestTree>();
    *link = chain_element<ModelListLink>();
    // As the set-up does: each model entry names its tree and UTILITY lists.
    model->nest = *tree;
    model->utility = *link;
    tree = &(*tree)->next;
    link = &(*link)->next;
    ++run->model_count;
  }
  if (script.bridge) load_fake_bridge(run);
  if (script.scratch_file) run->scratch_file = reinterpret_cast<HostFile*>(&scratch_token);
  ctx->status = script.setup_status;
}

// A model as the per-model driver runs it: the per-model pool renewed with
// the records in it, the prediction file closed before a new one opens.
void mdl_run_model(ProcContext* ctx, const StmtRecord*) {
  RunState* run = ctx->run;
  int32_t k = model_ordinal++;
  FakeModel m;
  auto it = script.models.find({ctx->by_group, k});
  if (it != script.models.end()) m = it->second;
  int32_t cursors = position(run->models, run->model_cur);
  bool aligned = cursors == run->model_index && position(run->nest_trees, run->nest_cur) == cursors &&
                 position(run->utility_links, run->utility_cur) == cursors && run->model_cur->spec_index == 0;
  record.calls.push_back("M" + number(ctx->by_group) + "." + number(k) + " seed=" + number(ctx->seed) +
                         (aligned ? "" : " cursors-misplaced") + (run->output_follows ? " output" : ""));
  ctx->status = 0;
  // The records go with the pool they live in; with no pool to renew
  // (the first MODEL of a group) whatever the context holds stays.
  if (ctx->model_pool) {
    host_pool_destroy(ctx->model_pool);
    ctx->mstate = nullptr;
    ctx->mflags = nullptr;
    ctx->fit = nullptr;
  }
  ctx->model_pool = host_pool_create(nullptr, 1024, 0);
  if (run->prediction_file) proc_prediction_file_close(ctx);
  if (m.makes_state) {
    ctx->mstate = static_cast<ModelState*>(rt_alloc(ctx->model_pool, sizeof(ModelState), kHostAllocZeroed));
    ctx->mstate->random_state = m.rand_state;
  }
  if (run->output_follows && m.opens_predictions) {
    run->prediction_file = reinterpret_cast<HostFile*>(&prediction_token);
    ++record.open_predictions;
  }
  ctx->status = m.status;
}

void est_output_write(ProcContext* ctx, const StmtRecord*) {
  ++ctx->run->output_index;
  record.calls.push_back("O" + number(ctx->by_group) + "." + number(output_ordinal++) +
                         (ctx->run->prediction_file ? " file=open" : " file=closed"));
}
