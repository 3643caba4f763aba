// Fixture for host-system tests: the run's host with the module loaded,
// default settings, and a helper that runs a body as a whole fresh step and
// keeps its code and its log.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "env/host_system.h"
#include "host/module_globals.h"
#include "step/step_runner.h"

class HostStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostRunSettings& s = hs.settings();
    s.fails.clear();
    s.clock_ms.reset();
    s.options.clear();
    s.mem_kb = default_mem_kb();
    hs.log().set_ids(true);
    mcn_main(hs.env(), hs.module_reference());
    hs.begin_step(1);
  }

  // Runs BODY as step 1; the code comes back, the log lands in log.
  int32_t step(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    int32_t code = run_step_body(body, 1);
    log = testing::internal::GetCapturedStderr();
    return code;
  }

  bool logged(const std::string& fragment) const { return log.find(fragment) != std::string::npos; }

  HostSystem& hs = host_system();
  std::string log;
};
