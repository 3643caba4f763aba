// The bridge wrappers reach exactly the slot they name, in the order the
// caller used, and a request carries its code to the bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/nlo_records.h"
#include "est/est_bridge.h"

namespace {

std::vector<std::string> g_calls;
int32_t g_seen_request = 0;
NloOutput* g_seen_output = nullptr;

void fake_terminate(NloBridge*) { g_calls.push_back("terminate"); }
int32_t fake_run(NloBridge*) {
  g_calls.push_back("run");
  return NLO_STATUS_ITERATION_LIMIT;
}
void fake_reset(NloBridge*) { g_calls.push_back("reset"); }
int32_t fake_apply(NloBridge*, NloOptions*, const StmtRecord*) {
  g_calls.push_back("apply");
  // A nonzero result shows that the wrapper returns the slot's own value rather than a fixed
  // success.
  return 3;
}
int32_t fake_setup(NloBridge*, NloOutput* out) {
  g_calls.push_back("setup");
  // The wrapper is given only the bridge, so this pointer shows that it took the output from the
  // bridge's holder.
  g_seen_output = out;
  return 0;
}
int32_t fake_request(NloBridge* b) {
  g_calls.push_back("request");
  // Read during the call, which proves that the wrapper stores the code in the results before it
  // enters the slot.
  g_seen_request = b->results->request;
  return b->results->request == NLO_REQ_ACTIVE_BOUNDS ? 8 : 0;
}

// Fills the six slots with recording functions and calls each wrapper, the request wrapper twice.
// The two requests expect 0 and 8, so both the code going in and the result coming back must pass
// through unchanged.
TEST(EstBridge, EachWrapperCallsItsSlotAndPassesResultsBack) {
  NloBridgeOps ops{};
  ops.bridge_terminate = fake_terminate;
  ops.bridge_run = fake_run;
  ops.bridge_reset = fake_reset;
  ops.bridge_apply_options = fake_apply;
  ops.bridge_setup = fake_setup;
  ops.bridge_request = fake_request;
  NloOutput out{};
  NloOutputHolder holder{};
  holder.output = &out;
  NloResults results{};
  NloBridge bridge{};
  bridge.ops = &ops;
  bridge.output_holder = &holder;
  bridge.results = &results;
  // The log is a global, so entries from an earlier run in the same process would break the exact
  // comparison at the end.
  g_calls.clear();

  est_bridge_reset(&bridge);
  EXPECT_EQ(est_bridge_apply_options(&bridge, nullptr, nullptr), 3);
  EXPECT_EQ(est_bridge_setup(&bridge), 0);
  EXPECT_EQ(g_seen_output, &out);
  EXPECT_EQ(est_bridge_run(&bridge), NLO_STATUS_ITERATION_LIMIT);
  EXPECT_EQ(est_bridge_request(&bridge, NLO_REQ_COVARIANCE), 0);
  EXPECT_EQ(g_seen_request, NLO_REQ_COVARIANCE);
  EXPECT_EQ(est_bridge_request(&bridge, NLO_REQ_ACTIVE_BOUNDS), 8);
  EXPECT_EQ(results.request, NLO_REQ_ACTIVE_BOUNDS);
  est_bridge_terminate(&bridge);
  // Comparing the whole list also catches a wrapper that calls a second slot or calls its own
  // twice.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset", "apply", "setup", "run", "request", "request", "terminate"}));
}

}  // namespace
