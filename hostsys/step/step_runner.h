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
  bool logged_error = false;  // an ERROR line was logged during the step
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

// 2 when a step logged an ERROR or ended with a code outside 0 to 4 (a
// negative code is a host status), else 1 when a step ended with a code
// from 1 to 4, else 0: a WARNING alone leaves 0.
int exit_status_for(const std::vector<StepResult>& results);
