// The optimisation module "zyrnlobr" as its loader sees it: the entry
// function the registry names and the hook run at the end of every step in
// which the module was loaded.
#pragma once
#include <cstdint>

#include "abi/nlo_bridge.h"

// Fills the zero-filled bridge: callbacks, output holder, option block with
// the defaults, results and operations. 0, or nonzero with nothing kept.
int32_t nlo_entry(NloBridge* bridge, int32_t* word);
// Ends every bridge still live.
void nlo_step_end_hook();
// Bridges made by nlo_entry and not yet terminated.
int nlo_live_bridge_count();
