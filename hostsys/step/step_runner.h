// Runs the steps of a script: loads the procedure module "zyrqrv" from the
// registry once, then calls its procedure entry once per step and reports
// each step's code.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abi/host_env.h"
#include "abi/module_records.h"
#include "step/script_split.h"

using ModuleLoadEntry = const ModuleImageInfo* (*)(HostEnv*, void*);

struct StepResult {
  int32_t code;
};

// Runs every step, whatever the earlier ones ended with. "zyrqrv" must be
// registered (env/module_registry.h).
std::vector<StepResult> run_steps(const std::vector<ScriptStep>& steps);

// Runs one step through the procedure entry and returns its code.
int32_t run_one_step(ProcEntry entry, int step_number);

// Runs BODY as a whole step: a fresh task, allocators and record; the step
// ends as a procedure's would (host_step_end, a return without one: 1012,
// an exception: 1012), then the modules' hooks and clean-ups run and the
// step's memory is freed. Tests use it to get a fresh step.
int32_t run_step_body(const std::function<void()>& body, int step_number);

// 0 when every code is 0, 1 when the worst is from 1 to 4, 2 otherwise
// (a negative code is a host status and counts as a failure).
int exit_status_for(const std::vector<int32_t>& codes);
