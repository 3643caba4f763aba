// Output document to JSON, and the write of the file through a temporary.
#include "render/json_doc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "env/cleanup_table.h"
#include "render/cell_format.h"

// Builds the JSON of a run from the bottom up and puts text into a file in one step. cell_json
// decides how a single value appears, item_json adds the fields of each item kind and calls itself
// for the items of a group, and document_json and run_json wrap the results into steps. The
// document is only read here, so it can be converted while parts of it are still open; the
// "complete" field tells a reader so. The file functions know nothing of JSON and report failure
// through their result and error.
Json cell_json(const DocCell& c) {
  switch (c.kind) {
    case DocCell::Kind::Int: return c.i;
    case DocCell::Kind::Text: return c.text;
    case DocCell::Kind::Double: {
      // This test must come before the one for finite values: a special missing value is a NaN
      // too, and its letter would be lost as null.
      std::string m = missing_text(c.d);
      if (m == ".") return nullptr;
      if (!m.empty()) return m;
      // JSON has no NaN or infinity; a reader takes null as a number that
      // is not there, where a text would turn the column into text.
      if (!std::isfinite(c.d)) return nullptr;
      return c.d;
    }
  }
  return nullptr;
}

namespace {

void add_extras(Json& j, const DocExtras& extras) {
  for (const auto& [k, v] : extras) j[k] = cell_json(v);
}

// j arrives with "kind" already set and is returned extended; the ordered JSON type keeps fields
// in the order they were added.
Json table_json(const DocItem& t, Json j) {
  j["template"] = t.template_name;
  j["name"] = t.name;
  j["label"] = t.label;
  // Made an object at once so that a table without options gives {} and not null.
  Json options = Json::object();
  for (const auto& [k, v] : t.options) options[k] = v;
  j["options"] = options;
  Json cols = Json::array();
  for (const DocColumn& c : t.columns) {
    Json col = {{"name", c.name}, {"label", c.label}, {"header", c.header}, {"type", column_type_name(c.type)},
                {"width", c.width}, {"format", c.format}};
    if (!c.format_name.empty()) col["format_name"] = c.format_name;
    if (c.type == ColumnType::Char) col["char_len"] = c.char_len;
    cols.push_back(col);
  }
  j["columns"] = cols;
  Json rows = Json::array();
  for (const auto& r : t.rows) {
    Json row = Json::array();
    for (const DocCell& c : r) row.push_back(cell_json(c));
    rows.push_back(row);
  }
  j["rows"] = rows;
  j["complete"] = t.complete;
  return j;
}

}  // namespace

Json item_json(const DocItem& it) {
  Json j = {{"kind", item_kind_name(it.kind)}};
  switch (it.kind) {
    case ItemKind::Title:
      j["line"] = it.title_line;
      j["text"] = it.text;
      break;
    case ItemKind::Note:
    case ItemKind::Line: j["text"] = it.text; break;
    case ItemKind::Group: {
      j["name"] = it.name;
      j["label"] = it.label;
      Json items = Json::array();
      for (const auto& c : it.items) items.push_back(item_json(*c));
      j["items"] = items;
      j["complete"] = it.complete;
      break;
    }
    case ItemKind::Table: j = table_json(it, j); break;
    case ItemKind::Facts: {
      j["template"] = it.template_name;
      j["name"] = it.name;
      j["label"] = it.label;
      j["text"] = it.description;
      Json facts = Json::array();
      for (const DocFact& f : it.facts)
        facts.push_back({{"label", f.label}, {"value", cell_json(f.value)}, {"width", f.width}, {"format", f.format}});
      j["facts"] = facts;
      j["complete"] = it.complete;
      break;
    }
    case ItemKind::Equation: {
      j["name"] = it.name;
      j["label"] = it.label;
      Json equations = Json::array();
      for (const DocEquation& e : it.equations) {
        Json terms = Json::array();
        for (const DocTerm& t : e.terms)
          terms.push_back({{"coef", cell_json(DocCell::of_double(t.coef))}, {"name", t.name}});
        equations.push_back({{"lhs", e.lhs}, {"constant", cell_json(DocCell::of_double(e.constant))}, {"terms", terms}});
      }
      j["equations"] = equations;
      j["complete"] = it.complete;
      break;
    }
  }
  // Extras go in last, so an extra with the name of a field set above replaces that field's value.
  add_extras(j, it.extras);
  return j;
}

Json document_json(const StepDocument& doc) {
  Json items = Json::array();
  for (const auto& it : doc.items) items.push_back(item_json(*it));
  return items;
}

namespace {

Json log_json(const std::vector<JsonLogEntry>& entries) {
  Json log = Json::array();
  for (const JsonLogEntry& e : entries) {
    Json id = e.id ? Json(*e.id) : Json(nullptr);
    log.push_back({{"severity", e.severity}, {"id", id}, {"text", e.text}});
  }
  return log;
}

}  // namespace

Json run_json(const std::vector<JsonStep>& steps, const std::vector<JsonLogEntry>& run_log, int exit_status) {
  Json js = Json::array();
  for (const JsonStep& s : steps) {
    Json log = log_json(s.log);
    Json macros = Json::object();
    for (const auto& [k, v] : s.macros) macros[k] = cell_json(DocCell::of_double(v));
    js.push_back({{"step", s.number},
                  {"code", s.code},
                  {"log", log},
                  {"output", s.output != nullptr ? document_json(*s.output) : Json::array()},
                  {"macros", macros}});
  }
  return {{"steps", js}, {"log", log_json(run_log)}, {"exit_status", exit_status}};
}

bool write_file_replacing(const std::string& path, const std::string& text, std::string& error) {
  // The temporary lies in the directory of path because rename cannot cross file systems.
  std::string tmp = path + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const CleanupGuard guard(tmp, CleanupKind::File);
  // mkstemp makes the file private; give it the mode a new file would get.
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so the 0 is replaced by the old value at once. A mask
  // of 022 gives the file mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    // write may take fewer bytes than asked for; p and left then move on by n and the loop sends
    // the rest.
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is read before close and unlink, which may change it.
      error = std::strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Some write errors show only at close, so a failed close skips the rename and the file already
  // at path stays as it was.
  if (close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The file at path itself is neither opened nor changed.
bool json_target_writable(const std::string& path, std::string& error) {
  std::string tmp = path + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(tmp.c_str());
  return true;
}
