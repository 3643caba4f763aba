// The run's HostEnv with its vector table, used bytes and CPU record.
#include "env/host_system.h"

HostSystem::HostSystem() : vector_ptrs_(kHostVectorCount, nullptr) {
  vector_entries_.resize(kHostVectors.size());
  for (size_t i = 0; i < kHostVectors.size(); ++i) {
    vector_entries_[i].assign(kHostVectorSlots, nullptr);
    vector_ptrs_[kHostVectors[i]] = vector_entries_[i].data();
  }
  __builtin_cpu_init();
  cpu_features_ = __builtin_cpu_supports("avx") ? kHostCpuAvx : 0;
  cpu_info_.feature_word = &cpu_features_;
  task_.first_word = 1;
  env_.vector_table = reinterpret_cast<void* const* const*>(vector_ptrs_.data());
  env_.vector_used = used_.data();
  env_.task_holder = &task_;
  env_.cpu_info = &cpu_info_;
  env_.toolkit = nullptr;
  env_.threaded = 0;
  host_install_entries(*this);
}

void HostSystem::clear_vector_used() { used_.fill(0); }

void HostSystem::begin_step() {
  step_ended_ = false;
  step_code_ = 0;
}

void HostSystem::record_step_end(int32_t code) {
  step_ended_ = true;
  step_code_ = code;
}

void*& HostSystem::entry_slot(int v, int k) {
  auto** table = reinterpret_cast<void**>(vector_ptrs_.at(v));
  return table[k];
}

HostSystem& host_system() {
  static HostSystem hs;
  return hs;
}
