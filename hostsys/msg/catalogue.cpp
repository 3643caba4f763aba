// Parsing, lookup and formatting of the compiled-in message catalogues.
#include "msg/catalogue.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace {

std::string where(int32_t catalogue, int line) {
  return std::to_string(catalogue) + " line " + std::to_string(line) + ": ";
}

// Cuts the next blank-delimited field off the front of rest; false means only blanks were left.
// Just one blank is removed after the field, so further blanks before the message text remain part
// of it.
bool next_field(std::string_view& rest, std::string_view& field) {
  size_t b = rest.find_first_not_of(' ');
  if (b == std::string_view::npos) return false;
  rest.remove_prefix(b);
  size_t e = rest.find(' ');
  field = rest.substr(0, e);
  rest.remove_prefix(e == std::string_view::npos ? rest.size() : e + 1);
  return true;
}

// A message name: a lower-case letter, then lower-case letters, digits and
// underscores; at least two characters, so that it never reads as a severity.
bool message_name(std::string_view name) {
  if (name.size() < 2 || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Built on first use from the compiled-in sources. emplace keeps the first entry when a catalogue
// and number pair turns up again in a later source.
std::map<std::pair<int32_t, int32_t>, CatalogueEntry>& message_table() {
  static auto table = [] {
    std::map<std::pair<int32_t, int32_t>, CatalogueEntry> t;
    for (const CatalogueSource& src : compiled_catalogue_sources()) {
      // A faulty line is refused here and reported by the catalogue test.
      for (CatalogueEntry& e : parse_catalogue(src.catalogue, src.text).entries)
        t.emplace(std::make_pair(e.catalogue, e.number), std::move(e));
    }
    return t;
  }();
  return table;
}

}  // namespace

// Each line is judged by itself: a faulty one adds one error and no entry, and parsing goes on
// with the next. Blank lines and comments still advance the line number, so errors point at the
// right place.
CatalogueParse parse_catalogue(int32_t catalogue, std::string_view text) {
  CatalogueParse out;
  std::set<int32_t> seen;
  std::set<std::string> names;
  int line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline; taking the whole remainder then empties text and ends the
    // loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank test comes first, so line[0] is read only when the line has a character. A #
    // counts as a comment mark in the first column only.
    if (line.find_first_not_of(' ') == std::string_view::npos || line[0] == '#') continue;
    std::string_view rest = line, number, name, severity, signature;
    CatalogueEntry e;
    e.catalogue = catalogue;
    if (!next_field(rest, number) || !next_field(rest, name)) {
      out.errors.push_back(where(catalogue, line_no) + "needs NUMBER NAME SEVERITY SIGNATURE TEXT");
      continue;
    }
    // The name column may be left out: a single capital letter is the
    // severity of a line without one.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
      // In "12 E id Text" the second field is E, so it moves to severity and the name becomes "-",
      // meaning none. The signature is then read next, as on a line with a name.
      severity = name;
      name = "-";
    } else if (!next_field(rest, severity)) {
      out.errors.push_back(where(catalogue, line_no) + "needs NUMBER NAME SEVERITY SIGNATURE TEXT");
      continue;
    }
    if (!next_field(rest, signature)) {
      out.errors.push_back(where(catalogue, line_no) + "needs NUMBER NAME SEVERITY SIGNATURE TEXT");
      continue;
    }
    if (name != "-") {
      if (!message_name(name)) {
        out.errors.push_back(where(catalogue, line_no) + "the name '" + std::string(name) +
                             "' must be - or two or more of a-z, 0-9 and _, beginning with a letter");
        continue;
      }
      e.name = std::string(name);
    }
    // The number must use up the whole field: "12x" stops at x and is refused, as are a negative
    // value and one too large for int32_t.
    auto r = std::from_chars(number.data(), number.data() + number.size(), e.number);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() || e.number < 0) {
      out.errors.push_back(where(catalogue, line_no) + "the number '" + std::string(number) + "' is no message number");
      continue;
    }
    if (severity.size() != 1 || std::string_view("NWET").find(severity[0]) == std::string_view::npos) {
      out.errors.push_back(where(catalogue, line_no) + "the severity must be N, W, E or T");
      continue;
    }
    e.severity = severity[0];
    if (signature != "-") {
      // Nine is the limit because a placeholder is a % and a single digit, %1 to %9.
      if (signature.find_first_not_of("idsl") != std::string_view::npos || signature.size() > 9) {
        out.errors.push_back(where(catalogue, line_no) + "the signature must be up to nine of i, l, d, s, or -");
        continue;
      }
      e.signature = std::string(signature);
    }
    e.text = std::string(rest);
    bool ok = true;
    // Every % must start either %% or a placeholder the signature covers. With signature "is", %1
    // and %2 pass, while %3 or a % at the end of the text refuses the line.
    for (size_t i = 0; i < e.text.size(); ++i) {
      if (e.text[i] != '%') continue;
      char c = i + 1 < e.text.size() ? e.text[i + 1] : '\0';
      if (c == '%') {
        ++i;
      } else if (c >= '1' && c <= '9' && static_cast<size_t>(c - '0') <= e.signature.size()) {
        ++i;
      } else {
        out.errors.push_back(where(catalogue, line_no) + "the placeholder '%" + std::string(1, c) +
                             "' is outside the signature");
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    // Numbers are claimed only after the checks above, so a line refused earlier does not block a
    // later correct line with the same number.
    if (!seen.insert(e.number).second) {
      out.errors.push_back(where(catalogue, line_no) + "message " + std::to_string(e.number) + " appears twice");
      continue;
    }
    // Names are compared within this one text only; the same name in another catalogue is not
    // noticed here.
    if (!e.name.empty() && !names.insert(e.name).second) {
      out.errors.push_back(where(catalogue, line_no) + "the name " + e.name + " appears twice");
      continue;
    }
    out.entries.push_back(std::move(e));
  }
  return out;
}

