// Host entries of the object system: the step's root object and the
// procedure's own listing lines.
#include <cstdarg>
#include <string>

#include "abi/host_varargs.h"
#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "msg/messages.h"
#include "obj/obj_status.h"
#include "obj/step_output.h"
#include "step/interrupt.h"

namespace host_impl {

int32_t host_objsys_create(HostObject** slot, void* task_handle) {
  if (slot == nullptr) return kObjNoSlot;
  *slot = nullptr;
  if (task_handle != host_system().step().task_handle()) return kObjForeignTask;
  if (HOST_FAIL_POINT(host_objsys_create)) return kObjRefused;
  *slot = step_objects().root();
  return 0;
}

void host_print_line(const char* format, ...) {
  host_vararg_signature = nullptr;
  host_interrupt_check();
  va_list ap;
  va_start(ap, format);
  std::string line = format != nullptr ? format_va(format, ap) : std::string();
  va_end(ap);
  // The line ends where the listing says; a newline of its own is dropped.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  step_objects().add_line(std::move(line));
}

}  // namespace host_impl
