// Fuzzing entry for scripts (see fuzz_entries.h). Procedure actions are
// answered by a stub, so only the host's side of the parse runs: nothing
// is fitted or written, and data sets are only opened for reading.
#include <cstdlib>
#include <string>
#include <string_view>

#include "abi/grammar_descriptor.h"
#include "abi/parse_records.h"
#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "fuzz_entries.h"
#include "host/module_globals.h"
#include "proc/grammar_descriptor.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

int32_t accept_action(ParserRecord*, ParseToken*, ActionRecord*, void*) { return 1; }

bool set_up() {
  HostSystem& hs = host_system();
  mcn_main(hs.env(), hs.module_reference());
  return true;
}

}  // namespace

int fuzz_parse_step(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ScriptSplit split = split_script(text);
  if (!split.ok()) {
    if (!split.steps.empty()) std::abort();  // a failed split hands out no step
    return 0;
  }
  if (split.steps.empty()) std::abort();
  const ScriptStep& first = split.steps.front();
  if (first.first_line < 1) std::abort();
  static ProcTaskRecord task;
  run_step_body(
      [&] {
        HostSystem& h = host_system();
        h.step().text = first.text;
        h.step().first_line = first.first_line;
        task = ProcTaskRecord{};
        task.action_callback = &accept_action;
        host_impl::host_parse_run(proc_grammar_descriptor(), &task, 0, nullptr, 0, 0);
        if (task.parse_errors < 0) std::abort();
        host_impl::host_step_end(0, 0);
      },
      1);
  return 0;
}
