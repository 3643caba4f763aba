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
#include "env/step_codes.h"
#include "host/module_globals.h"
#include "msg/messages.h"
#include "nlo_entry.h"
#include "render/json_doc.h"
#include "render/run_document.h"
#include "step/interrupt.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

// Turns a command line into one run of a script and an exit status. main collects the options into
// the settings held by host_system(), reads the whole script into memory and hands the text to
// run_script, which splits it, applies the library settings, registers the module functions and
// runs the steps. Errors found before that hand-over go to stderr; later ones are logged through
// host_message, except a failed write of the JSON document. The interrupt state is shared with the
// step code, and main consults it again after the run to settle the status.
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

// Text from the data or the script that is not valid UTF-8 reaches the
// document with U+FFFD in place of its bad bytes.
constexpr auto kJsonInvalidUtf8 = nlohmann::ordered_json::error_handler_t::replace;

// What stops a script from running before its first step.
constexpr int32_t kMsgScriptErrorAtLine = 9290;
// Used when the splitter reports no line, so the message can name only the script.
constexpr int32_t kMsgScriptError = 9291;
constexpr int32_t kMsgRunSettingRefused = 9292;

// Splits and runs the script's steps; the exit status.
int run_script(const std::string& text, const std::string& script_path) {
  // Set before the split, so that a script error logged just below already follows the --ids
  // choice.
  host_system().log().set_ids(host_system().settings().ids);
  ScriptSplit split = split_script(text);
  if (!split.ok()) {
    // A line number of zero or less means the error belongs to no particular line.
    if (split.error_line > 0)
      host_message(129, kMsgScriptErrorAtLine, {script_path, int32_t{split.error_line}, split.error});
    else
      host_message(129, kMsgScriptError, {script_path, split.error});
    return kExitFailed;
  }
  std::string lib_error;
  if (!apply_library_settings(host_system().settings(), lib_error)) {
    host_message(129, kMsgRunSettingRefused, {lib_error});
    return kExitFailed;
  }
  warn_about_settings(host_system().settings());
  // Both modules are registered before run_steps, so the steps can find them by name.
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  const std::vector<StepResult> results = run_steps(split.steps);
  // A signal that came outside the steps is logged here.
  host_interrupt_check();
  return exit_status_for(results);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the arguments are parsed, so the handling is in place for the whole run.
  host_interrupt_install();
  std::string script_path;
  std::string json_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Acts as soon as it is reached: arguments after it are not looked at, but a bad one before it
    // has already ended the program.
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(dump_help_text().c_str(), stdout);
      return kExitClean;
    }
    if (a == "--json") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ERROR: --json needs a file name.\n");
        return kExitFailed;
      }
      // The next argument is taken as it stands, even if it starts with a dash. When --json is
      // repeated, the last name wins.
      json_path = argv[++i];
      if (json_path.empty()) {
        std::fprintf(stderr, "ERROR: --json needs a file name.\n");
        return kExitFailed;
      }
      continue;
    }
    std::string error;
    int r = parse_run_option(argc, argv, i, host_system().settings(), error);
    // Negative means a bad option, positive one that was accepted, and zero an argument left for
    // the checks below.
    if (r < 0) {
      std::fprintf(stderr, "ERROR: %s.\n", error.c_str());
      return kExitFailed;
    }
    if (r > 0) continue;
    // A lone "-" passes this test and is taken as a script file of that name.
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "ERROR: unknown option '%s'; qrv --help lists the options.\n", a.c_str());
      return kExitFailed;
    }
    if (!script_path.empty()) {
      std::fprintf(stderr, "ERROR: only one script can be run at a time; '%s' follows '%s'.\n", a.c_str(),
                   script_path.c_str());
      return kExitFailed;
    }
    script_path = a;
  }
  if (script_path.empty()) {
    std::fprintf(stderr, "ERROR: no script given.\n%s%s", kUsage, dump_help_text().c_str());
    return kExitFailed;
  }

  // Binary mode hands the script's bytes to the splitter unchanged.
  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ERROR: cannot read the script file '%s': %s.\n", script_path.c_str(),
                 std::strerror(errno));
    return kExitFailed;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    std::fprintf(stderr, "ERROR: cannot read the script file '%s'.\n", script_path.c_str());
    return kExitFailed;
  }

  // Refused before any step runs, so that a long run never ends without
  // its document.
  std::string error;
  if (!json_path.empty() && !json_target_writable(json_path, error)) {
    std::fprintf(stderr, "ERROR: cannot write the JSON document '%s': %s.\n", json_path.c_str(), error.c_str());
    return kExitFailed;
  }

  // The script was read: from here on the run's document is written however
  // it ends, a failure before the first step as a run-level log entry.
  if (!json_path.empty())
    host_interrupt_set_document(json_path, [](int signal, int step) {
      const JsonLogEntry line{"ERROR", host_interrupt_line_id(step), host_interrupt_line_text(signal, step)};
      return interrupted_run_document_json(signal, step, line).dump(1, ' ', false, kJsonInvalidUtf8) + "\n";
    });
  int status = run_script(buf.str(), script_path);
  // A signal replaces the status of the steps, and does so before the document is built, so the
  // document and the exit status agree: signal 2 gives kSignalCodeBase + 2.
  if (host_interrupt_signal() != 0) status = kSignalCodeBase + host_interrupt_signal();
  if (!json_path.empty() &&
      !write_file_replacing(json_path, run_document_json(status).dump(1, ' ', false, kJsonInvalidUtf8) + "\n", error)) {
    std::fprintf(stderr, "ERROR: cannot write the JSON document '%s': %s.\n", json_path.c_str(), error.c_str());
    status = kExitFailed;
  }
  // Left until after the document is written, so that finishing the interrupt cannot cost the run
  // its output.
  if (host_interrupt_signal() != 0) host_interrupt_finish();
  return status;
}
