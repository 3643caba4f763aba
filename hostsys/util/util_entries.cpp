// The utility-file entries and the routines of the record sort. A handle
// that is no utility file of the step is misuse; a closed one gives a
// negative status.
#include "env/host_entries_impl.h"

#include <cstdio>
#include <string>

#include "data/data_api.h"
#include "data/data_report.h"
#include "env/calldesc.h"
#include "env/host_status.h"
#include "env/host_system.h"
#include "util/record_sort.h"
#include "util/util_files.h"

namespace {

// Handles are looked up by address in the utility_files table, and the work then passes to the
// object found there, whose status goes back to the caller. The sort takes another path:
// host_sort_run calls the descriptors held in the request, and host_sort_fn_first hands its part
// pointer to sort_utility_records, which steps back from it to the whole request.
[[noreturn]] void misuse(const char* entry, const void* handle) { data_misuse(entry, handle, "utility file"); }

using SortFn = int32_t(void*, void*, void*, void*);

UtilFileObject& file(const char* entry, const void* handle) {
  UtilFileObject* f = utility_files().find(handle);
  if (!f) misuse(entry, handle);
  return *f;
}

}  // namespace

namespace host_impl {

// On a nonzero return the slot keeps its old value, so the status must be tested before the handle
// is used.
int32_t host_utility_open(HostFile** slot, const DsOpenDesc* desc) {
  if (!slot || !desc) return kStatusBadOpen;
  if (HOST_FAIL_POINT(host_utility_open)) return kStatusFileInjected;
  // Exactly eight bytes are compared, the trailing blank included, so the field needs no
  // terminator.
  if (std::string(desc->member_type, 8) != "UTILITY " || desc->open_mode != kDsOpenUtility) return kStatusBadOpen;
  data_ensure_step_cleanup();
  *slot = reinterpret_cast<HostFile*>(utility_files().open());
  return 0;
}

int32_t host_file_write(HostFile* f, const void* buffer, int32_t length) {
  UtilFileObject& u = file("host_file_write", f);
  if (HOST_FAIL_POINT(host_file_write)) return kStatusFileInjected;
  return u.write(buffer, length);
}

int32_t host_file_read(HostFile* f, void* buffer, int32_t length) {
  UtilFileObject& u = file("host_file_read", f);
  if (HOST_FAIL_POINT(host_file_read)) return kStatusFileInjected;
  return u.read(buffer, length);
}

void host_file_rewind(HostFile* f, int32_t) { file("host_file_rewind", f).rewind(); }

int32_t host_file_close(void* handle, int32_t) {
  // An injected failure comes before the lookup, so the file stays open.
  if (HOST_FAIL_POINT(host_file_close)) return kStatusFileInjected;
  // A file closed earlier is still in the table until the step ends, so a second close gives
  // kStatusClosed and not misuse.
  if (UtilFileObject* f = utility_files().find(handle)) return f->close();
  if (DataSetObject* d = data_services().find(static_cast<HostDataSet*>(handle))) return data_close(*d, false);
  misuse("host_file_close", handle);
}

// Calls the trampoline with the request part, then the second routine and
// every routine the trampoline wrapped, once each.
int32_t host_sort_run(SortRequest* req) {
  if (!req) return kStatusBadSort;
  if (HOST_FAIL_POINT(host_sort_run)) return kStatusFileInjected;
  if (!req->trampoline_desc) return kStatusBadSort;
  // sort_utility_records subtracts this same offset, so both sides must keep to the one constant.
  void* part = reinterpret_cast<uint8_t*>(req) + kSortPartOffset;
  int32_t rc = host_calldesc_call<SortFn>(req->trampoline_desc, part, nullptr, nullptr, nullptr);
  if (rc != 0) return rc;
  // Results from here on are dropped; only the trampoline's status can fail the run.
  if (req->second_desc) host_calldesc_call<SortFn>(req->second_desc, part, nullptr, nullptr, nullptr);
  for (HostCallDesc* d : req->descs)
    if (d) host_calldesc_call<SortFn>(d, part, nullptr, nullptr, nullptr);
  return 0;
}

int32_t host_sort_fn_first(void* part, void*, void*, void*) { return sort_utility_records(part); }
// The sorting is done entirely in host_sort_fn_first, so this routine and the three hooks just
// report success.
int32_t host_sort_fn_second(void*, void*, void*, void*) { return 0; }
int32_t host_sort_fn_hook1(void*, void*, void*, void*) { return 0; }
int32_t host_sort_fn_hook2(void*, void*, void*, void*) { return 0; }
int32_t host_sort_fn_hook3(void*, void*, void*, void*) { return 0; }

}  // namespace host_impl
