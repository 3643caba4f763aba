// The optimisation module's only way to the host: the module handle that
// host_module_load wrote into the bridge, which carries the host vector
// table. Nothing of the host system is linked.
#pragma once
#include <string>

#include "abi/nlo_bridge.h"

// Writes one literal line to the host's log; nothing without a host link.
void nlo_host_log_line(const NloBridge* b, const std::string& line);
