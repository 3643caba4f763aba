// Sort glue (see rt_sort.h). The first descriptor slot carries the saved
// first routine until the trampoline takes it; a slot still holding it
// after the sort (the host never called the trampoline) is cleared, not
// released, since it is no descriptor.
#include "host/rt_sort.h"

#include "host/host_vectors.h"

namespace {

SortRequest* request_of(void* part) {
  return reinterpret_cast<SortRequest*>(static_cast<uint8_t*>(part) - kSortPartOffset);
}

bool wrap(void* function, HostCallDesc** slot) {
  *slot = nullptr;
  if (host_calldesc_make(function, slot, host_env->task_holder->handle, host_module_ref) != 0 || !*slot) {
    *slot = nullptr;
    return false;
  }
  return true;
}

void release_all(SortRequest* req, void* saved_first) {
  for (int i = 7; i >= 0; --i) {
    HostCallDesc* d = req->descs[i];
    req->descs[i] = nullptr;
    if (d && !(i == 0 && reinterpret_cast<void*>(d) == saved_first)) host_calldesc_free(d);
  }
  if (req->second_desc) host_calldesc_free(req->second_desc);
  req->second_desc = nullptr;
  if (req->trampoline_desc) host_calldesc_free(req->trampoline_desc);
  req->trampoline_desc = nullptr;
}

}  // namespace

int32_t rt_run_host_sort(SortRequest* req) {
  void* saved_first = reinterpret_cast<void*>(req->first);
  req->descs[0] = reinterpret_cast<HostCallDesc*>(saved_first);
  bool made = wrap(reinterpret_cast<void*>(&rt_sort_start_trampoline), &req->trampoline_desc);
  if (made && req->second) made = wrap(reinterpret_cast<void*>(req->second), &req->second_desc);
  if (!made) {
    release_all(req, saved_first);
    return kSortGlueFailed;
  }
  int32_t status = host_sort_run(req);
  release_all(req, saved_first);
  return status;
}

int32_t rt_sort_start_trampoline(void* part, void* a, void* b, void* c) {
  SortRequest* req = request_of(part);
  auto first = reinterpret_cast<SortRoutine>(req->descs[0]);
  req->descs[0] = nullptr;
  int32_t result = first ? first(part, a, b, c) : kSortGlueFailed;
  for (int i = 0; i < 8; ++i)
    if (req->slots[i]) wrap(reinterpret_cast<void*>(req->slots[i]), &req->descs[i]);
  return result;
}
