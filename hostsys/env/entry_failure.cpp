// The failure kept for the status line (see entry_failure.h).
#include "env/entry_failure.h"

#include <string_view>

#include "data/data_api.h"
#include "data/table.h"
#include "util/util_files.h"

namespace {

// Holds one failure record in a function-local static and builds the words that say what a call
// was working on. note_entry_failure overwrites the record and take_entry_failure empties it as it
// reads, so a failure is handed out at most once. The subject functions leave the record alone:
// they turn a handle, an open descriptor or a sort request into text.
EntryFailure& kept() {
  static EntryFailure f;
  return f;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string();
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

}  // namespace

void note_entry_failure(const char* entry, int32_t status, std::string subject) {
  kept() = {status, entry, std::move(subject)};
}

EntryFailure take_entry_failure() {
  // Moving from a string leaves its value unspecified, so the reset that follows is what empties
  // the record and sets its status back to 0.
  EntryFailure f = std::move(kept());
  kept() = {};
  return f;
}

std::string entry_handle_subject(const void* handle) {
  if (handle == nullptr) return std::string();
  void* h = const_cast<void*>(handle);
  DataServices& svc = data_services();
  // The pointer's real type is not known here, so each table is asked in turn and the first that
  // knows it decides the wording.
  if (DataSetObject* d = svc.find(static_cast<HostDataSet*>(h))) return "data set " + d->display;
  if (OutDefObject* o = svc.find(static_cast<HostOutDef*>(h)))
    return o->target ? "the output definition of data set " + o->target->display : std::string();
  if (VarListObject* l = svc.find(static_cast<HostVarList*>(h)))
    return l->ds ? "a read list of data set " + l->ds->display : std::string();
  if (UtilFileObject* u = utility_files().find(h))
    return u->spill_path.empty() ? "a utility file" : "the utility file " + u->spill_path;
  return std::string();
}

std::string entry_open_subject(const DsOpenDesc* desc) {
  if (desc == nullptr) return std::string();
  if (desc->quoted_path && desc->quoted_path_length > 0)
    return "data set " + std::string(desc->quoted_path, static_cast<size_t>(desc->quoted_path_length));
  const std::string type = trimmed(std::string_view(desc->member_type, sizeof desc->member_type));
  if (type == "UTILITY") return "a new utility file";
  std::string lib = trimmed(std::string_view(desc->library, sizeof desc->library));
  // A length outside 1 to 32 falls back to 32 bytes, and trimming drops the padding: a blank
  // library with member "e" gives "data set WORK.E".
  size_t len = desc->member_length > 0 && desc->member_length <= 32 ? desc->member_length : 32;
  return "data set " + upper(lib.empty() ? "WORK" : lib) + "." + upper(trimmed(std::string_view(desc->member, len)));
}

std::string entry_sort_subject(const SortRequest* request) {
  std::string in = request ? entry_handle_subject(request->input) : std::string();
  return in.empty() ? "the record sort" : "the record sort of " + in;
}
