/*
 * Turns the messages sent to three static objects into text lines that tests can compare. On first
 * access the method table is built as a single chain, each entry carrying its message id as data,
 * so one handler can serve them all. Column messages leave cell addresses behind, and a row
 * message reads the cells through them. All of this state is shared by the whole program, so a
 * test should call reset before it relies on the lines.
 */
#include "recording_manager.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "msg/host_strings.h"

namespace {

HostObject g_manager{};
HostObject g_table{};
HostObject g_group{};

std::string text_of(const HostString* s) {
  const std::string* t = host_string_text(s);
  return t != nullptr ? *t : "?";
}

std::string name_of(const HostObject* o) {
  if (o == &g_manager) return "manager";
  if (o == &g_group) return "group";
  return "table";
}

// One item as id=value.
std::string item_text(const HostAttr& a) {
  char buffer[64];
  std::string v;
  switch (a.type) {
    case hostt_int:
    case hostt_int2: v = std::to_string(a.value.i32); break;
    case hostt_double:
      // Seventeen significant digits identify a double exactly, so values that differ in the last
      // bit give different lines.
      std::snprintf(buffer, sizeof buffer, "%.17g", a.value.f64);
      v = buffer;
      break;
    case hostt_string: v = text_of(a.value.str); break;
    // The length comes from the item, so the text needs no terminating zero.
    case hostt_text: v = std::string(a.text, static_cast<size_t>(a.text_length)); break;
    default: v = "*";
  }
  return std::to_string(a.id) + "=" + v;
}

// Cells of the last table's columns, read at each row emit.
struct Column {
  int32_t type;
  void* cell;
};
// Holds addresses, not values: the sender's cells must stay alive and hold the current row
// whenever a row is emitted.
std::vector<Column> g_columns;

int32_t handler(HostObject* object, void* data, uint32_t, int32_t count, HostAttr* items) {
  RecordingManager& m = recording_manager();
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
  if (id == m.fail_id) {
    // Disarmed before returning, so the same message succeeds when sent again. The early return
    // also skips the handle and column updates below.
    m.fail_id = 0;
    m.lines.push_back("failed " + std::to_string(id));
    return m.fail_status;
  }
  std::string line = name_of(object) + " " + std::to_string(id);
  for (int32_t i = 0; i < count; ++i) line += " " + item_text(items[i]);
  if (id == hostm_create) {
    // A new table starts without the columns of the one before; otherwise its rows would read old
    // cells too.
    g_columns.clear();
    for (int32_t i = 0; i < count; ++i)
      if (items[i].id == hosta_handle_out) items[i].value.obj = &g_table;
  } else if (id == hostm_publish) {
    // The handle goes into the first item whatever its id, so the sender must pass at least one.
    items[0].value.obj = &g_table;
  } else if (id == hostm_column_add) {
    Column c{};
    for (int32_t i = 0; i < count; ++i) {
      if (items[i].id == hosta_col_type) c.type = items[i].value.i32;
      if (items[i].id == hosta_cell) c.cell = items[i].value.ptr;
    }
    g_columns.push_back(c);
  } else if (id == hostm_row_emit) {
    // Replaces the message text with the cell values: a string cell "a" and an integer cell 5 give
    // "row a 5". Columns of other types add nothing.
    line = "row";
    for (const Column& c : g_columns) {
      if (c.type == hostcol_string) line += " " + text_of(*static_cast<HostString**>(c.cell));
      if (c.type == hostcol_int) line += " " + std::to_string(*static_cast<int32_t*>(c.cell));
    }
  }
  m.lines.push_back(line);
  return 0;
}

int32_t group_close(HostObject*, void*, uint32_t, int32_t, HostAttr*) {
  recording_manager().lines.push_back("group close");
  return 0;
}

constexpr int32_t kIds[] = {hostm_create,   hostm_add_fact, hostm_columns_done, hostm_close,
                            hostm_set_option, hostm_row_emit, hostm_column_add, hostm_note,
                            hostm_equation_begin, hostm_publish, hostm_release};

HostMethodBlock g_block{&handler, {}, 0, {}};
HostMethodBlock g_close_block{&group_close, {}, 0, {}};
HostMethod g_methods[std::size(kIds)];
HostMethod* g_bucket[1] = {nullptr};
HostClass g_class{};
HostClass g_group_class{};

// The bucket pointer doubles as the built flag, so repeated calls return at once. With a mask of 0
// a masked id selects bucket 0, which holds the whole chain.
void build() {
  if (g_class.buckets != nullptr) return;
  for (size_t i = 0; i < std::size(kIds); ++i) {
    g_methods[i].next = i + 1 < std::size(kIds) ? &g_methods[i + 1] : nullptr;
    g_methods[i].data = reinterpret_cast<void*>(intptr_t{kIds[i]});
    g_methods[i].block = &g_block;
    g_methods[i].id = kIds[i];
  }
  g_bucket[0] = &g_methods[0];
  g_class.buckets = g_bucket;
  g_class.bucket_mask = 0;
  g_group_class.buckets = g_bucket;
  g_group_class.generic_block = &g_close_block;
  g_manager.cls = &g_class;
  g_table.cls = &g_class;
  g_group.cls = &g_group_class;
}

}  // namespace

RecordingManager& recording_manager() {
  static RecordingManager m;
  build();
  return m;
}

HostObject* RecordingManager::manager() { return &g_manager; }
HostObject* RecordingManager::group() { return &g_group; }
// Clears the record, the armed failure and the columns; the objects and their method table stay
// usable.
void RecordingManager::reset() {
  lines.clear();
  fail_id = 0;
  fail_status = -7;
  g_columns.clear();
}
