// BY groups, passes, the record routines and the moves of read lists and
// output definitions (see data_api.h).
#include <cstring>

#include "abi/missing.h"
#include "data/data_api.h"
#include "data/data_report.h"
#include "data/values.h"
#include "env/host_status.h"

namespace {

// Splits an input table into BY groups, hands out its records group by group, appends output
// records and carries out the copies of read lists and output definitions. data_next_group or
// data_pass_start places the input at a group, and data_read_record then advances pos until the
// group ends. These calls share group, pos and the head fields of the DataSetObject, and the
// groups are built on first use. A refused handle yields a status, while a failed record file or a
// break in the sort order ends the step.
inline constexpr int32_t kStatusEndOfGroup = 1;

// A positive result means x belongs after y in the BY order. For a descending variable 5 before 3
// first compares as positive and is then flipped, so make_groups takes it as being in order.
int compare_by(const DataSetObject& d, const ByVar& b, const uint8_t* x, const uint8_t* y) {
  const Variable& v = d.table->schema.vars[static_cast<size_t>(b.index)];
  int c;
  if (v.kind == VarKind::Num) {
    double p, q;
    std::memcpy(&p, x + v.offset, 8);
    std::memcpy(&q, y + v.offset, 8);
    c = compare_numbers(p, q);
  } else {
    c = compare_chars(x + v.offset, y + v.offset, v.length);
  }
  return b.descending ? -c : c;
}

// A record of the table; a failure of its file ends the step.
const uint8_t* record_at(DataSetObject& d, RecordWindow& w, int64_t i) {
  const uint8_t* p = w.at(*d.table, i);
  if (!p) {
    data_report_spill(d.display, *d.table);
    data_end_step(kCodeServiceFailed);
  }
  return p;
}

// Groups over the whole data set, checked at once: a break in the order
// ends the step before any group is seen.
void make_groups(DataSetObject& d) {
  const Table& t = *d.table;
  const int64_t n = t.count();
  d.group_starts.assign(1, 0);
  RecordWindow w;  // holds record i - 1 while record i is read
  // Without BY variables the loop is skipped and the starts are 0 and n, one group even when the
  // table is empty. With keys A A B B C the starts become 0, 2, 4 and 5, which is three groups.
  for (int64_t i = 1; i < n && !d.by.empty(); ++i) {
    const uint8_t* before = record_at(d, w, i - 1);
    const uint8_t* here = record_at(d, w, i);
    for (const ByVar& b : d.by) {
      int c = compare_by(d, b, before, here);
      // The first BY variable that differs decides alone. Later ones may fall back when an earlier
      // one rises, so comparing them too would report sorted data as unsorted.
      if (c == 0) continue;
      if (c > 0 && !d.notsorted) {
        data_report(kMsgNotSorted, {d.display, t.schema.vars[static_cast<size_t>(b.index)].name, static_cast<int32_t>(i + 1)});
        data_end_step(kCodeServiceFailed);
      }
      d.group_starts.push_back(i);
      break;
    }
  }
  // The closing entry gives the last group its end; group_count relies on it by taking the size
  // less one.
  d.group_starts.push_back(n);
  d.groups_ready = true;
}

// Clearing current makes data_record_reference fall back to the first record of the new group
// instead of one from the old group.
void enter_group(DataSetObject& d, int64_t g) {
  d.group = g;
  d.pos = g < d.group_count() ? d.group_starts[static_cast<size_t>(g)] : 0;
  d.head.current = nullptr;
  d.head.current_mark = nullptr;
}

// Lets a caller read without asking for a group first: it starts in group 0, and a later
// data_next_group goes on to group 1.
void ensure_group(DataSetObject& d) {
  if (!d.groups_ready) make_groups(d);
  if (d.group < 0) enter_group(d, 0);
}

void store_number(uint8_t* p, double v) { std::memcpy(p, &v, 8); }

}  // namespace

int32_t data_next_group(DataSetObject& d) {
  if (d.output || d.closed) return 0;
  if (!d.groups_ready) make_groups(d);
  int64_t g = d.group + 1;
  if (g >= d.group_count()) {
    // Parking at the count, not beyond it, keeps repeated calls returning 0 and makes reads report
    // the end of the group.
    d.group = d.group_count();
    d.head.current = nullptr;
    d.head.current_mark = nullptr;
    return 0;
  }
  enter_group(d, g);
  return 1;
}

void data_pass_start(DataSetObject& d, int32_t code) {
  if (d.output) return;  // passes before writes concern the input only
  if (code == kPassRestart) {
    if (!d.groups_ready) make_groups(d);
    // Before the first group again: the next data_next_group or read enters group 0. The groups
    // themselves are kept.
    d.group = -1;
    d.head.current = nullptr;
    d.head.current_mark = nullptr;
    return;
  }
  if (code != kPassGroup) {
    data_report(kMsgServiceMisuse, {d.display, "host_ds_pass_start was given the pass code " + std::to_string(code) +
                                                   "; the codes are 66 and 70"});
    data_end_step(kCodeServiceFailed);
  }
  ensure_group(d);
  // Goes back to the first record of the same group; once the groups are used up there is nothing
  // to rewind.
  if (d.group < d.group_count()) enter_group(d, d.group);
}

