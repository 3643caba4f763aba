// The step runner. host_step_end with a nonzero code throws StepEndSignal;
// this is the only place that catches it. Whatever way a step ends, the
// same end runs: the step-end hooks of the modules loaded in the step (once
// each), the registered clean-ups newest first, then pools, allocators,
// strings and descriptors are freed.
#include "step/step_runner.h"

#include <exception>
#include <string>

#include "env/fp_events.h"
#include "env/host_system.h"
#include "env/module_registry.h"
#include "env/step_codes.h"
#include "msg/messages.h"
#include "step/interrupt.h"
#include "step/step_end.h"
#include "step/step_scope.h"

namespace {

uint64_t next_cleanup_id = 1;

// The step's end line: a note for code 0, a warning for a code from 1 to 4,
// an error for any other code and for a step that logged an ERROR, so
// that a failure never reads as a success or a warning.
constexpr int32_t kMsgStepEndNote = 9000;
constexpr int32_t kMsgStepEndWarning = 9001;
constexpr int32_t kMsgStepEndError = 9002;

int32_t step_end_message(int32_t code, bool logged_error) {
  if (logged_error || step_code_fails(code)) return kMsgStepEndError;
  return code == 0 ? kMsgStepEndNote : kMsgStepEndWarning;
}

// Runs one piece of the step's end; a nonzero step end or an exception in
// it leaves the step's first code in place.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const StepEndSignal& s) {
    host_system().record_step_end(s.code);
  } catch (const std::exception& e) {
    host_message(129, 9004, {std::string(e.what())});
    host_system().record_step_end(1012);
  }
}

void end_step() {
  HostSystem& hs = host_system();
  StepState& s = hs.step();
  for (const LoadedModule& m : s.modules)
    if (m.registered->hook != nullptr) run_guarded(m.registered->hook);
  while (!s.cleanups.empty()) {
    StepCleanup c = std::move(s.cleanups.back());
    s.cleanups.pop_back();
    run_guarded(c.run);
  }
}

}  // namespace

uint64_t step_add_cleanup(std::function<void()> run) {
  uint64_t id = next_cleanup_id++;
  host_system().step().cleanups.push_back({id, std::move(run)});
  return id;
}

void step_remove_cleanup(uint64_t id) {
  auto& c = host_system().step().cleanups;
  for (auto it = c.begin(); it != c.end(); ++it)
    if (it->id == id) {
      c.erase(it);
      return;
    }
}

int32_t run_step_body(const std::function<void()>& body, int step_number) {
  HostSystem& hs = host_system();
  hs.begin_step(step_number);
  host_interrupt_set_step(step_number);
  const int64_t errors_at_start = hs.log().errors();
  try {
    body();
    if (!hs.step_ended()) {
      host_message(129, 9003);
      hs.record_step_end(1012);
    }
  } catch (const StepEndSignal& s) {
    hs.record_step_end(s.code);
  } catch (const std::exception& e) {
    host_message(129, 9004, {std::string(e.what())});
    hs.record_step_end(1012);
  }
  end_step();
  host_fp_step_note();
  int32_t code = hs.step_code();
  const bool logged_error = hs.log().errors() > errors_at_start;
  hs.release_step(code, logged_error);
  host_message(129, step_end_message(code, logged_error), {int32_t{step_number}, code});
  host_interrupt_set_step(0);
  hs.log().set_step(0);
  return code;
}

int32_t run_one_step(ProcEntry entry, int step_number) {
  return run_step_body([entry] { entry(); }, step_number);
}

std::vector<StepResult> run_steps(const std::vector<ScriptStep>& steps) {
  HostSystem& hs = host_system();
  hs.log().set_ids(hs.settings().ids);
  const RegisteredModule* proc = host_find_module("zyrqrv");
  auto load = reinterpret_cast<ModuleLoadEntry>(proc->entry);
  const ModuleImageInfo* image = load(hs.env(), hs.module_reference());
  ProcEntry entry = image->header_list[0]->entry;
  std::vector<StepResult> results;
  // An interrupted run starts no further step.
  for (size_t i = 0; i < steps.size() && host_interrupt_signal() == 0; ++i) {
    const ScriptStep& source = steps[i];
    int32_t code = run_step_body(
        [entry, &source] {
          host_system().step().text = source.text;
          host_system().step().first_line = source.first_line;
          entry();
        },
        static_cast<int>(i + 1));
    results.push_back({code, hs.step_records().back().logged_error});
  }
  return results;
}

int exit_status_for(const std::vector<StepResult>& results) {
  int status = kExitClean;
  for (const StepResult& r : results) {
    if (r.logged_error || step_code_fails(r.code)) return kExitFailed;
    if (r.code != 0) status = kExitWarned;
  }
  return status;
}
