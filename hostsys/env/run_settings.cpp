// Parsing of the run options, and the set of names --fail accepts (the
// entries of the shared list flagged HOST_CAN_FAIL, and "alloc").
#include "env/run_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "abi/host_types.h"
#include "env/host_system.h"
#include "msg/messages.h"

namespace {

// Turns command-line arguments into fields of HostRunSettings, one option per call.
// parse_run_option tries the option names in turn, and option_value splits off the value. The
// result is 1 when an option was taken, 0 when the argument is not one of these, and -1 with error
// filled in. The table below feeds the check of --dump, its error text and its help, so a new view
// needs only a row here. warn_about_settings works on the finished settings.
constexpr DumpView kDumpViews[] = {
    {"stmts", "print the statement records of each step after parsing"},
    {"run", "print what each step's set-up read (trace switches, parser mode, variable counts, name width, BY "
            "count, COVOUT, OUTEST=)"},
    {"varlists", "print the variable lists the statement actions collected when parsing ends, after CLASS "
                 "expansion"},
    {"restrict", "print each step's RESTRICT, TEST and BOUNDS records when its parse ends"},
    {"setup", "print what each step's model set-up built (options, specifications, UTILITY functions, read "
              "lists, OUT= and OUTEST= variables)"},
    {"model", "print each model's options, dimensions, parameter names and integration rule after its run"},
    {"pass", "print what each model's two data passes left (rows, cross-products, alternatives, choice sets, "
             "start values)"},
    {"draws", "print each simulated model's draws (storage, Halton bases, blocks, the first and the last "
              "block, generator state)"},
    {"nest", "print each nested logit model's nest tree after its second data pass"},
};

// Where --help starts an option's description, and its widest line (that
// of the usage text).
constexpr size_t kHelpIndent = 24;
constexpr size_t kHelpWidth = 86;

// Built once, on first use, by expanding the shared entry list: an entry flagged there is accepted
// by --fail with no change here.
const std::set<std::string>& failable_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> s{"alloc"};
#define HOST_ENTRY(V, K, name, result, params, flags) \
  if ((flags) & HOST_CAN_FAIL) s.insert(#name);
#include "abi/host_entries.def"
#undef HOST_ENTRY
    return s;
  }();
  return names;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool parse_int64(const std::string& t, int64_t& out) {
  if (t.empty()) return false;
  // from_chars stops at the first character it cannot use, so the end pointer is checked too:
  // "12x" is refused, as are a leading blank or plus sign and a number too large for 64 bits.
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// The value of --name=VALUE or --name VALUE.
bool option_value(int argc, char** argv, int& i, const std::string& flag, std::string& value, bool& matched,
                  std::string& error) {
  std::string a = argv[i];
  matched = false;
  if (a == flag) {
    matched = true;
    if (i + 1 >= argc) {
      error = "the option " + flag + " needs a value";
      return false;
    }
    // Moves the caller's index onto the value, so the caller still steps on by one. The next
    // argument is taken even when it begins with dashes.
    value = argv[++i];
    return true;
  }
  // Requiring '=' right after the name keeps "--library=x" from matching "--lib". "--lib=" does
  // match, with an empty value that the caller must judge.
  if (a.size() > flag.size() && a.compare(0, flag.size(), flag) == 0 && a[flag.size()] == '=') {
    matched = true;
    value = a.substr(flag.size() + 1);
    return true;
  }
  // Not this option is no error: matched stays false and the caller tries the next name.
  return true;
}

std::string dump_views_named() {
  std::string s;
  const std::span<const DumpView> views = dump_views();
  for (size_t i = 0; i < views.size(); ++i) {
    // Three names a, b and c come out as "a, b or c".
    if (i > 0) s += i + 1 == views.size() ? " or " : ", ";
    s += views[i].name;
  }
  return s;
}

}  // namespace

std::span<const DumpView> dump_views() { return kDumpViews; }

std::string dump_help_text() {
  std::string out;
  for (const DumpView& v : dump_views()) {
    std::string line = "  --dump=" + std::string(v.name);
    bool described = false;  // the line holds words of the summary
    std::istringstream words(v.summary);
    for (std::string w; words >> w;) {
      // The width is tested only once the line holds a word, so a word too long for any line is
      // still placed and no blank lines are produced.
      if (described && line.size() + 1 + w.size() > kHelpWidth) {
        out += line + "\n";
        line.clear();
        described = false;
      }
      // The first word of a line is padded to the description column: "  --dump=run" has 12
      // characters and grows to 24. A longer option name would get one blank, and a continuation
      // line, being empty, starts at the same column.
      if (described) line += ' ';
      else line.resize(std::max(line.size() + 1, kHelpIndent), ' ');
      line += w;
      described = true;
    }
    out += line + "\n";
  }
  return out;
}

int32_t default_mem_kb() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return INT32_MAX;
  // Half the physical memory in kilobytes, in floating point so that the product cannot overflow a
  // long: 4194304 pages of 4096 bytes give 8388608.
  long double kb = static_cast<long double>(pages) * static_cast<long double>(page) / 1024.0L / 2.0L;
  return kb >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
}

