// CSV members with sidecars (see csv.h). Reading makes two passes over the
// text: the first settles every column's type and length and finds every
// data error, the second fills the records, so no copy of the cells is kept.
#include "data/csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <signal.h>
#include <unistd.h>
#include <unordered_set>

#include "data/values.h"

namespace {

// Splits CSV text into fields, tracking the line where each field starts.
class CsvTokenizer {
 public:
  explicit CsvTokenizer(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  int64_t line() const { return line_; }

  // One field into value (a view into the text or into scratch); row_end
  // tells whether it was the last of its row. False on a malformed quote.
  bool field(std::string_view& value, bool& row_end, std::string& scratch, std::string& reason) {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      scratch.clear();
      ++pos_;
      for (;;) {
        size_t q = text_.find('"', pos_);
        if (q == std::string_view::npos) {
          reason = "a quoted field is not closed";
          return false;
        }
        std::string_view part = text_.substr(pos_, q - pos_);
        for (char c : part) line_ += c == '\n';
        scratch.append(part);
        pos_ = q + 1;
        if (pos_ < text_.size() && text_[pos_] == '"') {
          scratch.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
      value = scratch;
      if (!end_field(row_end)) {
        reason = "characters follow the closing quote of a field";
        return false;
      }
      return true;
    }
    size_t e = text_.find_first_of(",\n", pos_);
    if (e == std::string_view::npos) e = text_.size();
    size_t stop = e;
    if (stop > pos_ && text_[stop - 1] == '\r' && (stop == text_.size() || text_[stop] == '\n')) --stop;
    value = text_.substr(pos_, stop - pos_);
    pos_ = stop;
    end_field(row_end);
    return true;
  }

 private:
  bool end_field(bool& row_end) {
    if (pos_ >= text_.size()) {
      row_end = true;
      return true;
    }
    char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      row_end = false;
      return true;
    }
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    if (text_[pos_] == '\n') {
      ++pos_;
      ++line_;
      row_end = true;
      return true;
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int64_t line_ = 1;
};

enum class CellClass { Number, Bad, Text };

// Text that reads as a number but is none the data set can hold: infinity,
// NaN, hexadecimal, or a decimal out of the double range.
bool looks_numeric(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  std::string low;
  for (char c : t) low.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (low == "inf" || low == "infinity" || low.rfind("nan", 0) == 0) return true;
  if (low.size() > 2 && low[0] == '0' && low[1] == 'x') return true;
  // Decimal syntax: digits, an optional fraction, an optional exponent.
  size_t i = 0, digits = 0;
  while (i < low.size() && std::isdigit(static_cast<unsigned char>(low[i]))) ++i, ++digits;
  if (i < low.size() && low[i] == '.') {
    ++i;
    while (i < low.size() && std::isdigit(static_cast<unsigned char>(low[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < low.size() && low[i] == 'e') {
    ++i;
    if (i < low.size() && (low[i] == '+' || low[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < low.size() && std::isdigit(static_cast<unsigned char>(low[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == low.size();
}

CellClass classify(std::string_view cell, double* value) {
  if (auto v = parse_number_cell(cell)) {
    if (value) *value = *v;
    return CellClass::Number;
  }
  size_t b = cell.find_first_not_of(" \t");
  size_t e = cell.find_last_not_of(" \t");
  return looks_numeric(cell.substr(b, e - b + 1)) ? CellClass::Bad : CellClass::Text;
}

struct SidecarVar {
  std::string name;
  VarKind kind = VarKind::Num;
  int32_t length = 8;
  std::string label, format;
};

struct Sidecar {
  std::string label, type;
  std::vector<SidecarVar> vars;
};

bool parse_sidecar(std::string_view json_text, const std::string& file, Sidecar& sc, DataError& err) {
  err = DataError{file, 0, 0, ""};
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::parse_error& e) {
    int64_t line = 1, col = 1;
    for (size_t i = 0; i + 1 < e.byte && i < json_text.size(); ++i) {
      if (json_text[i] == '\n') ++line, col = 1;
      else ++col;
    }
    err.line = line;
    err.column = col;
    err.reason = "the sidecar is not valid JSON";
    return false;
  }
  auto text_field = [&](const nlohmann::json& o, const char* key, std::string& out, const std::string& where) {
    if (!o.contains(key)) return true;
    if (!o[key].is_string()) {
      err.reason = where + "\"" + key + "\" must be a string";
      return false;
    }
    out = o[key].get<std::string>();
    return true;
  };
  if (!j.is_object()) {
    err.reason = "the sidecar must be a JSON object";
    return false;
  }
  if (!text_field(j, "label", sc.label, "") || !text_field(j, "type", sc.type, "")) return false;
  if (!j.contains("variables") || !j["variables"].is_array()) {
    err.reason = "the sidecar needs an array \"variables\"";
    return false;
  }
  int n = 0;
  for (const auto& v : j["variables"]) {
    ++n;
    std::string where = "variable " + std::to_string(n) + " of the sidecar: ";
    SidecarVar sv;
    if (!v.is_object() || !v.contains("name") || !v["name"].is_string()) {
      err.reason = where + "needs a \"name\"";
      return false;
    }
    sv.name = v["name"].get<std::string>();
    std::string type = "num";
    if (!text_field(v, "type", type, where) || !text_field(v, "label", sv.label, where) ||
        !text_field(v, "format", sv.format, where))
      return false;
    if (type != "num" && type != "char") {
      err.reason = where + "\"type\" must be \"num\" or \"char\", not \"" + type + "\"";
      return false;
    }
    sv.kind = type == "num" ? VarKind::Num : VarKind::Char;
    if (v.contains("length")) {
      if (!v["length"].is_number_integer()) {
        err.reason = where + "\"length\" must be an integer";
        return false;
      }
      int64_t len = v["length"].get<int64_t>();
      if (sv.kind == VarKind::Num ? len != 8 : (len < 1 || len > 32767)) {
        err.reason = where + (sv.kind == VarKind::Num ? "a numeric length must be 8" : "a character length must be from 1 to 32767");
        return false;
      }
      sv.length = static_cast<int32_t>(len);
    } else if (sv.kind == VarKind::Char) {
      err.reason = where + "a character variable needs a \"length\"";
      return false;
    }
    sc.vars.push_back(std::move(sv));
  }
  return true;
}

bool read_file(const std::string& path, std::string& out, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    reason = "cannot be read";
    return false;
  }
  out = std::move(buf).str();
  return true;
}

struct ColumnState {
  bool numeric = true;
  int32_t max_length = 0;
};

}  // namespace

std::string DataError::text() const {
  std::string t = file;
  if (line > 0) t += " line " + std::to_string(line) + ", column " + std::to_string(column);
  return t + ": " + reason;
}

namespace {

// TEXT as the sidecar holds it: bytes that are not UTF-8 become U+FFFD,
// just as the JSON writer replaces them.
std::string utf8_replaced(const std::string& text) {
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace

bool parse_csv_member(std::string_view text, const std::string& file, std::string_view sidecar_json,
                      const std::string& sidecar_file, Table& out, CsvReadInfo& info, DataError& err) {
  out = Table{};
  info = CsvReadInfo{};
  Sidecar sc;
  bool has_sidecar = !sidecar_json.empty();
  if (has_sidecar && !parse_sidecar(sidecar_json, sidecar_file, sc, err)) return false;

  auto fail = [&](int64_t line, int64_t column, std::string reason) {
    err = DataError{file, line, column, std::move(reason)};
    return false;
  };

  CsvTokenizer tok(text);
  std::string scratch, reason;
  std::string_view cell;
  bool row_end = false;
  if (tok.at_end()) return fail(1, 1, "the file has no header row");
  std::vector<std::string> names;
  while (!row_end) {
    int64_t line = tok.line();
    if (!tok.field(cell, row_end, scratch, reason)) return fail(line, static_cast<int64_t>(names.size()) + 1, reason);
    size_t b = cell.find_first_not_of(" \t");
    std::string name = b == std::string_view::npos ? "" : std::string(cell.substr(b, cell.find_last_not_of(" \t") - b + 1));
    if (name.empty()) return fail(line, static_cast<int64_t>(names.size()) + 1, "the header has an empty variable name");
    if (name.size() > 32) return fail(line, static_cast<int64_t>(names.size()) + 1, "the variable name '" + name + "' is longer than 32 characters");
    names.push_back(std::move(name));
  }
  const size_t ncols = names.size();
  // One set of upper-cased names: wide files have tens of thousands of columns.
  std::unordered_set<std::string> seen;
  seen.reserve(ncols);
  for (size_t i = 0; i < ncols && !info.repeated_names; ++i)
    if (!seen.insert(upper(names[i])).second) info.repeated_names = true;

  if (has_sidecar) {
    if (sc.vars.size() != ncols) {
      err = DataError{sidecar_file, 0, 0,
                      "the sidecar lists " + std::to_string(sc.vars.size()) + " variables, the header of " + file + " " +
                          std::to_string(ncols)};
      return false;
    }
    for (size_t i = 0; i < ncols; ++i)
      if (!names_equal(sc.vars[i].name, names[i]) && !names_equal(sc.vars[i].name, utf8_replaced(names[i]))) {
        err = DataError{sidecar_file, 0, 0,
                        "variable " + std::to_string(i + 1) + " is '" + sc.vars[i].name + "' in the sidecar but '" +
                            names[i] + "' in the header of " + file};
        return false;
      }
  }

  // Pass 1: types, lengths and errors. The numbers are kept in the layout
  // of an all-numeric record, which is the table itself when every column
  // stays numeric; otherwise pass 2 lays the records out again.
  CsvTokenizer first = tok;
  std::vector<ColumnState> cols(ncols);
  int64_t rows = 0;
  std::vector<uint8_t> numbers;
  while (!tok.at_end()) {
    numbers.resize(numbers.size() + 8 * ncols);
    uint8_t* slot = numbers.data() + numbers.size() - 8 * ncols;
    size_t k = 0;
    row_end = false;
    int64_t row_line = tok.line();
    while (!row_end) {
      int64_t line = tok.line();
      if (!tok.field(cell, row_end, scratch, reason)) return fail(line, static_cast<int64_t>(k) + 1, reason);
      if (k >= ncols) return fail(line, static_cast<int64_t>(k) + 1, "the row has more fields than the header's " + std::to_string(ncols));
      ColumnState& cs = cols[k];
      if (has_sidecar && sc.vars[k].kind == VarKind::Char) {
        if (static_cast<int64_t>(cell.size()) > sc.vars[k].length)
          return fail(line, static_cast<int64_t>(k) + 1,
                      "the value is " + std::to_string(cell.size()) + " characters long; the sidecar gives '" + names[k] +
                          "' the length " + std::to_string(sc.vars[k].length));
      } else {
        double d = 0;
        CellClass c = classify(cell, &d);
        if (k < ncols) std::memcpy(slot + 8 * k, &d, 8);
        if (c == CellClass::Bad)
          return fail(line, static_cast<int64_t>(k) + 1, "'" + std::string(cell) + "' is not a number the data set can hold");
        if (c == CellClass::Text) {
          if (has_sidecar)
            return fail(line, static_cast<int64_t>(k) + 1,
                        "'" + std::string(cell) + "' is not a number; the sidecar makes '" + names[k] + "' numeric");
          cs.numeric = false;
        }
      }
      if (cell.size() > 32767) return fail(line, static_cast<int64_t>(k) + 1, "the value is longer than 32767 characters");
      cs.max_length = std::max(cs.max_length, static_cast<int32_t>(cell.size()));
      ++k;
    }
    if (k < ncols)
      return fail(row_line, static_cast<int64_t>(k) + 1,
                  "the row has " + std::to_string(k) + " fields, the header " + std::to_string(ncols));
    ++rows;
  }

  for (size_t i = 0; i < ncols; ++i) {
    Variable v;
    v.name = names[i];
    if (has_sidecar) {
      v.kind = sc.vars[i].kind;
      v.length = sc.vars[i].length;
      v.label = sc.vars[i].label;
      v.format = sc.vars[i].format;
    } else {
      v.kind = cols[i].numeric ? VarKind::Num : VarKind::Char;
      v.length = cols[i].numeric ? 8 : std::max<int32_t>(1, cols[i].max_length);
    }
    out.schema.add(std::move(v));
  }
  if (has_sidecar) {
    out.schema.label = sc.label;
    if (!sc.type.empty()) out.schema.type = sc.type;
  }

  const int32_t reclen = out.schema.record_length;
  bool all_numeric = true;
  for (const Variable& v : out.schema.vars) all_numeric = all_numeric && v.kind == VarKind::Num;
  if (all_numeric) {
    out.bytes = std::move(numbers);
    return true;
  }
  // Pass 2: the records.
  out.bytes.assign(static_cast<size_t>(rows) * static_cast<size_t>(reclen), ' ');
  uint8_t* rec = out.bytes.data();
  tok = first;
  for (int64_t r = 0; r < rows; ++r, rec += reclen) {
    row_end = false;
    for (size_t k = 0; k < ncols; ++k) {
      tok.field(cell, row_end, scratch, reason);
      const Variable& v = out.schema.vars[k];
      if (v.kind == VarKind::Num) {
        std::memcpy(rec + v.offset, numbers.data() + (static_cast<size_t>(r) * ncols + k) * 8, 8);
      } else {
        std::memcpy(rec + v.offset, cell.data(), cell.size());
      }
    }
  }
  return true;
}

bool read_csv_member(const std::string& csv_path, const std::string& sidecar_path, Table& out, CsvReadInfo& info,
                     DataError& err) {
  std::string text, side, reason;
  if (!read_file(csv_path, text, reason)) {
    err = DataError{csv_path, 0, 0, reason};
    return false;
  }
  std::error_code ec;
  if (!sidecar_path.empty() && std::filesystem::exists(sidecar_path, ec)) {
    if (!read_file(sidecar_path, side, reason)) {
      err = DataError{sidecar_path, 0, 0, reason};
      return false;
    }
    if (side.empty()) {
      err = DataError{sidecar_path, 0, 0, "the sidecar is empty"};
      return false;
    }
  }
  return parse_csv_member(text, csv_path, side, sidecar_path, out, info, err);
}

namespace {

void append_cell(std::string& out, std::string_view s) {
  bool quote = !s.empty() && s[0] == ' ';
  for (char c : s)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) {
    out.append(s);
    return;
  }
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string_view trimmed_chars(const uint8_t* p, int32_t length) {
  std::string_view s(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool write_text(const std::string& path, const std::string& text, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) error = path + ": cannot be written completely";
  return ok;
}

}  // namespace

std::string csv_text(const Table& table, bool* nonfinite) {
  std::string out;
  const Schema& s = table.schema;
  for (size_t i = 0; i < s.vars.size(); ++i) {
    if (i) out.push_back(',');
    append_cell(out, s.vars[i].name);
  }
  out.push_back('\n');
  for (int64_t r = 0; r < table.count(); ++r) {
    const uint8_t* rec = table.row(r);
    for (size_t i = 0; i < s.vars.size(); ++i) {
      if (i) out.push_back(',');
      const Variable& v = s.vars[i];
      if (v.kind == VarKind::Num) {
        double d;
        std::memcpy(&d, rec + v.offset, 8);
        out += format_number_cell(d, nonfinite);
      } else {
        append_cell(out, trimmed_chars(rec + v.offset, v.length));
      }
    }
    out.push_back('\n');
  }
  return out;
}

std::string sidecar_text(const Table& table) {
  nlohmann::ordered_json j;
  j["label"] = table.schema.label;
  j["type"] = table.schema.type;
  j["variables"] = nlohmann::ordered_json::array();
  for (const Variable& v : table.schema.vars) {
    nlohmann::ordered_json o;
    o["name"] = v.name;
    o["type"] = v.kind == VarKind::Num ? "num" : "char";
    o["length"] = v.length;
    o["label"] = v.label;
    o["format"] = v.format;
    j["variables"].push_back(std::move(o));
  }
  // A name or label that is not valid UTF-8 is written with U+FFFD in place
  // of its bad bytes rather than failing the whole member.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool write_csv_member(const Table& table, const std::string& csv_path, const std::string& sidecar_path,
                      bool* nonfinite, std::string& error) {
  std::string suffix = temporary_suffix(::getpid());
  std::string csv_tmp = csv_path + suffix, side_tmp = sidecar_path + suffix;
  bool ok = write_text(csv_tmp, csv_text(table, nonfinite), error) &&
            write_text(side_tmp, sidecar_text(table), error);
  std::error_code ec;
  if (ok) {
    // The CSV first: a failure then leaves the old pair as it was, and a
    // failure of the sidecar's rename leaves a pair the reader refuses
    // (its names no longer match), never a new sidecar beside old data.
    std::filesystem::rename(csv_tmp, csv_path, ec);
    if (!ec) {
      std::filesystem::rename(side_tmp, sidecar_path, ec);
      if (ec) error = sidecar_path + ": cannot be put in place: " + ec.message();
    } else {
      error = csv_path + ": cannot be put in place: " + ec.message();
    }
    ok = !ec;
  }
  std::filesystem::remove(csv_tmp, ec);
  std::filesystem::remove(side_tmp, ec);
  return ok;
}

std::string temporary_suffix(long pid) { return ".tmp" + std::to_string(pid); }

void remove_stale_temporaries(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at + 4 == name.size()) continue;
    const std::string base = name.substr(0, at), digits = name.substr(at + 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const bool member_file = (base.size() > 4 && upper(base.substr(base.size() - 4)) == ".CSV") ||
                             (base.size() > 10 && base.substr(base.size() - 10) == ".meta.json");
    if (!member_file) continue;
    const long pid = std::stol(digits);
    // A writer that still runs keeps its files; kill(0) only asks.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    std::error_code rc;
    if (entry.is_regular_file(rc)) std::filesystem::remove(entry.path(), rc);
  }
}

std::string sidecar_path_for(const std::string& csv_path) {
  std::string base = csv_path;
  if (base.size() >= 4 && upper(base.substr(base.size() - 4)) == ".CSV") base.resize(base.size() - 4);
  return base + ".meta.json";
}
