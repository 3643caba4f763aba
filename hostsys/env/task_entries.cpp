// Entries of the step's task: step end, listing settings, task values and
// hooks, settings, the clock and macro variables; and the memory entries
// (pools, realloc, memory available).
#include <cctype>
#include <cstring>

#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "msg/messages.h"
#include "step/step_end.h"

namespace {

// Compares the handle with the current step's own. A mismatch ends in host_misuse, which does not
// return, so code after this call can rely on the handle.
void check_task(const char* service, void* task_handle) {
  if (task_handle != host_system().step().task_handle()) host_misuse(9016, {std::string(service), address_text(task_handle)});
}

}  // namespace

namespace host_impl {

// The code is recorded before the throw, so it is kept however the stack unwinds. Only code 0
// returns to the caller; a warning code such as 4 leaves through StepEndSignal just as a failure
// does.
int32_t host_step_end(int32_t code, int32_t) {
  host_system().record_step_end(code);
  if (code != 0) throw StepEndSignal{code};
  return 0;
}

// With both arguments null the check is skipped and the settings are simply returned. A slot given
// without the matching handle is misuse. The pointer refers to the step's own state, so writes
// through it change the step.
HostListSettings* host_list_settings(void* task_handle, HostListSettings** slot) {
  StepState& s = host_system().step();
  if (task_handle != nullptr || slot != nullptr) {
    check_task("host_list_settings", task_handle);
    if (slot != nullptr) *slot = &s.list_settings;
  }
  return &s.list_settings;
}

uintptr_t host_task_info_a(int32_t) { return 0; }
uintptr_t host_task_info_b(int32_t) { return 0; }
uintptr_t host_task_info_c(int32_t) { return 0; }

// Counts every call but keeps the arguments of the latest one only.
void host_proc_start_hook(int32_t a1, int32_t a2) {
  StepState& s = host_system().step();
  ++s.start_hook_calls;
  s.start_hook_args[0] = a1;
  s.start_hook_args[1] = a2;
}

void host_proc_attach(void* task_handle) {
  check_task("host_proc_attach", task_handle);
  ++host_system().step().attach_calls;
}

// The length is zeroed first, so a null or unknown name reports 0 along with the null result. The
// returned text belongs to the settings map and must not be freed by the caller.
const char* host_option_text(const char* name, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (name == nullptr) return nullptr;
  std::string key(name);
  // Option keys are stored upper-cased, so the lookup needs the same folding. The cast to unsigned
  // char keeps toupper defined for bytes above 127.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto& opts = host_system().settings().options;
  auto it = opts.find(key);
  if (it == opts.end()) return nullptr;
  if (length != nullptr) *length = static_cast<int32_t>(it->second.size());
  return it->second.c_str();
}

int32_t host_dump_wanted(const char* what) {
  return what != nullptr && dump_requested(host_system().settings(), what) ? 1 : 0;
}

double host_time_ms() { return host_system().now_ms(); }

HostMacroScope* host_macro_scope(void* task_handle) {
  check_task("host_macro_scope", task_handle);
  return host_system().step().macro_scope();
}

// The kind word 0x46 and the last argument are ours to ignore.
void host_macro_set(HostMacroScope* scope, const char* name, int32_t length, double value, int32_t, int32_t) {
  HostSystem& hs = host_system();
  if (scope != hs.step().macro_scope()) host_misuse(9017, {address_text(scope)});
  // A negative length means the name ends at its NUL; otherwise exactly that many bytes are taken
  // and no terminator is needed.
  std::string key = length < 0 ? std::string(name) : std::string(name, static_cast<size_t>(length));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  hs.macros()[key] = value;
}

// Pool arguments are ours to ignore.
HostAllocator* host_pool_create(void*, int32_t, int32_t) {
  if (HOST_FAIL_POINT(host_pool_create)) return nullptr;
  return host_system().step().memory.create_pool();
}

void host_pool_destroy(HostAllocator* pool) {
  // destroy_pool refuses a null, unknown or already destroyed pool, and a named pool too; each of
  // these is misuse here.
  if (!host_system().step().memory.destroy_pool(pool)) host_misuse(9012, {address_text(pool)});
}

void* host_mem_realloc(HostAllocator* allocator, void* block, int64_t old_size, int64_t new_size, int32_t flags) {
  // Fails before the book touches anything, so the caller's old block stays live and tracked.
  if (HOST_FAIL_POINT(host_mem_realloc)) return nullptr;
  return host_system().step().memory.realloc(allocator, block, old_size, new_size, flags);
}

void host_mem_available(int32_t* kilobytes, int32_t, double) {
  if (kilobytes != nullptr) *kilobytes = host_system().settings().mem_kb;
}

}  // namespace host_impl
