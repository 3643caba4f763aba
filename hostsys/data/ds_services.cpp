// Opening and closing data sets, the step's outputs and their commit at the
// end of the step (see data_api.h and ds_object.h).
#include <filesystem>

#include "data/csv.h"
#include "data/data_api.h"
#include "data/data_report.h"
#include "data/library.h"
#include "env/host_system.h"

namespace {

// Opens data sets by library and member or by quoted path, owns their handles for the length of
// the step, and writes or drops the outputs when it ends. data_open takes an input from the step's
// pending outputs or from its CSV file, and registers a new output in pending_ under its key.
// data_close marks that output closed, which lets a later open in the same step read it from
// memory. Files are written by end_step, which afterwards frees the handles, so no handle may be
// used past it.
std::string trim_blanks(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string();
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// The callers in data_open and data_open_desc drop this false: their comma operator makes nullptr
// the result once the message is out.
bool open_failed(const std::string& display, const std::string& reason) {
  data_report(kMsgOpenFailed, {display, reason});
  return false;
}

// Where an output's records go when they outgrow memory: WORK, or the
// system's temporary directory when WORK cannot be made.
std::string spill_directory() {
  std::string dir = library_table().directory("WORK");
  if (dir.empty()) {
    // The overload with an error code does not throw; on failure the directory stays empty.
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
  }
  return dir;
}

void init_head(DataSetObject& d) {
  d.head.routines = &kDataSetRoutines;
  d.head.flags = data_services().through_entries() ? (kDsReadThroughEntry | kDsReportEveryStatus) : 0;
}

}  // namespace

// The record routines and movers look their handles up once a record: the
// handle found last of each kind answers without the map. Handles leave the
// map only all at once, at the end of the step, which forgets them here too.
bool DataServices::live(const void* h, int kind) {
  const void*& last = last_found_[static_cast<size_t>(kind)];
  // The null test matters because last_found_ starts out as null pointers: without it a null
  // handle would match and be taken as live.
  if (h != nullptr && h == last) return true;
  auto it = live_.find(h);
  // Checking the kind as well keeps, for example, a read list's handle from being cast to a data
  // set.
  if (it == live_.end() || it->second != kind) return false;
  last = h;
  return true;
}
DataSetObject* DataServices::find(HostDataSet* h) {
  return live(h, kKindDataSet) ? reinterpret_cast<DataSetObject*>(h) : nullptr;
}
VarListObject* DataServices::find(HostVarList* h) {
  return live(h, kKindList) ? reinterpret_cast<VarListObject*>(h) : nullptr;
}
OutDefObject* DataServices::find(HostOutDef* h) {
  return live(h, kKindDef) ? reinterpret_cast<OutDefObject*>(h) : nullptr;
}

// The head is the first member of each object, so the handle and the
// object share their address.
static_assert(offsetof(DataSetObject, head) == 0);
static_assert(offsetof(VarListObject, head) == 0);
static_assert(offsetof(OutDefObject, head) == 0);

// The member set in code wins over the option, whose value is compared in upper case.
bool DataServices::through_entries() const {
  if (entries_path) return true;
  const auto& options = host_system().settings().options;
  auto it = options.find("DSPATH");
  return it != options.end() && upper(it->second) == "ENTRIES";
}

DataSetObject* DataServices::add_data_set(std::unique_ptr<DataSetObject> d) {
  data_ensure_step_cleanup();
  // The address is taken while d still owns the object. Moving the unique_ptr, or growing the
  // vector, leaves the object where it is, so the handle stays valid.
  live_[&d->head] = kKindDataSet;
  data_sets_.push_back(std::move(d));
  return data_sets_.back().get();
}
VarListObject* DataServices::add_list(std::unique_ptr<VarListObject> l) {
  data_ensure_step_cleanup();
  live_[&l->head] = kKindList;
  lists_.push_back(std::move(l));
  return lists_.back().get();
}
OutDefObject* DataServices::add_def(std::unique_ptr<OutDefObject> d) {
  data_ensure_step_cleanup();
  live_[&d->head] = kKindDef;
  defs_.push_back(std::move(d));
  return defs_.back().get();
}

int64_t DataServices::open_data_sets() const {
  int64_t n = 0;
  // Closed data sets stay in the vector until end_step, so they have to be left out of the count
  // here.
  for (const auto& d : data_sets_) n += !d->closed;
  return n;
}

void DataServices::end_step(int32_t code) {
  // With any other code each output not marked deleted is reported as not committed, and no file
  // is written.
  bool commit = code == 0 || code == 4;
  bool failed = false;
  for (auto& [key, m] : pending_) {
    if (m.deleted) continue;
    if (!commit) {
      data_report(kMsgNotCommitted, {m.display});
      continue;
    }
    // A member opened for output that was never given a variable was never
    // written (a step that stopped before it, an output option given twice):
    // an existing member is left as it is.
    if (m.table->schema.vars.empty() && m.table->count() == 0) continue;
    bool nonfinite = false;
    std::string error;
    std::error_code ec;
    if (!write_csv_member(*m.table, m.csv_path, m.sidecar_path, &nonfinite, error)) {
      if (m.table->failure()) data_report_spill(m.display, *m.table);
      else data_report(kMsgWriteFailed, {m.display, error});
      // One failed member does not stop the others: they are still written, and the step code is
      // recorded after the loop.
      failed = true;
      continue;
    }
    if (nonfinite) data_report(kMsgNonfinite, {m.display});
    // Where it went: a quoted path is relative to the current directory,
    // and a temporary WORK goes at exit.
    const std::string file = std::filesystem::absolute(m.csv_path, ec).lexically_normal().string();
    data_report(m.work && library_table().work_is_temporary() ? kMsgWrittenToWork : kMsgWritten,
                {m.display, ec ? m.csv_path : file});
    last_committed_ = m.display;
  }
  pending_.clear();
  // A member the step made but could not write is a failed step.
  if (failed) host_system().record_step_end(kCodeNotWritten);
  live_.clear();
  // A later step may get a new object at a freed address, perhaps of another kind; a remembered
  // pointer would then accept it without asking the map.
  last_found_ = {};
  defs_.clear();
  lists_.clear();
  data_sets_.clear();
}

DataServices& data_services() {
  static DataServices s;
  return s;
}

std::string data_last_committed() { return data_services().last_committed(); }

HostDataSet* data_open(const std::string& libref_in, const std::string& member_in, bool quoted, uint32_t mode) {
  DataServices& svc = data_services();
  auto d = std::make_unique<DataSetObject>();
  std::string libref = libref_in.empty() ? "WORK" : upper(libref_in);
  std::string member = member_in;
  std::string csv_path;
  if (quoted) {
    d->display = member;
    // The normalized absolute path gives a.csv and ./a.csv the same key, and the prefix keeps path
    // keys apart from LIB.MEMBER keys.
    d->key = "PATH:" + std::filesystem::absolute(member).lexically_normal().string();
    csv_path = member;
  } else {
    d->display = libref + "." + upper(member);
    if (!valid_libref(libref)) return open_failed(d->display, "'" + libref + "' is no library name"), nullptr;
    if (!valid_member_name(member))
      return open_failed(d->display, "'" + member + "' is no member name (a letter or _, then up to 31 letters, digits or _)"),
             nullptr;
    if (!library_table().known(libref)) return open_failed(d->display, "the library " + libref + " is not assigned"), nullptr;
    csv_path = library_table().member_path(libref, member);
    if (csv_path.empty()) return open_failed(d->display, "the work directory cannot be made"), nullptr;
    d->key = d->display;
  }
  init_head(*d);
  auto& pending = svc.pending();
  if (mode == kDsOpenRead) {
    auto it = pending.find(d->key);
    if (it != pending.end() && !it->second.deleted) {
      // Until the writer closes it the table can still grow, so it is not handed to a reader.
      if (!it->second.closed) return open_failed(d->display, "it is still open for writing in this step"), nullptr;
      // The table is shared, so this reader keeps its records even if a later create under the
      // same key replaces the pending entry.
      d->table = it->second.table;
    } else {
      auto t = std::make_shared<Table>();
      CsvReadInfo info;
      DataError err;
      std::error_code ec;
      if (!std::filesystem::exists(csv_path, ec)) return open_failed(d->display, csv_path + " does not exist"), nullptr;
      if (!read_csv_member(csv_path, sidecar_path_for(csv_path), *t, info, err))
        return open_failed(d->display, err.text()), nullptr;
      if (info.repeated_names) {
        std::string names;
        // Each variable that repeats an earlier name is listed once, whatever the number of
        // matches: x, y, x, x gives "x, x".
        for (size_t i = 0; i < t->schema.vars.size(); ++i)
          for (size_t k = 0; k < i; ++k)
            if (names_equal(t->schema.vars[i].name, t->schema.vars[k].name)) {
              names += (names.empty() ? "" : ", ") + t->schema.vars[i].name;
              break;
            }
        data_report(kMsgRepeatedNames, {d->display, names});
      }
      d->table = std::move(t);
    }
    // data_record_reference falls back to this record when the group has none to offer.
    d->blank_record = empty_record(d->table->schema);
    d->head.record_length = d->table->schema.record_length;
  } else if (mode == kDsOpenCreate) {
    d->output = true;
    d->out = std::make_shared<Table>();
    d->out->spill_limit = svc.spill_limit();
    d->out->spill_place = &spill_directory;
    PendingMember m;
    m.table = d->out;
    m.display = d->display;
    m.csv_path = csv_path;
    m.sidecar_path = sidecar_path_for(csv_path);
    m.work = !quoted && libref == "WORK";
    // Creating the same member twice in a step replaces the earlier entry, so only the last table
    // is committed. data_close compares tables for this reason.
    pending[d->key] = std::move(m);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", mode);
    return open_failed(d->display, std::string("the open mode ") + buf + " is not one the host serves"), nullptr;
  }
  return &svc.add_data_set(std::move(d))->head;
}

HostDataSet* data_open_desc(const DsOpenDesc& desc) {
  // A quoted path takes precedence over library and member. Its length is given, so it needs no
  // terminating null.
  if (desc.quoted_path && desc.quoted_path_length > 0)
    return data_open("", std::string(desc.quoted_path, static_cast<size_t>(desc.quoted_path_length)), true,
                     desc.open_mode);
  std::string type = trim_blanks(std::string_view(desc.member_type, 8));
  std::string libref = trim_blanks(std::string_view(desc.library, 8));
  // A length outside 1 to 32 falls back to the whole 32-byte field: both 0 and 40 read 32 bytes,
  // and trimming then removes the blanks that fill it.
  size_t len = desc.member_length > 0 && desc.member_length <= 32 ? desc.member_length : 32;
  std::string member = trim_blanks(std::string_view(desc.member, len));
  if (!type.empty() && upper(type) != "DATA")
    return open_failed((libref.empty() ? "WORK" : libref) + "." + member, "the member type '" + type + "' is not DATA"),
           nullptr;
  return data_open(libref, member, false, desc.open_mode);
}

bool data_attach_by(HostDataSet* ds, const std::vector<ByRequest>& vars, bool notsorted, std::string& reason) {
  DataSetObject* d = data_services().find(ds);
  if (!d || d->output || d->closed) {
    reason = "BY groups need an open input data set";
    return false;
  }
  // The new list is built aside, so an unknown variable leaves the data set's present BY list and
  // groups as they were.
  std::vector<ByVar> by;
  for (const ByRequest& r : vars) {
    int i = d->table->schema.find(r.name);
    if (i < 0) {
      reason = "the BY variable " + r.name + " is not in " + d->display;
      return false;
    }
    by.push_back({i, r.descending});
  }
  d->by = std::move(by);
  d->notsorted = notsorted;
  // Starts found under the old BY list no longer apply; the next use rebuilds them and begins at
  // the first group.
  d->groups_ready = false;
  d->group = -1;
  return true;
}

int32_t data_close(DataSetObject& d, bool delete_work) {
  // A second close changes nothing and returns -1; the object itself lives on until end_step.
  if (d.closed) return -1;
  d.closed = true;
  d.head.current = nullptr;
  d.head.current_mark = nullptr;
  auto& pending = data_services().pending();
  auto it = pending.find(d.key);
  if (it == pending.end()) return 0;
  // If another create has taken over the key, the entry holds a different table, and closing the
  // older writer must not mark the newer one as readable.
  if (d.output && it->second.table == d.out) it->second.closed = true;
  // This also works through an input handle: closing a reader of a WORK member made in this step
  // can mark it deleted, and end_step then skips it.
  if (delete_work && it->second.work) it->second.deleted = true;
  return 0;
}
