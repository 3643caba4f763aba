// The one host object of a run: HostEnv with its vector table, the run's
// settings and log, the current step's state, and the run record (log
// entries, step codes, macro variables) that the JSON writer reads. The
// module keeps the HostEnv pointer from mcn_main on, so per-step fields are
// updated in place, never reallocated.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_env.h"
#include "abi/host_types.h"
#include "env/run_settings.h"
#include "msg/log.h"
#include "step/step_state.h"

// Vector numbers the host serves.
inline constexpr std::array<int, 14> kHostVectors = {0, 1, 4, 11, 39, 40, 48, 49, 164, 206, 212, 329, 335, 481};
// Every vector holds this many entry slots.
inline constexpr int kHostVectorSlots = 512;

struct StepRecord {
  int number;
  int32_t code;
  bool logged_error;  // an ERROR line was logged during the step
  std::map<std::string, double> macros;  // the macro variables after the step
};

struct HostLiveCounts {
  int64_t blocks, pools, descriptors, strings, modules;
};

// The CPU feature word this machine gives the module (kHostCpuAvx,
// kHostCpuAvx512), as HostSystem reports it; benchmarks that build their
// records by hand take the same word.
uint32_t host_cpu_feature_word();

class HostSystem {
 public:
  HostSystem();
  HostSystem(const HostSystem&) = delete;
  HostSystem& operator=(const HostSystem&) = delete;

  HostEnv* env() { return &env_; }
  const uint8_t* vector_used() const { return used_.data(); }
  void clear_vector_used();
  // Table slot of entry K of vector V, for tests that install recorders.
  void*& entry_slot(int v, int k);

  HostRunSettings& settings() { return settings_; }
  HostLog& log() { return log_; }

  // The module reference handed to mcn_main; call descriptors must carry it.
  void* module_reference() { return &module_reference_token_; }

  // A fresh step state; the previous one is released first.
  void begin_step(int number = 0);
  StepState& step() { return *step_; }
  bool step_ended() const { return step_ended_; }
  int32_t step_code() const { return step_code_; }
  // host_step_end: the first nonzero code of a step stays, unless it is a
  // warning and a failure follows.
  void record_step_end(int32_t code);
  // Frees what the step still holds and files its record.
  void release_step(int32_t code, bool logged_error);
  HostLiveCounts live_counts() const;

  // Test aid: a multi-byte session whose descriptor asks for the host's
  // collation, so the module's delegating text paths run.
  void set_multibyte_session(bool on);

  std::map<std::string, double>& macros() { return macros_; }
  const std::vector<StepRecord>& step_records() const { return step_records_; }

  // Wall clock in ms, or the fixed --clock-ms.
  double now_ms() const;

 private:
  void install_step();

  HostEnv env_{};
  std::vector<void*> vector_ptrs_;                  // indexed by V
  std::vector<std::vector<void*>> vector_entries_;  // one table per served vector
  std::array<uint8_t, kHostVectorCount> used_{};
  uint32_t cpu_features_ = 0;
  HostCpuInfo cpu_info_{};
  std::array<uint8_t, 256> upcase_{};
  HostEncoding encoding_{};
  std::array<uint8_t, 0x50> multibyte_{};
  HxToolkit toolkit_{};
  char module_reference_token_ = 0;
  HostRunSettings settings_;
  HostLog log_;
  std::unique_ptr<StepState> step_;
  bool step_ended_ = false;
  int32_t step_code_ = 0;
  std::map<std::string, double> macros_;
  std::vector<StepRecord> step_records_;
};

// The run's host.
HostSystem& host_system();

// Fills the vector table from abi/host_entries.def (vector_table.cpp).
void host_install_entries(HostSystem& hs);

// Counts a call of NAME in the current step; true when --fail NAME[:N]
// asks this call to fail. Use HOST_FAIL_POINT(entry) in an entry.
bool host_fail_point(const char* name);

// Calls of the text entries the module delegates to in multi-byte sessions.
struct HostTextCalls {
  int64_t upcase = 0;
  int64_t collate = 0;
};
HostTextCalls& host_text_calls();

namespace host_entry_detail {
consteval bool can_fail(const char* name) {
  auto eq = [](const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
  };
#define HOST_ENTRY(V, K, entry, result, params, flags) \
  if (((flags) & HOST_CAN_FAIL) && eq(name, #entry)) return true;
#include "abi/host_entries.def"
#undef HOST_ENTRY
  return false;
}
}  // namespace host_entry_detail

// True when the injected failure applies to this call of the entry; the
// entry must be flagged HOST_CAN_FAIL in abi/host_entries.def.
#define HOST_FAIL_POINT(entry)                                                      \
  ([] { static_assert(host_entry_detail::can_fail(#entry), #entry " is not flagged HOST_CAN_FAIL"); }(), \
   host_fail_point(#entry))
