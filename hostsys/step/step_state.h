// Everything the host keeps for one procedure step: the task and its chain,
// the listing settings, memory, host strings, call descriptors, the modules
// loaded in the step and the clean-ups registered for its end. A fresh one
// is made for every step and released whole when the step ends.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_env.h"
#include "abi/host_types.h"
#include "mem/memory_book.h"

struct RegisteredModule;

struct HostStringRec {
  static constexpr uint32_t kTag = 0x52545348;  // "HSTR"
  uint32_t tag = kTag;
  std::string text;
};

struct HostCallDescRec {
  void* function;
};

struct LoadedModule {
  HostModule record;
  const RegisteredModule* registered;
};

struct StepCleanup {
  uint64_t id;
  std::function<void()> run;
};

struct StepState {
  explicit StepState(int number);
  StepState(const StepState&) = delete;
  StepState& operator=(const StepState&) = delete;

  // The task handle host services take (HostTask +0x110).
  void* task_handle() { return &handle_token; }
  HostMacroScope* macro_scope() { return reinterpret_cast<HostMacroScope*>(&scope_token); }

  int number;
  HostTask task{};
  HostTaskLink link{};
  HostTaskProcLink proc_link{};
  char handle_token = 0;
  char scope_token = 0;
  HostListSettings list_settings{};
  MemoryBook memory;
  std::map<const void*, std::unique_ptr<HostStringRec>> strings;
  std::map<const void*, std::unique_ptr<HostCallDescRec>> descriptors;
  std::list<LoadedModule> modules;  // in load order; stable addresses
  std::vector<StepCleanup> cleanups;
  std::map<std::string, int64_t> fail_calls;  // calls so far of each --fail name
  // The step's statements as the script holds them, and the line of their
  // first one; the statement parser reads them.
  std::string text;
  int first_line = 1;
  // Host objects that live exactly as long as the step: the parser's work
  // objects, and the statement records of its parse (a StmtArena).
  std::vector<std::shared_ptr<void>> keep;
  std::shared_ptr<void> statement_arena;

  // What the procedure start told the host (kept for tests).
  int attach_calls = 0;
  int start_hook_calls = 0;
  int32_t start_hook_args[2] = {0, 0};
};
