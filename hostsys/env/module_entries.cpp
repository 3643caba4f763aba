// Entries for modules and call descriptors: host_module_load and
// host_module_entry over the registry, host_calldesc_make and _free.
#include <list>
#include <map>

#include "env/calldesc.h"
#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "env/module_registry.h"
#include "msg/messages.h"

namespace {

// Maps module names to entry functions, and tracks in the current step the modules loaded and the
// call descriptors made. A name is registered first; host_module_load then yields a record for it,
// and host_module_entry turns that record into the function pointer. Descriptors live in the
// step's map from host_calldesc_make until host_calldesc_free or the release of the step.
std::map<std::string, RegisteredModule>& registry() {
  static std::map<std::string, RegisteredModule> r;
  return r;
}

}  // namespace

void host_register_module(const std::string& name, void* entry, HostStepEndHook hook) {
  registry()[name] = RegisteredModule{name, entry, hook};
}

// Map nodes do not move, so the pointer stays valid as names are added, and registering the same
// name again changes the record in place.
const RegisteredModule* host_find_module(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : &it->second;
}

void* host_calldesc_function(HostCallDesc* desc) {
  auto& d = host_system().step().descriptors;
  auto it = d.find(desc);
  // The line after relies on host_misuse not returning, since it reads through the iterator.
  if (it == d.end()) host_misuse(9015, {address_text(desc)});
  return it->second->function;
}

namespace host_impl {

// The load arguments 3, 1, 0, 1 are ours to ignore.
int32_t host_module_load(HostModule** slot, const char* name, int32_t, int32_t, int32_t, int32_t) {
  HostSystem& hs = host_system();
  if (slot == nullptr) return 1;
  *slot = nullptr;
  if (HOST_FAIL_POINT(host_module_load) || name == nullptr) return 1;
  const RegisteredModule* reg = host_find_module(name);
  if (reg == nullptr) return 1;
  StepState& s = hs.step();
  // A second load in the same step returns the record already made, so a registered module has one
  // record per step.
  for (LoadedModule& m : s.modules)
    if (m.registered == reg) {
      *slot = &m.record;
      return 0;
    }
  HostEnv* env = hs.env();
  s.modules.push_back(LoadedModule{{env, env->vector_table, env->vector_used, reg->name.c_str()}, reg});
  *slot = &s.modules.back().record;
  return 0;
}

int32_t host_module_entry(HostModule* module, void** entry_slot) {
  if (entry_slot == nullptr) return 1;
  *entry_slot = nullptr;
  if (HOST_FAIL_POINT(host_module_entry)) return 1;
  // The handle is only compared by address, never read through, so a pointer from elsewhere simply
  // gives 1.
  for (LoadedModule& m : host_system().step().modules)
    if (&m.record == module) {
      *entry_slot = m.registered->entry;
      return *entry_slot != nullptr ? 0 : 1;
    }
  return 1;
}

int32_t host_calldesc_make(void* function, HostCallDesc** slot, void* task_handle, void* module_ref) {
  HostSystem& hs = host_system();
  if (slot == nullptr) return 1;
  *slot = nullptr;
  if (HOST_FAIL_POINT(host_calldesc_make)) return 1;
  if (function == nullptr || task_handle != hs.step().task_handle() || module_ref != hs.module_reference()) return 1;
  auto rec = std::make_unique<HostCallDescRec>(HostCallDescRec{function});
  *slot = reinterpret_cast<HostCallDesc*>(rec.get());
  // The record's address is both map key and handle. std::move only passes a reference here, so
  // rec.get() is valid whichever argument is evaluated first.
  hs.step().descriptors.emplace(rec.get(), std::move(rec));
  return 0;
}

void host_calldesc_free(HostCallDesc* desc) {
  auto& d = host_system().step().descriptors;
  auto it = d.find(desc);
  if (it == d.end()) host_misuse(9014, {address_text(desc)});
  d.erase(it);
}

}  // namespace host_impl
