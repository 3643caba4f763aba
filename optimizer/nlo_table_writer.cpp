// The table protocol over the host object messages.
#include "nlo_table_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

#include "abi/host_objects.h"
#include "nlo_host_link.h"

namespace {

// Each exchange with the host is an array of tagged attributes, sent to the manager or to an
// object it created. The writer's calls must keep their order: the constructor creates the table,
// the column calls hand over cell addresses, publish ends the columns, then set calls fill the
// cells and row emits them. The first failed message sets failed_, after which columns, publishing
// and rows send nothing, though close still runs on a table that was created. A fact list has no
// cells and does its whole exchange in one call.
HostAttr item(int16_t id, uint8_t type) {
  HostAttr a{};
  a.id = id;
  a.type = type;
  return a;
}

// Keeps the pointer, not a copy, so the text must outlive the message. The length leaves out the
// terminator: "data" gives 4.
HostAttr text_item(int16_t id, const char* text) {
  HostAttr a = item(id, hostt_text);
  a.text = text;
  a.text_length = static_cast<int64_t>(std::strlen(text));
  return a;
}

HostAttr int_item(int16_t id, int32_t v) {
  HostAttr a = item(id, hostt_int);
  a.value.i32 = v;
  return a;
}

HostAttr string_item(const NloEngine& e, int16_t id, const std::string& s) {
  HostAttr a = item(id, hostt_string);
  a.value.str = nlo_host_string(e.bridge, s);
  return a;
}

// The title a table of that name carries; the name itself for others.
std::string title_of(const std::string& name) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"ParameterEstimates", "Parameter Estimates"},
      {"CovB", "Covariance Matrix of the Estimates"},
      {"CorrB", "Correlation Matrix of the Estimates"},
      {"ActiveLinConSol", "Active Linear Constraints"},
      {"ProblemDescription", "Optimization Problem"},
      {"InputOptions", "Optimization Options"},
      {"ParameterEstimatesStart", "Optimization Start Parameter Estimates"},
      {"LinCon", "Linear Constraints"},
      {"IterStart", "Optimization Start"},
      {"IterHist", "Iteration History"},
      {"LinConDel", "Changes of the Active Set"},
      {"IterStop", "Optimization Results"},
      {"ConvergenceStatus", "Convergence Status"},
      {"ParameterEstimatesResults", "Optimization Results Parameter Estimates"},
      {"LinConSol", "Linear Constraints Evaluated at Solution"},
      {"Lagrange", "Lagrange Multipliers"},
      {"ProjGrad", "Projected Gradient"},
  };
  // An exact, case-sensitive match: "CovB" finds its title, while "covb" falls through and is its
  // own title.
  for (const auto& [n, t] : kTitles)
    if (name == n) return t;
  return name;
}

HostObject* manager(const NloEngine& e) { return static_cast<HostObject*>(e.output.manager); }

// Creates an object of `kind` under the manager; NULL on failure.
HostObject* create(NloEngine& e, const char* kind, const std::string& name) {
  // The third entry is the slot the host fills with the new object's handle. It is read back by
  // index below, so a new attribute must not shift it, and the count of 7 must follow the array.
  HostAttr items[] = {text_item(hosta_system, "ytb"),
                      text_item(hosta_kind, kind),
                      item(hosta_handle_out, hostt_handle),
                      int_item(hosta_create_flag, -1),
                      string_item(e, hosta_label, title_of(name)),
                      string_item(e, hosta_name, name),
                      string_item(e, hosta_template, nlo_table_template(e, name))};
  if (nlo_host_send(manager(e), hostm_create, 7, items) < 0) return nullptr;
  return items[2].value.obj;
}

}  // namespace

// Only a quiet value of exactly 1 silences the tables, and only the lowest flag bit counts:
// request_flags of 2 still prints, 3 does not.
bool nlo_tables_enabled(const NloEngine& e) {
  return e.output.manager != nullptr && e.output.quiet != 1 && (e.output.request_flags & 1) == 0;
}

std::string nlo_table_template(const NloEngine& e, const std::string& name) {
  const NloOutput& o = e.output;
  // The name is read by its length, not up to a terminator. The clamp turns a negative length into
  // an empty name and a length of 40 into 32 characters.
  std::string product(o.product_name, static_cast<size_t>(std::clamp(o.product_length, 0, 32)));
  // Only the product is lowered, so STAT, LOGIT and CovB give stat.LOGIT.CovB. The cast is needed
  // because tolower is undefined for negative char values.
  for (char& c : product) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string procedure(o.procedure_name, static_cast<size_t>(std::clamp(o.procedure_length, 0, 32)));
  return product + "." + procedure + "." + name;
}

