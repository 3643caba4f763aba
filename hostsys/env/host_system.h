// The one host object of a run. The module keeps the HostEnv pointer from
// mcn_main on, so per-step fields are updated in place, never reallocated.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "abi/host_env.h"

// Vector numbers the host serves.
inline constexpr std::array<int, 14> kHostVectors = {0, 1, 4, 11, 39, 40, 48, 49, 164, 206, 212, 329, 335, 481};
// Every vector holds this many entry slots.
inline constexpr int kHostVectorSlots = 512;

class HostSystem {
 public:
  HostSystem();
  HostSystem(const HostSystem&) = delete;
  HostSystem& operator=(const HostSystem&) = delete;

  HostEnv* env() { return &env_; }
  const uint8_t* vector_used() const { return used_.data(); }
  void clear_vector_used();

  // State of the current step.
  bool step_ended() const { return step_ended_; }
  int32_t step_code() const { return step_code_; }
  void begin_step();
  void record_step_end(int32_t code);

  // Table slot of entry K of vector V, for tests that install recorders.
  void*& entry_slot(int v, int k);

 private:
  HostEnv env_{};
  std::vector<void*> vector_ptrs_;                  // indexed by V
  std::vector<std::vector<void*>> vector_entries_;  // one table per served vector
  std::array<uint8_t, kHostVectorCount> used_{};
  uint32_t cpu_features_ = 0;
  HostCpuInfo cpu_info_{};
  HostTask task_{};
  bool step_ended_ = false;
  int32_t step_code_ = 0;
};

// The run's host; created by the step runner.
HostSystem& host_system();

// Fills the vector table from abi/host_entries.def (vector_table.cpp).
void host_install_entries(HostSystem& hs);
