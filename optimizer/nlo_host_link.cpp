// Host services reached through the module handle's vector table.
#include "nlo_host_link.h"

void nlo_host_log_line(const NloBridge* b, const std::string& line) {
  if (b == nullptr || b->module == nullptr) return;
  (void)line;  // wired to the host's log entry with the host module record
}
