// Harness of the step driver: link-time fakes of the parse and set-up
// driver, the per-model run driver and the OUTPUT writer, and stand-ins for
// the host's BY-group iterator and file close, so proc_main runs under the
// real step runner over a scripted statement list. Every call lands in one
// sequence of short texts that the tests compare.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What one run of one MODEL statement does.
struct FakeModel {
  int32_t status = 0;
  int32_t rand_state = 0;
  bool makes_state = true;       // false: fails before its ModelState exists
  bool opens_predictions = true; // opens the prediction file when an OUTPUT follows
};

struct DriverScript {
  // Keywords after the procedure statement, in order ("MODEL", "OUTPUT", ...).
  std::vector<std::string> statements;
  int32_t setup_status = 0;
  int32_t groups = 1;
  bool bridge = false;           // set-up loads a fake bridge
  bool scratch_file = false;     // set-up opens a scratch utility file
  int32_t scratch_close_result = 0;
  int32_t prediction_close_result = 0;
  // Per (BY group from 1, MODEL ordinal from 0); missing ones succeed with state 0.
  std::map<std::pair<int32_t, int32_t>, FakeModel> models;
};

struct DriverRecord {
  std::vector<std::string> calls;    // the sequence, e.g. "G1", "M1.0 seed=5 cursor=0", "O1.0 file=open"
  int32_t terminate_calls = 0;       // bridge_terminate of the fake bridge, by anyone
  int32_t open_predictions = 0;      // prediction files open now
  int32_t open_at_group_end = 0;     // prediction files found open when a walk had ended
  int32_t by_groups = 0;
};

// The script of the next step and what it did.
DriverScript& driver_script();
DriverRecord& driver_record();

// Installs the host stand-ins; restore puts the host's entries back.
void driver_install_host_fakes();
void driver_restore_host_fakes();
