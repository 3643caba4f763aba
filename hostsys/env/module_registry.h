// The compiled-in module registry: name -> entry function and an optional
// hook run once at the end of every step in which the module was loaded.
// The program fills it ("zyrqrv" -> mcn_main, the optimiser under its own
// name); nothing is loaded from a path or an environment variable.
#pragma once
#include <string>

using HostStepEndHook = void (*)();

struct RegisteredModule {
  std::string name;
  void* entry;           // the module's entry function, cast back by its user
  HostStepEndHook hook;  // NULL when the module needs none
};

// Registers or replaces NAME (exact, case-sensitive).
void host_register_module(const std::string& name, void* entry, HostStepEndHook hook = nullptr);
const RegisteredModule* host_find_module(const std::string& name);

template <typename Fn>
void host_register_module_fn(const std::string& name, Fn* entry, HostStepEndHook hook = nullptr) {
  host_register_module(name, reinterpret_cast<void*>(entry), hook);
}
