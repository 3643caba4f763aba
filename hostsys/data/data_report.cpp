// Data-service messages, step ends and the step's clean-up (data_report.h).
#include "data/data_report.h"

#include <cstring>
#include <memory>

#include "data/ds_object.h"
#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "msg/messages.h"
#include "step/step_end.h"
#include "step/step_scope.h"
#include "util/util_files.h"

void data_report(int32_t number, const std::vector<MsgArg>& args) { host_message(129, number, args); }

void data_report_spill(const std::string& display, const Table& table) {
  for (const SpillFailure& f : table.failures()) {
    const int32_t number = f.op == SpillOp::Create  ? kMsgSpillCreate
                           : f.op == SpillOp::Write ? kMsgSpillWrite
                                                    : kMsgSpillRead;
    data_report(number, {display, table.spill_dir, std::string(std::strerror(f.err))});
  }
}

void data_end_step(int32_t code) {
  host_impl::host_step_end(code, 0);
  throw StepEndSignal{code};  // not reached: host_step_end throws for a nonzero code
}

void data_misuse(const char* entry, const void* handle, const char* what) {
  host_misuse(kMsgServiceMisuse, {std::string("(none)"), std::string(entry) + " was given " + address_text(handle) +
                                                             ", which is no " + what + " of this step"});
}

void data_ensure_step_cleanup() {
  // The token lives in the clean-up; when the step drops its clean-ups
  // (run or not) the next use registers again.
  static std::weak_ptr<int> registered;
  if (!registered.expired()) return;
  auto token = std::make_shared<int>(0);
  registered = token;
  step_add_cleanup([token] {
    utility_files().end_step();
    data_services().end_step(host_system().step_code());
  });
}
