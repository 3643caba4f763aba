// The run's settings from the command line: --ids, --option NAME=VALUE,
// --mem-kb N, --clock-ms T, --fail NAME[:N], --dump=WHAT, --lib NAME=DIR
// and --work DIR. Parsed here so that the program and the tests share one
// reading of them.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct FailSpec {
  std::string name;  // a failable host entry, or "alloc" for any allocate call
  int64_t nth = 1;   // which call in each step fails (from 1)
};

struct HostRunSettings {
  bool ids = false;
  std::map<std::string, std::string> options;  // keys upper-cased
  int32_t mem_kb = 0;                          // set by default_mem_kb() unless given
  std::optional<double> clock_ms;
  std::vector<FailSpec> fails;
  std::vector<std::string> dumps;              // --dump=WHAT, lower case
  std::vector<std::pair<std::string, std::string>> libraries;  // --lib NAME=DIR, in order
  std::string work_dir;                                         // --work DIR; empty: a temporary WORK
};

// Half the physical memory in kilobytes, capped at INT32_MAX.
int32_t default_mem_kb();

inline bool dump_requested(const HostRunSettings& s, const std::string& what) {
  for (const std::string& d : s.dumps)
    if (d == what) return true;
  return false;
}

// A set-up view --dump=NAME prints, with the line --help gives it.
struct DumpView {
  const char* name;
  const char* summary;
};

// Every view the module can print, in the order --help, the usage error
// and the README list them.
std::span<const DumpView> dump_views();

// The --dump lines of --help, aligned and wrapped as the other options.
std::string dump_help_text();

// Whether NAME may follow --fail: a host entry flagged HOST_CAN_FAIL, or "alloc".
bool is_failable_name(const std::string& name);

// Reads the run option at argv[i] (and its value, advancing i). Returns 1
// when it was one and is valid, 0 when argv[i] is no run option, -1 on a
// usage error (error says what is wrong).
int parse_run_option(int argc, char** argv, int& i, HostRunSettings& settings, std::string& error);

// Logs a WARNING for each --option setting that does nothing: a name the
// host does not read, or a DEBUG text without SYN or SEM.
void warn_about_settings(const HostRunSettings& s);