bool is_failable_name(const std::string& name) { return failable_names().count(name) != 0; }

// Settings are written only after a value has passed its checks, so -1 leaves them unchanged,
// though i may already have moved.
int parse_run_option(int argc, char** argv, int& i, HostRunSettings& s, std::string& error) {
  std::string a = argv[i];
  if (a == "--ids") {
    s.ids = true;
    return 1;
  }
  std::string v;
  bool matched = false;
  if (!option_value(argc, argv, i, "--option", v, matched, error)) return -1;
  if (matched) {
    size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "the option --option takes NAME=VALUE, not '" + v + "'";
      return -1;
    }
    // The split is at the first '=', so "a=b=c" stores "b=c" under "A". A repeated name replaces
    // the earlier value, and an empty value is allowed.
    s.options[upper(v.substr(0, eq))] = v.substr(eq + 1);
    return 1;
  }
  if (!option_value(argc, argv, i, "--mem-kb", v, matched, error)) return -1;
  if (matched) {
    int64_t n = 0;
    if (!parse_int64(v, n) || n < 0 || n > INT32_MAX) {
      error = "the option --mem-kb takes a number of kilobytes from 0 to 2147483647, not '" + v + "'";
      return -1;
    }
    s.mem_kb = static_cast<int32_t>(n);
    return 1;
  }
  if (!option_value(argc, argv, i, "--clock-ms", v, matched, error)) return -1;
  if (matched) {
    double t = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), t);
    // from_chars also reads "inf" and "nan", hence the test for a finite number.
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(t)) {
      error = "the option --clock-ms takes a time in milliseconds, not '" + v + "'";
      return -1;
    }
    s.clock_ms = t;
    return 1;
  }
  if (!option_value(argc, argv, i, "--dump", v, matched, error)) return -1;
  if (matched) {
    bool known = false;
    for (const DumpView& view : dump_views()) known = known || v == view.name;
    if (!known) {
      error = "the option --dump takes " + dump_views_named() + ", not '" + v + "'";
      return -1;
    }
    s.dumps.push_back(v);
    return 1;
  }
  if (!option_value(argc, argv, i, "--lib", v, matched, error)) return -1;
  if (matched) {
    size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
      error = "the option --lib takes NAME=DIR, not '" + v + "'";
      return -1;
    }
    // Unlike --option, the name keeps its case, an empty directory is refused, and repeats are
    // kept in the order given.
    s.libraries.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    return 1;
  }
  if (!option_value(argc, argv, i, "--work", v, matched, error)) return -1;
  if (matched) {
    if (v.empty()) {
      error = "the option --work takes a directory";
      return -1;
    }
    s.work_dir = v;
    return 1;
  }
  if (!option_value(argc, argv, i, "--fail", v, matched, error)) return -1;
  if (matched) {
    FailSpec f;
    size_t colon = v.find(':');
    f.name = v.substr(0, colon);
    // Without a colon the whole value is the name and nth keeps its default. "host_module_load:3"
    // asks the third call in a step to fail.
    if (colon != std::string::npos && (!parse_int64(v.substr(colon + 1), f.nth) || f.nth < 1)) {
      error = "the option --fail takes NAME or NAME:N with N a call number from 1, not '" + v + "'";
      return -1;
    }
    if (!is_failable_name(f.name)) {
      error = "the option --fail names '" + f.name + "', which is neither a host entry that can fail nor alloc";
      return -1;
    }
    s.fails.push_back(f);
    return 1;
  }
  return 0;
}

void warn_about_settings(const HostRunSettings& s) {
  host_system().log().set_ids(s.ids);
  for (const auto& [name, value] : s.options) {
    // Names can be compared in capitals because parse_run_option stored them so.
    if (name == "DEBUG") {
      std::string v = upper(value);
      // A blank value, or one containing SYN or SEM in either case, gives no message: "syntax"
      // passes quietly.
      if (v.find_first_not_of(' ') != std::string::npos && v.find("SYN") == std::string::npos &&
          v.find("SEM") == std::string::npos)
        host_message(129, 9300, {name, value});
    } else if (name != "DSPATH") {
      host_message(129, 9301, {name, value});
    }
  }
}
