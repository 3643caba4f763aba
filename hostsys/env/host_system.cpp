// The run's HostEnv with its vector table, used bytes, CPU record, case
// table and toolkit, and the per-step state it points into.
#include "env/host_system.h"

#include <chrono>

#include "env/entry_failure.h"
#include "env/fp_events.h"
#include "env/step_codes.h"

namespace {

HxPool* toolkit_named_pool(HxToolkit*, const HxPoolDescriptor*, int64_t, const char* name) {
  return host_system().step().memory.named_pool(name);
}
const HxToolkitOps kToolkitOps = {&toolkit_named_pool};

}  // namespace

StepState::StepState(int n) : number(n) {
  task.first_word = 1;
  task.link = &link;
  link.proc_link = &proc_link;
  task.handle = task_handle();
}

uint32_t host_cpu_feature_word() {
  __builtin_cpu_init();
  return (__builtin_cpu_supports("avx") ? kHostCpuAvx : 0) | (__builtin_cpu_supports("avx512f") ? kHostCpuAvx512 : 0);
}

HostSystem::HostSystem() : vector_ptrs_(kHostVectorCount, nullptr) {
  vector_entries_.resize(kHostVectors.size());
  for (size_t i = 0; i < kHostVectors.size(); ++i) {
    vector_entries_[i].assign(kHostVectorSlots, nullptr);
    vector_ptrs_[kHostVectors[i]] = vector_entries_[i].data();
  }
  cpu_features_ = host_cpu_feature_word();
  cpu_info_.feature_word = &cpu_features_;
  // ASCII letters only: bytes from 0x80 map to themselves, so UTF-8 names
  // come through unchanged.
  for (int b = 0; b < 256; ++b) upcase_[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
  toolkit_.ops = &kToolkitOps;
  env_.vector_table = reinterpret_cast<void* const* const*>(vector_ptrs_.data());
  env_.vector_used = used_.data();
  env_.upcase_table = upcase_.data();
  env_.encoding = &encoding_;
  env_.cpu_info = &cpu_info_;
  env_.task_slot = nullptr;
  env_.toolkit = &toolkit_;
  env_.threaded = 0;
  settings_.mem_kb = default_mem_kb();
  step_ = std::make_unique<StepState>(0);
  install_step();
  host_install_entries(*this);
  host_fp_install();
}

void HostSystem::clear_vector_used() { used_.fill(0); }

void*& HostSystem::entry_slot(int v, int k) {
  auto** table = reinterpret_cast<void**>(vector_ptrs_.at(v));
  return table[k];
}

void HostSystem::install_step() {
  env_.task_holder = &step_->task;
  env_.task_allocator = step_->memory.task_allocator();
  env_.proc_allocator = step_->memory.proc_allocator();
  log_.set_step(step_->number);
}

void HostSystem::begin_step(int number) {
  step_.reset();
  step_ = std::make_unique<StepState>(number);
  install_step();
  step_ended_ = false;
  step_code_ = 0;
  take_entry_failure();  // a failure of the last step names nothing in this one
  host_fp_begin_step();
}

void HostSystem::record_step_end(int32_t code) {
  // A failure in the step's end (an output member that could not be
  // written) outranks the warning the step ended with: the step did not do
  // what it was asked. Otherwise the first nonzero code is the cause.
  if (step_ended_ && step_code_ != 0 && !(step_code_warns(step_code_) && step_code_fails(code))) return;
  step_ended_ = true;
  step_code_ = code;
}

void HostSystem::release_step(int32_t code, bool logged_error) {
  StepState& s = *step_;
  s.memory.release_all();
  s.strings.clear();
  s.descriptors.clear();
  s.modules.clear();
  s.cleanups.clear();
  step_records_.push_back({s.number, code, logged_error, macros_});
}

HostLiveCounts HostSystem::live_counts() const {
  return {step_->memory.live_blocks(), step_->memory.live_pools(), static_cast<int64_t>(step_->descriptors.size()),
          static_cast<int64_t>(step_->strings.size()), static_cast<int64_t>(step_->modules.size())};
}

double HostSystem::now_ms() const {
  if (settings_.clock_ms) return *settings_.clock_ms;
  auto t = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(t).count();
}

HostSystem& host_system() {
  static HostSystem hs;
  return hs;
}

bool host_fail_point(const char* name) {
  HostSystem& hs = host_system();
  for (const FailSpec& f : hs.settings().fails) {
    if (f.name != name) continue;
    int64_t n = ++hs.step().fail_calls[f.name];
    // Several specs may name one entry; each counts the same calls.
    for (const FailSpec& g : hs.settings().fails)
      if (g.name == name && g.nth == n) return true;
    return false;
  }
  return false;
}

void HostSystem::set_multibyte_session(bool on) {
  multibyte_.fill(0);
  multibyte_[0x48] = 1;  // collation byte
  encoding_.multibyte = on ? multibyte_.data() : nullptr;
}
