// Data-set names of statements and their opening through the host's data
// services (see stmt_data_sets.h).
#include "parse/stmt_data_sets.h"

#include <filesystem>

#include "abi/host_data.h"
#include "data/data_api.h"
#include "data/library.h"
#include "data/table.h"
#include "msg/messages.h"
#include "parse/parser.h"

namespace {

// A T text of catalogue 40: what to write for a file path.
constexpr int32_t kMsgQuoteThePath = 20;

}  // namespace

// Fills out.shown before the checks of an unquoted name, but library and member only once all of
// them have passed, so after false those two are empty. A quoted path is accepted unless it is
// empty; whether it can be opened shows only later.
bool check_data_set_name(const Lexeme& lx, DataSetName& out, std::string& error, std::string_view option) {
  out = {};
  if (lx.kind == LexKind::Quoted) {
    if (lx.text.empty()) {
      error = "an empty quoted data set path";
      return false;
    }
    out.member = lx.text;
    out.quoted = true;
    out.shown = lx.raw;
    return true;
  }
  std::string lib = "WORK", member;
  if (lx.kind == LexKind::Compound) {
    // Splits at the first dot. Only the library is upper-cased: mylib.Sales gives MYLIB and Sales.
    size_t dot = lx.text.find('.');
    lib = upper(lx.text.substr(0, dot));
    member = lx.text.substr(dot + 1);
  } else if (lx.kind == LexKind::NameLiteral) {
    // 'name'n: the inner text names a member and is checked alike.
    member = lx.raw.substr(1, lx.raw.size() - 3);
  } else {
    member = lx.text;
  }
  out.shown = lib + "." + member;
  if (!valid_libref(lib)) {
    error = "the library name '" + lib + "' is not a name of at most 8 characters";
    return false;
  }
  if (!valid_member_name(member)) {
    error = "the member name '" + member + "' is not a name of at most 32 characters";
    return false;
  }
  // Asked last, so the library table is consulted only about a well-formed name.
  if (!library_table().known(lib)) {
    // h.csv reads as library H, member csv: most often a file name that
    // lacks its quotes.
    std::string advice;
    host_message_text(kParseCatalogue, kMsgQuoteThePath, {std::string(option), lx.raw}, advice);
    error = "the library " + lib + " is not known; " + advice;
    return false;
  }
  out.library = lib;
  out.member = member;
  return true;
}

// For a quoted name the library is empty and the member is the path; the quoted flag tells the
// data services which of the two forms they get.
void* open_statement_data_set(const DataSetName& name, bool output) {
  return data_open(name.library, name.member, name.quoted, output ? kDsOpenCreate : kDsOpenRead);
}

// On false, vars and shown keep their old contents. The position in vars plus 1 is the number that
// variable lists store, so the order must stay that of the schema.
bool statement_data_set_variables(const void* handle, std::vector<StmtVariable>& vars, std::string& shown) {
  DataSetObject* d = data_services().find(static_cast<HostDataSet*>(const_cast<void*>(handle)));
  if (!d) return false;
  vars.clear();
  for (const Variable& v : d->schema().vars) vars.push_back({v.name, v.kind == VarKind::Num});
  shown = d->display;
  return true;
}

std::string statement_data_set_text(const void* handle) {
  DataSetObject* d = data_services().find(static_cast<HostDataSet*>(const_cast<void*>(handle)));
  if (!d) return "(no data set)";
  return d->display + (d->output ? " (output)" : " (input)");
}

bool latest_written_data_set(DataSetName& out) {
  std::string last = data_last_committed();
  if (last.empty()) return false;
  out = {};
  // The text may be LIB.MEMBER or a path, and only the checks below tell them apart. WORK.DATA3
  // splits into a known library and a member, while out/a.csv has no valid library before its dot
  // and is taken as a path.
  size_t dot = last.find('.');
  std::string lib = dot == std::string::npos ? "" : last.substr(0, dot);
  std::string member = dot == std::string::npos ? "" : last.substr(dot + 1);
  if (valid_libref(lib) && valid_member_name(member) && library_table().known(lib)) {
    out.library = lib;
    out.member = member;
    out.shown = last;
  } else {
    out.member = last;
    out.quoted = true;
    out.shown = "'" + last + "'";
  }
  return true;
}

std::string next_work_member() {
  auto& pending = data_services().pending();
  for (int n = 1;; ++n) {
    std::string m = "DATA" + std::to_string(n);
    // An output of the current step may not be on disk yet, so pending is asked as well as the
    // file system. With DATA1 pending and DATA2 on disk the result is DATA3.
    if (pending.count("WORK." + m)) continue;
    std::string path = library_table().member_path("WORK", m);
    // With an error code std::filesystem::exists does not throw; if the test itself fails it
    // returns false and the number counts as free.
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec)) continue;
    return m;
  }
}
