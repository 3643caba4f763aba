/*
 * Each function forwards to the entry of the same purpose in the bridge's operation table, passing
 * the bridge itself first; a result, where there is one, goes back to the caller unchanged.
 */
#include "est/est_bridge.h"

#include "abi/nlo_records.h"

void est_bridge_terminate(NloBridge* bridge) { bridge->ops->bridge_terminate(bridge); }

int32_t est_bridge_run(NloBridge* bridge) { return bridge->ops->bridge_run(bridge); }

void est_bridge_reset(NloBridge* bridge) { bridge->ops->bridge_reset(bridge); }

int32_t est_bridge_apply_options(NloBridge* bridge, NloOptions* block, const StmtRecord* nloptions) {
  return bridge->ops->bridge_apply_options(bridge, block, nloptions);
}

int32_t est_bridge_setup(NloBridge* bridge) {
  // The output settings are the bridge's own record in its holder.
  return bridge->ops->bridge_setup(bridge, bridge->output_holder->output);
}

int32_t est_bridge_request(NloBridge* bridge, int32_t code) {
  // The operation takes no code argument, so the code must be stored before the call.
  bridge->results->request = code;
  return bridge->ops->bridge_request(bridge);
}
