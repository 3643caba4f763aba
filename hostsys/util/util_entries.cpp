// The utility-file entries and the routines of the record sort. A handle
// that is no utility file of the step is misuse; a closed one gives a
// negative status.
#include "env/host_entries_impl.h"

#include <cstdio>
#include <string>

#include "data/data_api.h"
#include "data/data_report.h"
#include "util/record_sort.h"
#include "util/util_files.h"

namespace {

inline constexpr int32_t kStatusBadOpen = -30;

[[noreturn]] void misuse(const char* entry, const void* handle) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", handle);
  data_report(kMsgUtilityFailed, {std::string(entry) + " was given " + buf + ", which is no utility file of this step"});
  data_end_step(1012);
}

UtilFileObject& file(const char* entry, const void* handle) {
  UtilFileObject* f = utility_files().find(handle);
  if (!f) misuse(entry, handle);
  return *f;
}

}  // namespace

namespace host_impl {

int32_t host_utility_open(HostFile** slot, const DsOpenDesc* desc) {
  if (!slot || !desc) return kStatusBadOpen;
  if (std::string(desc->member_type, 8) != "UTILITY " || desc->open_mode != kDsOpenUtility) return kStatusBadOpen;
  *slot = reinterpret_cast<HostFile*>(utility_files().open());
  return 0;
}

int32_t host_file_write(HostFile* f, const void* buffer, int32_t length) {
  return file("host_file_write", f).write(buffer, length);
}

int32_t host_file_read(HostFile* f, void* buffer, int32_t length) {
  return file("host_file_read", f).read(buffer, length);
}

void host_file_rewind(HostFile* f, int32_t) { file("host_file_rewind", f).rewind(); }

int32_t host_file_close(void* handle, int32_t) {
  if (UtilFileObject* f = utility_files().find(handle)) return f->close();
  if (DataSetObject* d = data_services().find(static_cast<HostDataSet*>(handle))) return data_close(*d, false);
  misuse("host_file_close", handle);
}

int32_t host_sort_fn_first(void* part, void*, void*, void*) { return sort_utility_records(part); }
int32_t host_sort_fn_second(void*, void*, void*, void*) { return 0; }
int32_t host_sort_fn_hook1(void*, void*, void*, void*) { return 0; }
int32_t host_sort_fn_hook2(void*, void*, void*, void*) { return 0; }
int32_t host_sort_fn_hook3(void*, void*, void*, void*) { return 0; }

}  // namespace host_impl
