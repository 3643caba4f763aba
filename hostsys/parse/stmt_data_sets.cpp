// Data-set names and the stand-in opening of statement data sets (see
// stmt_data_sets.h).
#include "parse/stmt_data_sets.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool identifier(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

std::map<const void*, std::unique_ptr<StmtDataSet>>& open_sets() {
  static std::map<const void*, std::unique_ptr<StmtDataSet>> sets;
  return sets;
}

std::set<std::string>& reserved_work_members() {
  static std::set<std::string> taken;
  return taken;
}

// Header and column kinds of a CSV file: a column is numeric when every
// cell is empty, a number or a missing literal.
bool read_csv_variables(const std::string& path, std::vector<StmtVariable>& vars) {
  std::ifstream in(path);
  if (!in) return false;
  auto split = [](const std::string& line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') cells.back() += c, ++i;
        else quoted = !quoted;
      } else if (c == ',' && !quoted) {
        cells.emplace_back();
      } else if (c != '\r') {
        cells.back() += c;
      }
    }
    return cells;
  };
  std::string line;
  if (!std::getline(in, line)) return false;
  for (const std::string& h : split(line)) vars.push_back({h, true});
  while (std::getline(in, line)) {
    std::vector<std::string> cells = split(line);
    for (size_t j = 0; j < cells.size() && j < vars.size(); ++j) {
      const std::string& c = cells[j];
      if (c.empty() || c == "." || (c.size() == 2 && c[0] == '.' && (std::isalpha(static_cast<unsigned char>(c[1])) || c[1] == '_')))
        continue;
      char* end = nullptr;
      std::strtod(c.c_str(), &end);
      if (end == c.c_str() || *end != '\0') vars[j].numeric = false;
    }
  }
  return true;
}

}  // namespace

std::map<std::string, std::string>& statement_libraries() {
  static std::map<std::string, std::string> libs;
  return libs;
}

static std::string library_dir(const std::string& lib) {
  auto& libs = statement_libraries();
  auto it = libs.find(lib);
  if (it != libs.end()) return it->second;
  if (lib != "WORK") return "";
  std::string tmpl = (std::filesystem::temp_directory_path() / "qrv-work-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return "";
  libs["WORK"] = tmpl;
  return tmpl;
}

bool check_data_set_name(const Lexeme& lx, DataSetName& out, std::string& error) {
  out = {};
  if (lx.kind == LexKind::Quoted) {
    if (lx.text.empty()) {
      error = "an empty quoted data set path";
      return false;
    }
    out.path = lx.text;
    out.shown = lx.raw;
    return true;
  }
  std::string lib = "WORK", member;
  if (lx.kind == LexKind::Compound) {
    size_t dot = lx.text.find('.');
    lib = upper(lx.text.substr(0, dot));
    member = lx.text.substr(dot + 1);
  } else if (lx.kind == LexKind::NameLiteral) {
    // 'name'n: the inner text names a member and is checked alike.
    member = lx.raw.substr(1, lx.raw.size() - 3);
  } else {
    member = lx.text;
  }
  out.shown = (lx.kind == LexKind::Compound ? lib + "." : std::string()) + member;
  if (!identifier(lib, 8)) {
    error = "the library name '" + lib + "' is not a name of at most 8 characters";
    return false;
  }
  if (!identifier(member, 32)) {
    error = "the member name '" + member + "' is not a name of at most 32 characters";
    return false;
  }
  std::string dir = library_dir(lib);
  if (dir.empty()) {
    error = "the library " + lib + " is not known";
    return false;
  }
  out.library = lib;
  out.member = member;
  out.path = (std::filesystem::path(dir) / (lower(member) + ".csv")).string();
  return true;
}

void* open_statement_data_set(const DataSetName& name, bool output, std::string& error) {
  auto ds = std::make_unique<StmtDataSet>();
  ds->library = name.library;
  ds->member = name.member;
  ds->path = name.path;
  ds->output = output;
  if (!output && !read_csv_variables(name.path, ds->vars)) {
    error = "the data set " + name.shown + " cannot be read";
    return nullptr;
  }
  if (output && name.library == "WORK") reserved_work_members().insert(lower(name.member));
  void* handle = ds.get();
  open_sets()[handle] = std::move(ds);
  return handle;
}

const StmtDataSet* statement_data_set(const void* handle) {
  auto it = open_sets().find(handle);
  return it == open_sets().end() ? nullptr : it->second.get();
}

void* register_statement_data_set(StmtDataSet ds) {
  auto p = std::make_unique<StmtDataSet>(std::move(ds));
  void* handle = p.get();
  open_sets()[handle] = std::move(p);
  return handle;
}

DataSetName& latest_written_data_set() {
  static DataSetName latest;
  return latest;
}

std::string next_work_member() {
  std::string dir = library_dir("WORK");
  for (int n = 1;; ++n) {
    std::string m = "data" + std::to_string(n);
    if (reserved_work_members().count(m)) continue;
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / (m + ".csv"))) continue;
    return "DATA" + std::to_string(n);
  }
}

void release_statement_data_sets() { open_sets().clear(); }
