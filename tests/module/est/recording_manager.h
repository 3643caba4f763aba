// A fake table-output manager for the estimation's tables: one object
// class answers every message on the manager and on what it creates, and
// records each message as one line of text; a chosen message can fail.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_objects.h"

struct RecordingManager {
  std::vector<std::string> lines;
  // The message id that fails, with this status, on its first sending.
  int32_t fail_id = 0;
  int32_t fail_status = -7;

  HostObject* manager();
  HostObject* group();
  void reset();
};

RecordingManager& recording_manager();