// The cells are allocated once at full size and never moved, because the host is given their
// addresses column by column.
NloTableWriter::NloTableWriter(NloEngine& e, const std::string& name, int columns)
    : e_(e), name_(name), cells_(new Cell[static_cast<size_t>(columns)]), capacity_(columns) {
  table_ = create(e, "data", name);
  failed_ = table_ == nullptr;
}

// A table left by an exception (the step ends in a callback) stays open:
// the listing then marks it incomplete instead of passing it as whole.
NloTableWriter::~NloTableWriter() {
  if (std::uncaught_exceptions() == 0) close();
}

// The six slots are just enough: three common attributes, two for a numeric type or one for text,
// and the cell.
void NloTableWriter::column(const std::string& name, int32_t type, void* cell) {
  if (failed_) return;
  HostAttr items[6] = {int_item(hosta_col_type, type), string_item(e_, hosta_name, name),
                       string_item(e_, hosta_label, name)};
  int count = 3;
  if (type == hostcol_chars) {
    items[count++] = int_item(hosta_char_len, -256);
  } else {
    items[count++] = int_item(hosta_width, type == hostcol_double ? 12 : 6);
    items[count++] = int_item(hosta_format, type == hostcol_double ? 89 : 0);
  }
  // Rows carry no attributes of their own, so this address is how the values set later reach the
  // host.
  HostAttr c = item(hosta_cell, hostt_cell);
  c.value.ptr = cell;
  items[count++] = c;
  if (nlo_host_send(table_, hostm_column_add, count, items) < 0) failed_ = true;
}

void NloTableWriter::text_column(const std::string& name) {
  // The cell is used up even when the table has failed, so column numbers stay in order of
  // declaration from 0. A column beyond the capacity is dropped.
  if (used_ < capacity_) column(name, hostcol_chars, cells_[static_cast<size_t>(used_++)].text);
}
void NloTableWriter::number_column(const std::string& name) {
  if (used_ < capacity_) column(name, hostcol_double, &cells_[static_cast<size_t>(used_++)].number);
}
void NloTableWriter::integer_column(const std::string& name) {
  if (used_ < capacity_) column(name, hostcol_int, &cells_[static_cast<size_t>(used_++)].integer);
}

bool NloTableWriter::publish() {
  if (failed_) return false;
  if (nlo_host_send(table_, hostm_columns_done, 0, nullptr) < 0) {
    failed_ = true;
    return false;
  }
  // The first entry receives the published handle and the second passes the table in, so their
  // order matters to the lines below.
  HostAttr items[] = {item(0, hostt_handle), item(0, hostt_handle),
                      string_item(e_, hosta_template, nlo_table_template(e_, name_))};
  items[1].value.obj = table_;
  if (nlo_host_send(manager(e_), hostm_publish, 3, items) < 0) {
    failed_ = true;
    return false;
  }
  published_ = items[0].value.obj;
  return true;
}

// The column must lie within the capacity given to the constructor. A cell keeps its value from
// row to row until it is set again, and each setter must match the column's type, since number,
// integer and text are separate fields.
void NloTableWriter::set(int column, double v) { cells_[static_cast<size_t>(column)].number = v; }
void NloTableWriter::set_int(int column, int32_t v) { cells_[static_cast<size_t>(column)].integer = v; }
void NloTableWriter::set_text(int column, const std::string& v) {
  char* t = cells_[static_cast<size_t>(column)].text;
  // One byte is kept for the terminator, so a text of 300 bytes is cut to its first 256.
  const size_t n = std::min(v.size(), sizeof(Cell::text) - 1);
  std::memcpy(t, v.data(), n);
  t[n] = '\0';
}

void NloTableWriter::row() {
  if (!failed_ && published_ && nlo_host_send(table_, hostm_row_emit, 0, nullptr) < 0) failed_ = true;
}

void NloTableWriter::close() {
  // Marking the table closed before sending makes a second call do nothing, such as the
  // destructor's after an explicit close. The table is closed first and its published handle
  // released after.
  if (closed_ || table_ == nullptr) return;
  closed_ = true;
  nlo_host_send(table_, hostm_close, 0, nullptr);
  if (published_) {
    HostAttr items[] = {item(0, hostt_handle)};
    items[0].value.obj = published_;
    nlo_host_send(manager(e_), hostm_release, 1, items);
  }
}

void nlo_fact_list(NloEngine& e, const std::string& name, const std::vector<std::pair<std::string, std::string>>& facts) {
  HostObject* list = create(e, "factoid", name);
  if (list == nullptr) return;
  for (const auto& [label, text] : facts) {
    HostAttr items[] = {string_item(e, hosta_label, label), string_item(e, hosta_fact_text, text),
                        int_item(hosta_width, 0)};
    // A failed fact ends the loop, but the list is still closed below.
    if (nlo_host_send(list, hostm_add_fact, 3, items) < 0) break;
  }
  nlo_host_send(list, hostm_close, 0, nullptr);
}
