// Host services reached through the module handle's vector table, the way
// the procedure module's thunks reach them: mark the vector as used, record
// the variable arguments' signature, call the entry.
#include "nlo_host_link.h"

#include "abi/host_objects.h"
#include "abi/host_types.h"
#include "abi/host_varargs.h"

namespace {

// The host's log entry for a literal line (vector 39, entry 89).
constexpr int kLogVector = 39;
constexpr int kLogEntry = 89;
// The host's catalogue message entry (vector 39, entry 70).
constexpr int kMessageEntry = 70;
// The host string made from a counted text (vector 329, entry 18).
constexpr int kStringVector = 329;
constexpr int kStringEntry = 18;

}  // namespace

void nlo_host_log_line(const NloBridge* b, const std::string& line) {
  if (b == nullptr || b->module == nullptr) return;
  const auto* host = static_cast<const HostModule*>(b->module);
  if (host->vector_table == nullptr || host->vector_table[kLogVector] == nullptr) return;
  auto log = reinterpret_cast<void (*)(const char*, ...)>(host->vector_table[kLogVector][kLogEntry]);
  if (log == nullptr) return;
  if (host->vector_used) host->vector_used[kLogVector] = 1;
  host_vararg_signature = "p";
  log("%s", line.c_str());
}

void nlo_host_message(const NloBridge* b, int32_t catalogue, int32_t number, const std::string& text) {
  if (b == nullptr || b->module == nullptr) return;
  const auto* host = static_cast<const HostModule*>(b->module);
  if (host->vector_table == nullptr || host->vector_table[kLogVector] == nullptr) return;
  auto issue = reinterpret_cast<void (*)(int32_t, int32_t, ...)>(host->vector_table[kLogVector][kMessageEntry]);
  if (issue == nullptr) return;
  if (host->vector_used) host->vector_used[kLogVector] = 1;
  // A counted text: its length, then its characters.
  host_vararg_signature = "ip";
  issue(catalogue, number, static_cast<int32_t>(text.size()), text.c_str());
}

HostString* nlo_host_string(const NloBridge* b, const std::string& text) {
  if (b == nullptr || b->module == nullptr) return nullptr;
  const auto* host = static_cast<const HostModule*>(b->module);
  if (host->vector_table == nullptr || host->vector_table[kStringVector] == nullptr) return nullptr;
  auto make = reinterpret_cast<HostString* (*)(const char*, int32_t)>(host->vector_table[kStringVector][kStringEntry]);
  if (make == nullptr) return nullptr;
  if (host->vector_used) host->vector_used[kStringVector] = 1;
  return make(text.data(), static_cast<int32_t>(text.size()));
}

int32_t nlo_host_send(HostObject* object, int32_t id, int32_t count, HostAttr* items) {
  for (HostClass* c = object->cls; c != nullptr; c = c->parent)
    for (HostMethod* m = c->buckets[id & c->bucket_mask]; m != nullptr; m = m->next)
      if (m->id == id) return m->block->handler(object, m->data, m->block->constant, count, items);
  return host_status_unhandled;
}