// Entries here replace existing ones with the same number, unlike the first build of the table.
// The good lines are added even when errors are returned for others.
std::vector<std::string> add_catalogue_entries(int32_t catalogue, std::string_view text) {
  CatalogueParse p = parse_catalogue(catalogue, text);
  for (CatalogueEntry& e : p.entries) message_table()[{e.catalogue, e.number}] = std::move(e);
  return p.errors;
}

// Returns null for an unknown message. Adding other entries leaves the pointer valid, since map
// nodes do not move, but replacing this message changes the entry behind it.
const CatalogueEntry* find_message(int32_t catalogue, int32_t number) {
  const auto& t = message_table();
  auto it = t.find({catalogue, number});
  return it == t.end() ? nullptr : &it->second;
}

// Each letter is picked by the argument's position among the alternatives of MsgArg, so the string
// "idsl" must stay in the same order as that variant.
std::string signature_of(const std::vector<MsgArg>& args) {
  std::string s;
  for (const MsgArg& a : args) s += "idsl"[a.index()];
  return s;
}

// A NaN prints as a single dot. Other values get the shortest text that reads back as the same
// double, so 0.1 gives "0.1" and 1012.0 gives "1012".
std::string format_double(double v) {
  if (std::isnan(v)) return ".";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Tolerates arguments that do not fit the text: a placeholder without an argument is copied as it
// stands. With the one argument 7, "%1 of %2 is 50%%" becomes "7 of %2 is 50%".
std::string format_message(const CatalogueEntry& entry, const std::vector<MsgArg>& args) {
  std::string out;
  const std::string& t = entry.text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%' || i + 1 >= t.size()) {
      out += t[i];
      continue;
    }
    char c = t[++i];
    if (c == '%') {
      out += '%';
      continue;
    }
    // For a character below '1' this wraps to a huge value, but the range test on the next line
    // rejects it before k is used as an index.
    size_t k = static_cast<size_t>(c - '1');
    if (c < '1' || c > '9' || k >= args.size()) {
      out += '%';
      out += c;
      continue;
    }
    const MsgArg& a = args[k];
    if (const int32_t* n = std::get_if<int32_t>(&a)) out += std::to_string(*n);
    else if (const int64_t* l = std::get_if<int64_t>(&a)) out += std::to_string(*l);
    else if (const double* d = std::get_if<double>(&a)) out += format_double(*d);
    else out += std::get<std::string>(a);
  }
  return out;
}
