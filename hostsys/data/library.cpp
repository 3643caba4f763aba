// Library names and directories (see library.h).
#include "data/library.h"

#include <cstdlib>
#include <filesystem>

#include "data/csv.h"
#include "data/table.h"
#include "env/cleanup_table.h"
#include "env/run_settings.h"

namespace {

// Maps library names to directories and member names to CSV paths. Library names are upper-cased
// before they are stored or looked up, so they match case-blind. WORK is held apart from the map:
// set_work gives its directory, or the first lookup makes a temporary one, which is also entered
// in the cleanup table. member_path does not check the member's characters; valid_member_name is a
// separate call.
bool name_chars(std::string_view name, size_t max) {
  if (name.empty() || name.size() > max) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name[0])) return false;
  for (char c : name)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

bool valid_libref(std::string_view name) { return name_chars(name, 8); }
bool valid_member_name(std::string_view name) { return name_chars(name, 32); }

LibraryTable::~LibraryTable() { reset(); }

bool LibraryTable::assign(std::string_view name, const std::string& dir, std::string& reason) {
  if (!valid_libref(name)) {
    reason = "'" + std::string(name) + "' is no library name (a letter or _, then up to 7 letters, digits or _)";
    return false;
  }
  if (upper(name) == "WORK") {
    reason = "WORK is the step's work library; use --work DIR to keep it in a directory";
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    reason = "'" + dir + (std::filesystem::exists(dir, ec) ? "' is not a directory" : "' does not exist");
    return false;
  }
  dirs_[upper(name)] = dir;
  remove_stale_temporaries(dir);
  return true;
}

bool LibraryTable::set_work(const std::string& dir, std::string& reason) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    reason = "'" + dir + "' cannot be used as the work directory";
    return false;
  }
  // Comes after the check on dir, so a refused directory leaves the current WORK untouched.
  if (work_is_temporary_) std::filesystem::remove_all(work_dir_, ec);
  cleanup_untrack(work_cleanup_slot_);
  work_cleanup_slot_ = -1;
  work_dir_ = dir;
  work_is_temporary_ = false;
  return true;
}

bool LibraryTable::known(std::string_view libref) const {
  std::string u = upper(libref);
  return u == "WORK" || dirs_.count(u) > 0;
}

std::string LibraryTable::directory(std::string_view libref) {
  std::string u = upper(libref);
  if (u != "WORK") {
    auto it = dirs_.find(u);
    return it == dirs_.end() ? std::string() : it->second;
  }
  if (work_dir_.empty()) {
    std::error_code ec;
    // mkdtemp writes the name it picked over the X's, so tmpl must be writable and afterwards
    // holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "qrv-work-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::string();
    work_dir_ = tmpl;
    work_is_temporary_ = true;
    // A slot of -1 (table full or path too long) is accepted: reset() still removes the directory,
    // but the cleanup table does not know it.
    work_cleanup_slot_ = cleanup_track(work_dir_, CleanupKind::Directory);
  }
  return work_dir_;
}

std::string LibraryTable::member_path(std::string_view libref, std::string_view member) {
  std::string dir = directory(libref);
  // An empty directory joined with the file name would give a path relative to the current
  // directory, so the failure is passed on instead.
  if (dir.empty()) return dir;
  std::string file = std::string(member);
  for (char& c : file) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return (std::filesystem::path(dir) / (file + ".csv")).string();
}

void LibraryTable::reset() {
  std::error_code ec;
  // Removed before its slot is freed, so a run that ends in between still finds it in the cleanup
  // table.
  if (work_is_temporary_ && !work_dir_.empty()) std::filesystem::remove_all(work_dir_, ec);
  cleanup_untrack(work_cleanup_slot_);
  work_cleanup_slot_ = -1;
  work_dir_.clear();
  work_is_temporary_ = false;
  dirs_.clear();
}

bool apply_library_settings(const HostRunSettings& settings, std::string& reason) {
  LibraryTable& t = library_table();
  for (const auto& [name, dir] : settings.libraries)
    if (!t.assign(name, dir, reason)) return false;
  // Without a work_dir this succeeds and leaves WORK as it is.
  return settings.work_dir.empty() || t.set_work(settings.work_dir, reason);
}

LibraryTable& library_table() {
  static LibraryTable t;
  return t;
}
