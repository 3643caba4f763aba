// Running qrv for the reference comparisons and reading what it wrote.
#include "ref_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Returns false only when the file cannot be opened, and then leaves out untouched, so a caller's
// string keeps its earlier value.
bool slurp(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Names may come blank padded to their field's width.
std::string trim_blanks(const std::string& s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

// Searches depth first, parent before children, and goes on into the items of a match as well.
// Blanks are trimmed from the item's name but not from the one searched for, so callers must pass
// it without trailing blanks.
void walk(const RefJson& items, const std::string& kind, const std::string& name, std::vector<const RefJson*>& out) {
  if (!items.is_array()) return;
  for (const RefJson& it : items) {
    if (!it.is_object()) continue;
    if (it.value("kind", "") == kind && trim_blanks(it.value("name", "")) == name) out.push_back(&it);
    auto sub = it.find("items");
    if (sub != it.end()) walk(*sub, kind, name, out);
  }
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // signed char gives for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

RefScratch::RefScratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cl_reference_XXXXXX";
  // mkdtemp replaces the six X characters in place. On failure dir_ stays empty, which the
  // destructor and run_qrv both test for.
  if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
}

RefScratch::~RefScratch() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing a filesystem
  // error out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// The child changes into the scratch directory before execv, which does not search PATH, so
// relative paths in qrv, data_dir or args would resolve from there. The work directory is not
// emptied between runs that share a scratch.
RefRun run_qrv(const std::string& qrv, const std::string& data_dir, const std::string& script,
               const std::vector<std::string>& args, const RefScratch& scratch) {
  RefRun run;
  if (scratch.dir().empty()) return run;
  const std::string& dir = scratch.dir();
  run.work = dir + "/work";
  std::filesystem::create_directories(run.work);
  {
    // The inner block closes the stream, so the script is flushed to disk before the child can
    // read it.
    std::ofstream s(dir + "/script.qrv", std::ios::binary);
    s << script;
  }
  const std::string json_path = dir + "/doc.json";
  // Without this, a run that writes no JSON would pick up the document of an earlier run in the
  // same scratch directory.
  std::filesystem::remove(json_path);
  std::vector<std::string> argv = {qrv, "--ids", "--json", json_path, "--lib", "ref=" + data_dir, "--work", run.work};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("script.qrv");

  const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!std::freopen(out_path.c_str(), "w", stdout) || !std::freopen(err_path.c_str(), "w", stderr)) _exit(127);
    std::vector<char*> av;
    for (std::string& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    execv(av[0], av.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers and
    // destructors it inherited from the test process.
    _exit(127);
  }
  int wstatus = 0;
  if (pid > 0) waitpid(pid, &wstatus, 0);
  // A normal exit keeps its code and a signal gives 128 plus its number, so signal 11 reads as
  // 139. A failed fork gives -1.
  run.exit_status = pid < 0 ? -1 : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  slurp(out_path, run.out);
  slurp(err_path, run.err);
  std::string text;
  if (slurp(json_path, text)) run.doc = RefJson::parse(text, nullptr, false);
  // Parsing with exceptions off marks bad JSON as discarded. Turning that into null lets
  // find_items and log_ids return empty lists for it.
  if (run.doc.is_discarded()) run.doc = nullptr;
  return run;
}

// The pointers refer into doc, so they hold only while doc lives and is not modified.
std::vector<const RefJson*> find_items(const RefJson& doc, const std::string& kind, const std::string& name) {
  std::vector<const RefJson*> out;
  if (!doc.is_object() || !doc.contains("steps")) return out;
  for (const RefJson& step : doc["steps"])
    if (step.is_object() && step.contains("output")) walk(step["output"], kind, name, out);
  return out;
}

int column_index(const RefJson& table, const std::string& name) {
  auto cols = table.find("columns");
  if (cols == table.end() || !cols->is_array()) return -1;
  for (size_t i = 0; i < cols->size(); ++i)
    if (trim_blanks((*cols)[i].value("name", "")) == name) return static_cast<int>(i);
  return -1;
}

// Ids come in step order, then log order, with duplicates kept.
std::vector<std::string> log_ids(const RefJson& doc) {
  std::vector<std::string> ids;
  if (!doc.is_object() || !doc.contains("steps")) return ids;
  for (const RefJson& step : doc["steps"]) {
    if (!step.is_object() || !step.contains("log")) continue;
    for (const RefJson& e : step["log"])
      if (e.is_object() && e.contains("id") && e["id"].is_string()) ids.push_back(e["id"].get<std::string>());
  }
  return ids;
}

std::optional<double> cell_number(const RefJson& cell) {
  if (cell.is_number()) return cell.get<double>();
  return std::nullopt;
}

std::optional<double> ref_number(const RefJson& v) { return cell_number(v); }

// Case is ignored here, unlike in column_index, and the first of several equal names wins.
int RefCsv::column(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]) == lower(name)) return static_cast<int>(i);
  return -1;
}

