// qrv [options] SCRIPT: runs a statement script's steps and prints results.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/library.h"
#include "env/host_system.h"
#include "env/module_registry.h"
#include "env/run_settings.h"
#include "host/module_globals.h"
#include "render/json_doc.h"
#include "render/run_document.h"
#include "nlo_entry.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

const char kUsage[] =
    "usage: qrv [options] SCRIPT\n"
    "Runs the steps of a statement script (QRV ...; MODEL ...; ...) and prints the results.\n"
    "options:\n"
    "  --help                print this text and exit\n"
    "  --json FILE           write the run's document (tables, log, step codes, macro\n"
    "                        variables) as JSON to FILE when the run ends\n"
    "  --ids                 give each log line its catalogue/number\n"
    "  --option NAME=VALUE   a host setting such as DEBUG=syn (repeatable)\n"
    "  --mem-kb N            the memory the host reports, in kilobytes\n"
    "  --clock-ms T          fix the host clock at T milliseconds\n"
    "  --lib NAME=DIR        the library NAME is the directory DIR (repeatable)\n"
    "  --work DIR            keep the WORK library in DIR instead of a temporary one\n"
    "  --fail NAME[:N]       make the N-th call (default 1) in each step of the host\n"
    "                        entry NAME, or of any allocation (alloc), fail (repeatable)\n";

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  std::string json_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(dump_help_text().c_str(), stdout);
      return 0;
    }
    if (a == "--json") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ERROR: --json needs a file name.\n");
        return 2;
      }
      json_path = argv[++i];
      if (json_path.empty()) {
        std::fprintf(stderr, "ERROR: --json needs a file name.\n");
        return 2;
      }
      continue;
    }
    std::string error;
    int r = parse_run_option(argc, argv, i, host_system().settings(), error);
    if (r < 0) {
      std::fprintf(stderr, "ERROR: %s.\n", error.c_str());
      return 2;
    }
    if (r > 0) continue;
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "ERROR: unknown option '%s'; qrv --help lists the options.\n", a.c_str());
      return 2;
    }
    if (!script_path.empty()) {
      std::fprintf(stderr, "ERROR: only one script can be run at a time; '%s' follows '%s'.\n", a.c_str(),
                   script_path.c_str());
      return 2;
    }
    script_path = a;
  }
  if (script_path.empty()) {
    std::fprintf(stderr, "ERROR: no script given.\n%s%s", kUsage, dump_help_text().c_str());
    return 2;
  }

  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ERROR: cannot read the script file '%s': %s.\n", script_path.c_str(),
                 std::strerror(errno));
    return 2;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    std::fprintf(stderr, "ERROR: cannot read the script file '%s'.\n", script_path.c_str());
    return 2;
  }

  ScriptSplit split = split_script(buf.str());
  if (!split.ok()) {
    if (split.error_line > 0)
      std::fprintf(stderr, "ERROR: %s line %d: %s.\n", script_path.c_str(), split.error_line, split.error.c_str());
    else
      std::fprintf(stderr, "ERROR: %s: %s.\n", script_path.c_str(), split.error.c_str());
    return 2;
  }

  std::string lib_error;
  if (!apply_library_settings(host_system().settings(), lib_error)) {
    std::fprintf(stderr, "ERROR: %s.\n", lib_error.c_str());
    return 2;
  }

  // Refused before any step runs, so that a long run never ends without
  // its document.
  std::string error;
  if (!json_path.empty() && !json_target_writable(json_path, error)) {
    std::fprintf(stderr, "ERROR: cannot write the JSON document '%s': %s.\n", json_path.c_str(), error.c_str());
    return 2;
  }

  warn_about_settings(host_system().settings());
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  std::vector<StepResult> results = run_steps(split.steps);
  std::vector<int32_t> codes;
  for (const StepResult& r : results) codes.push_back(r.code);
  int status = exit_status_for(codes);
  // Text from the data or the script that is not valid UTF-8 reaches the
  // document with U+FFFD in place of its bad bytes.
  const auto document = [status] {
    return run_document_json(status).dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  };
  if (!json_path.empty() && !write_file_replacing(json_path, document(), error)) {
    std::fprintf(stderr, "ERROR: cannot write the JSON document '%s': %s.\n", json_path.c_str(), error.c_str());
    return 2;
  }
  return status;
}
