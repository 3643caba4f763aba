// Libraries: names given on the command line (--lib NAME=DIR) and WORK, a
// fresh temporary directory removed at exit unless --work DIR keeps one.
// Resolves LIB.MEMBER to the member's CSV path; a member never leaves its
// library's directory.
#pragma once
#include <map>
#include <string>
#include <string_view>

bool valid_libref(std::string_view name);
bool valid_member_name(std::string_view name);

class LibraryTable {
 public:
  LibraryTable() = default;
  ~LibraryTable();
  LibraryTable(const LibraryTable&) = delete;
  LibraryTable& operator=(const LibraryTable&) = delete;

  // NAME=DIR from --lib; false with a reason for a bad name or a missing
  // directory. WORK cannot be assigned this way.
  bool assign(std::string_view name, const std::string& dir, std::string& reason);
  // --work DIR: WORK is this directory, kept at exit.
  bool set_work(const std::string& dir, std::string& reason);

  bool known(std::string_view libref) const;
  // The directory of a library (WORK is made on first use); empty when
  // unknown or WORK cannot be made.
  std::string directory(std::string_view libref);
  // True while WORK is the run's own temporary directory (no --work DIR).
  bool work_is_temporary() const { return work_is_temporary_; }
  // DIR/member.csv, member lower-cased.
  std::string member_path(std::string_view libref, std::string_view member);

  // Forgets every library and removes a temporary WORK (tests, exit).
  void reset();

 private:
  std::map<std::string, std::string> dirs_;  // upper-cased libref -> directory
  std::string work_dir_;
  bool work_is_temporary_ = false;
  int work_cleanup_slot_ = -1;  // a temporary WORK in the host's cleanup table
};

LibraryTable& library_table();

struct HostRunSettings;
// Assigns the --lib libraries and the --work directory of the run; false
// with a reason for the first that cannot be used.
bool apply_library_settings(const HostRunSettings& settings, std::string& reason);