// RFC 4180: fields separated by commas, quoted fields may hold commas,
// doubled quotes and line breaks; lines end in LF or CRLF.
bool read_csv(const std::string& path, RefCsv& out, std::string& error) {
  std::string text;
  if (!slurp(path, text)) {
    error = path + ": cannot be read";
    return false;
  }
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> rec;
  std::string field;
  // any records that the current line has held something, even an empty quoted field. A blank line
  // is therefore skipped, while a line of just "" gives one empty cell.
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      rec.push_back(field);
      field.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      // CRLF is taken as one line end, and a lone CR also ends a record.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !field.empty()) {
        rec.push_back(field);
        records.push_back(rec);
      }
      rec.clear();
      field.clear();
      any = false;
    } else {
      field.push_back(c);
      any = true;
    }
  }
  if (quoted) {
    error = path + ": a quoted field does not end";
    return false;
  }
  // Keeps the last record when the text does not end in a line break.
  if (any || !field.empty()) {
    rec.push_back(field);
    records.push_back(rec);
  }
  if (records.empty()) {
    error = path + ": no header";
    return false;
  }
  out.names = records[0];
  out.rows.assign(records.begin() + 1, records.end());
  for (size_t r = 0; r < out.rows.size(); ++r) {
    if (out.rows[r].size() != out.names.size()) {
      // The row number counts data records from 1, leaving out the header and skipped blank lines.
      error = path + ": row " + std::to_string(r + 1) + " has " + std::to_string(out.rows[r].size()) +
              " cells for " + std::to_string(out.names.size()) + " columns";
      return false;
    }
  }
  return true;
}

// An empty result has two meanings that is_number tells apart: true for a missing value, false for
// text that is not a number.
std::optional<double> csv_number(const std::string& cell, bool* is_number) {
  if (is_number) *is_number = false;
  std::string t = cell;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t b = t.find_first_not_of(" \t");
  t = b == std::string::npos ? "" : t.substr(b);
  // Matches ._ and .A to .Z, upper case only. A cell such as .5 fails this test and is parsed as a
  // number below.
  const bool special = t.size() == 2 && t[0] == '.' && (t[1] == '_' || (t[1] >= 'A' && t[1] <= 'Z'));
  if (t.empty() || t == "." || special) {
    if (is_number) *is_number = true;
    return std::nullopt;
  }
  double v = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over.
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);
  auto r = std::from_chars(first, t.data() + t.size(), v);
  // The whole cell must be consumed, so 12abc counts as text and not as 12.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  if (is_number) *is_number = true;
  return v;
}

// An empty string means agreement. Any missing value is a failure, even when got and want are both
// missing. With share 0.25 and a standard error of 0.1, a difference of 0.02 passes and 0.03 does
// not.
std::string within_se_text(std::optional<double> got, std::optional<double> want, std::optional<double> se,
                           double share) {
  if (!got || !want || !se) return "a value is missing";
  const double diff = std::fabs(*got - *want);
  if (diff <= share * *se) return "";
  char buf[160];
  std::snprintf(buf, sizeof buf, "got %.17g, expected %.17g: %.3g standard errors off, allowed %.3g", *got, *want,
                *se > 0 ? diff / *se : diff, share);
  return buf;
}

// Returns an empty string on agreement, and here two missing values do agree.
std::string near_text(std::optional<double> got, std::optional<double> want, double rel, double floor) {
  auto show = [](std::optional<double> v) {
    if (!v) return std::string("missing");
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", *v);
    return std::string(buf);
  };
  if (!want) return got ? "got " + show(got) + ", expected missing" : "";
  if (!got) return "got missing, expected " + show(want);
  // floor keeps the tolerance from vanishing near zero: with want 0, rel 1e-6 and floor 1,
  // differences up to 1e-6 pass.
  const double scale = std::max(std::fabs(*want), floor);
  const double diff = std::fabs(*got - *want);
  if (diff <= rel * scale) return "";
  char buf[64];
  // With a zero scale the plain difference is shown, which avoids dividing by zero.
  std::snprintf(buf, sizeof buf, " (relative difference %.3g, allowed %.3g)", scale > 0 ? diff / scale : diff, rel);
  return "got " + show(got) + ", expected " + show(want) + buf;
}
