// The step runner. host_step_end with a nonzero code throws StepEndSignal;
// this is the only place that catches it.
#include "step/step_runner.h"

#include <cstdio>
#include <exception>

#include "env/host_system.h"
#include "step/step_end.h"

namespace {

void log_step_end(int step_number, int32_t code) {
  const char* severity = code == 0 ? "NOTE" : (code >= 1 && code <= 4) ? "WARNING" : "ERROR";
  std::fprintf(stderr, "%s: Step %d ended with code %d.\n", severity, step_number, static_cast<int>(code));
}

// The module reference the host hands to mcn_main: any stable host token.
char module_reference_token;

}  // namespace

int32_t run_one_step(ProcEntry entry, int step_number) {
  HostSystem& hs = host_system();
  hs.begin_step();
  int32_t code = 0;
  try {
    entry();
    if (hs.step_ended()) {
      code = hs.step_code();
    } else {
      std::fprintf(stderr, "ERROR: The procedure returned without ending its step.\n");
      code = 1012;
    }
  } catch (const StepEndSignal& s) {
    code = s.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
    code = 1012;
  }
  log_step_end(step_number, code);
  return code;
}

std::vector<StepResult> run_steps(const std::vector<ScriptStep>& steps, ModuleLoadEntry load) {
  HostSystem& hs = host_system();
  const ModuleImageInfo* image = load(hs.env(), &module_reference_token);
  ProcEntry entry = image->header_list[0]->entry;
  std::vector<StepResult> results;
  for (size_t i = 0; i < steps.size(); ++i) {
    results.push_back({run_one_step(entry, static_cast<int>(i + 1))});
  }
  return results;
}

int exit_status_for(const std::vector<int32_t>& codes) {
  int status = 0;
  for (int32_t c : codes) {
    if (c < 0 || c > 4) return 2;
    if (c != 0) status = 1;
  }
  return status;
}
