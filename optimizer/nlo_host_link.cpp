// Host services reached through the module handle's vector table, the way
// the procedure module's thunks reach them: mark the vector as used, record
// the variable arguments' signature, call the entry.
#include "nlo_host_link.h"

#include "abi/host_types.h"
#include "abi/host_varargs.h"

namespace {

// The host's log entry for a literal line (vector 39, entry 89).
constexpr int kLogVector = 39;
constexpr int kLogEntry = 89;

}  // namespace

void nlo_host_log_line(const NloBridge* b, const std::string& line) {
  if (b == nullptr || b->module == nullptr) return;
  const auto* host = static_cast<const HostModule*>(b->module);
  if (host->vector_table == nullptr || host->vector_table[kLogVector] == nullptr) return;
  auto log = reinterpret_cast<void (*)(const char*, ...)>(host->vector_table[kLogVector][kLogEntry]);
  if (log == nullptr) return;
  if (host->vector_used) host->vector_used[kLogVector] = 1;
  host_vararg_signature = "p";
  log("%s", line.c_str());
}
