// Runs the steps of a script: loads the procedure module once, then calls
// its procedure entry once per step and reports each step's code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_env.h"
#include "abi/module_records.h"
#include "step/script_split.h"

using ModuleLoadEntry = const ModuleImageInfo* (*)(HostEnv*, void*);

struct StepResult {
  int32_t code;
};

// Runs every step, whatever the earlier ones ended with.
std::vector<StepResult> run_steps(const std::vector<ScriptStep>& steps, ModuleLoadEntry load);

// Runs one step through the procedure entry and returns its code.
int32_t run_one_step(ProcEntry entry, int step_number);

// 0 when every code is 0, 1 when the worst is from 1 to 4, 2 otherwise
// (a negative code is a host status and counts as a failure).
int exit_status_for(const std::vector<int32_t>& codes);
