// The procedure's only way to the optimisation bridge: one thin wrapper per
// operation of the bridge's table, so that every fit follows the same order
// (reset, options, set-up, run, requests, reset) and a fake table can stand
// in for the bridge in tests.
#pragma once
#include <cstdint>

#include "abi/nlo_bridge.h"

struct NloOptions;
struct StmtRecord;

void est_bridge_terminate(NloBridge* bridge);
// The run's status (see the NLO_STATUS_* classes).
int32_t est_bridge_run(NloBridge* bridge);
void est_bridge_reset(NloBridge* bridge);
// 0, or nonzero when the statement's options were refused.
int32_t est_bridge_apply_options(NloBridge* bridge, NloOptions* block, const StmtRecord* nloptions);
// 0, or nonzero when the bridge did not take the problem over.
int32_t est_bridge_setup(NloBridge* bridge);
// Stores the request code in the results record, then performs it: 0 done;
// for the active-set requests 2 (constraints) or 8 (bounds) when none.
int32_t est_bridge_request(NloBridge* bridge, int32_t code);