int32_t data_read_record(DataSetObject& d, HostRecordIo* io) {
  if (d.output || d.closed) {
    d.head.status = static_cast<uint32_t>(kStatusNotReadable);
    return kStatusNotReadable;
  }
  ensure_group(d);
  int32_t status;
  if (d.group < d.group_count() && d.pos < d.group_starts[static_cast<size_t>(d.group) + 1]) {
    // The caller gets a pointer into the table's records or the window, not a copy, so it must not
    // write through it although the type allows that.
    void* rec = const_cast<uint8_t*>(record_at(d, d.window, d.pos++));
    io->buffer = rec;
    d.head.current_mark = rec;
    status = 0;
  } else {
    d.head.current = nullptr;
    d.head.current_mark = nullptr;
    status = kStatusEndOfGroup;
  }
  d.head.status = static_cast<uint32_t>(status);
  return status;
}

int32_t data_write_record(DataSetObject& d) {
  int32_t status = 0;
  if (!d.output || d.closed || !d.defined) {
    status = kStatusNotWritable;
  } else {
    if (!d.out->append(d.record.data())) {
      data_report_spill(d.display, *d.out);
      data_end_step(kCodeServiceFailed);
    }
  }
  d.head.status = static_cast<uint32_t>(status);
  return status;
}

// For input the choice runs from the current record to the group's first record and last to a
// blank one. The separate reference window keeps this fetch from displacing the record last read
// through d.window.
const void* data_record_reference(DataSetObject& d) {
  if (d.output) return d.defined ? d.record.data() : nullptr;
  if (d.head.current) return d.head.current;
  if (d.groups_ready && d.group >= 0 && d.group < d.group_count()) {
    int64_t first = d.group_starts[static_cast<size_t>(d.group)];
    if (first < d.group_starts[static_cast<size_t>(d.group) + 1]) return record_at(d, d.reference, first);
  }
  return d.blank_record.data();
}

void data_list_move(VarListObject& l, const void* source, void* destination) {
  if (!source) return;
  const auto* src = static_cast<const uint8_t*>(source);
  if (l.plain) {
    // The record's runs straight to the destination: the per-run choices
    // below cost as much as the copies of a row of numbers.
    if (!destination) return;
    auto* base = static_cast<uint8_t*>(destination);
    for (const MoveRun& r : l.runs) std::memcpy(base + r.to, src + r.from, static_cast<size_t>(r.bytes));
    return;
  }
  for (const MoveRun& r : l.runs) {
    auto* base = static_cast<uint8_t*>(r.dest ? r.dest : destination);
    if (!base) continue;
    uint8_t* to = base + r.to;
    if (r.missing) {
      store_number(to, missing_value());
      continue;
    }
    std::memcpy(to, src + r.from, static_cast<size_t>(r.bytes));
    if (r.pad > 0) std::memset(to + r.bytes, ' ', static_cast<size_t>(r.pad));
  }
}

void data_list_add(VarListObject& l, const Variable& v, int32_t offset, void* destination, int32_t length, int32_t code) {
  const bool numeric = code == kReadNumeric || code == kReadNumericFixed;
  if (numeric && v.kind != VarKind::Num) {
    l.runs.push_back({0, offset, destination, 8, 0, true});
    l.plain = false;
    return;
  }
  // A character variable of length 8 read into 12 bytes gives n = 8 and pad = 4; read into 5 bytes
  // it is cut to n = 5 with no padding.
  const int32_t n = numeric ? 8 : std::min(length, v.length);
  const int32_t pad = numeric ? 0 : length - n;
  if (pad > 0 || destination) l.plain = false;
  if (!l.runs.empty()) {
    MoveRun& last = l.runs.back();
    // Numbers at record offsets 0 and 8 bound for 16 and 24 merge into one run of 16 bytes. A run
    // with padding cannot grow, since its blanks come after all its copied bytes.
    if (!last.missing && last.pad == 0 && last.dest == destination && last.from + last.bytes == v.offset &&
        last.to + last.bytes == offset) {
      last.bytes += n;
      last.pad = pad;
      return;
    }
  }
  l.runs.push_back({v.offset, offset, destination, n, pad, false});
}

// Entry i of the definition fills variable i of the target schema, so both must keep the same
// order. Character values are copied at the target's length, so whatever a value or source
// variable points to must hold that many bytes.
void data_def_move(OutDefObject& def, const void* reference, void* record) {
  auto* rec = static_cast<uint8_t*>(record);
  const auto* ref = static_cast<const uint8_t*>(reference);
  const Schema& out = def.target->out->schema;
  for (size_t i = 0; i < def.vars.size(); ++i) {
    const OutVar& ov = def.vars[i];
    const Variable& v = out.vars[i];
    uint8_t* to = rec + v.offset;
    const uint8_t* from = nullptr;
    if (ov.source_var >= 0) {
      if (ref) from = ref + def.source->schema().vars[static_cast<size_t>(ov.source_var)].offset;
    } else {
      from = static_cast<const uint8_t*>(ov.value);
    }
    if (v.kind == VarKind::Num) {
      if (from) std::memcpy(to, from, 8);
      else store_number(to, missing_value());
    } else {
      if (from) std::memcpy(to, from, static_cast<size_t>(v.length));
      else std::memset(to, ' ', static_cast<size_t>(v.length));
    }
  }
}

namespace {

// A null io becomes a null handle, which find refuses, so the caller gets a status instead of a
// null dereference.
int32_t inline_read(HostRecordIo* io) {
  DataSetObject* d = data_services().find(io ? io->data_set : nullptr);
  if (!d) return kStatusNotReadable;
  return data_read_record(*d, io);
}

int32_t inline_write(HostRecordIo* io) {
  DataSetObject* d = data_services().find(io ? io->data_set : nullptr);
  if (!d) return kStatusNotWritable;
  return data_write_record(*d);
}

}  // namespace

const HostDsRoutines kDataSetRoutines = {{&inline_read, nullptr, nullptr, &inline_write}};
