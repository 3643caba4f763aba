// Level collection of CLASS expansion: one pass over the whole input (every
// BY group, so that every group gets the same columns) collects each CLASS
// variable's distinct level texts in order of first appearance; then each
// variable gets one main-effect column per level.
#include <climits>
#include <cstring>

#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "msg_names.h"
#include "proc/class/class_expand.h"
#include "proc/class/class_internal.h"
#include "proc/stmt/stmt_records.h"

namespace {

constexpr int32_t kFirstLevelCapacity = 16;

// FNV-1a over the bytes, with unsigned wraparound. The cast to uint8_t keeps the hash the same
// whether char is signed or not.
uint32_t text_hash(const char* text, int32_t length) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
  return h;
}

// Linear probing from the hash position. It does not look for an equal text, so the caller must
// know the level is new, and its slot and length must be filled in first. The loop ends because
// the index has at least twice as many entries as there are levels.
void index_insert(ClassLevelList* levels, int32_t number) {
  const char* text = levels->slots + static_cast<int64_t>(number) * levels->width;
  uint32_t mask = static_cast<uint32_t>(levels->index_size - 1);
  uint32_t at = text_hash(text, levels->lengths[number]) & mask;
  while (levels->index[at] >= 0) at = (at + 1) & mask;
  levels->index[at] = number;
}

// Room for one more level: the slots, lengths and index grow together
// (capacity doubled); false when memory runs out.
bool reserve_level(VarListState* lists, ClassLevelList* levels) {
  if (levels->count < levels->capacity) return true;
  int64_t capacity = levels->capacity == 0 ? kFirstLevelCapacity : int64_t{levels->capacity} * 2;
  // The index holds twice the capacity in a power of two that fits int32.
  if (capacity > (int64_t{1} << 28)) return false;
  auto* slots = static_cast<char*>(class_alloc(lists, capacity, levels->width));
  auto* lengths = static_cast<int32_t*>(class_alloc(lists, capacity, sizeof(int32_t)));
  auto* index = static_cast<int32_t*>(class_alloc(lists, capacity * 2, sizeof(int32_t)));
  // Nothing in the list has changed yet, so a failed allocation leaves the old blocks in use.
  if (!slots || !lengths || !index) return false;
  if (levels->count > 0) {
    std::memcpy(slots, levels->slots, static_cast<size_t>(int64_t{levels->count} * levels->width));
    std::memcpy(lengths, levels->lengths, static_cast<size_t>(levels->count) * sizeof(int32_t));
  }
  // The old blocks stay with the procedure allocator until the step ends.
  levels->slots = slots;
  levels->lengths = lengths;
  levels->capacity = static_cast<int32_t>(capacity);
  levels->index = index;
  levels->index_size = static_cast<int32_t>(capacity * 2);
  // Bytes of 0xFF make every entry -1, the free mark; the zeros from class_alloc would read as
  // level 0.
  std::memset(index, 0xFF, static_cast<size_t>(levels->index_size) * sizeof(int32_t));
  // Positions depend on the mask, so every level is placed again. This needs the new slots,
  // lengths and index_size already in the list.
  for (int32_t n = 0; n < levels->count; ++n) index_insert(levels, n);
  return true;
}

// The text must not be in the list yet and must be no longer than the slot width. Room is made
// first because growing replaces the slots that the new text is copied into.
bool add_level(VarListState* lists, ClassLevelList* levels, const char* text, int32_t length) {
  if (!reserve_level(lists, levels)) return false;
  int32_t n = levels->count++;
  char* slot = levels->slots + static_cast<int64_t>(n) * levels->width;
  if (length > 0) std::memcpy(slot, text, static_cast<size_t>(length));
  levels->lengths[n] = length;
  index_insert(levels, n);
  return true;
}

}  // namespace

int32_t class_level_text(const ClassVarRecord* record, char* buffer, const char** text) {
  if (record->kind == kClassKindNumeric) {
    *text = buffer;
    // Values with the same "%g" text share a level: 0.3 and 0.1 + 0.2 both give "0.3".
    return host_snprintf(buffer, kClassNumericLevelWidth, "%g", record->value);
  }
  *text = record->chars;
  if (!record->chars) return 0;
  // "New York" gives "New" with length 3, and a value that starts with a blank gives the empty
  // text. The text is not terminated, so it is used with its length.
  const void* blank = std::memchr(record->chars, ' ', static_cast<size_t>(record->char_length));
  return blank ? static_cast<int32_t>(static_cast<const char*>(blank) - record->chars) : record->char_length;
}

int32_t class_level_find(const ClassLevelList* levels, const char* text, int32_t length) {
  // A list that has no level yet has no index to probe.
  if (levels->index_size == 0) return -1;
  uint32_t mask = static_cast<uint32_t>(levels->index_size - 1);
  for (uint32_t at = text_hash(text, length) & mask;; at = (at + 1) & mask) {
    int32_t n = levels->index[at];
    // Levels are never removed, so a free entry on the probe path proves that the text is absent.
    if (n < 0) return -1;
    if (levels->lengths[n] == length &&
        (length == 0 || std::memcmp(levels->slots + static_cast<int64_t>(n) * levels->width, text,
                                    static_cast<size_t>(length)) == 0))
      return n;
  }
}

// Runs after each observation is read and before proc_class_design_value, which compares
// level_index with the level numbers of the columns.
void proc_class_observation_levels(VarListState* lists) {
  char buffer[kClassNumericLevelWidth];
  for (int32_t r = 0; r < lists->class_var_count; ++r) {
    ClassVarRecord* record = &lists->class_vars[r];
    if (record->class_index < 0) continue;
    const char* text = nullptr;
    int32_t length = class_level_text(record, buffer, &text);
    // The same test as in the collection pass; character values that start with a period have no
    // level either. With -1 no column matches, so the factor yields 0, or missing for a missing
    // numeric value.
    bool no_level = length > 0 && text[0] == '.';
    record->level_index = no_level ? -1 : class_level_find(&lists->levels[record->class_index], text, length);
  }
}

int32_t proc_class_collect_levels(HostVarList* list, HostRecordIo* io, int64_t, VarListState* lists) {
  host_ds_readlist_end(list);
  int32_t class_vars = 0;
  for (int32_t r = 0; r < lists->class_var_count; ++r)
    if (lists->class_vars[r].is_class) ++class_vars;
  // One list per CLASS variable, found through class_index, and at least one so that the request
  // is never for zero entries.
  lists->levels = static_cast<ClassLevelList*>(class_alloc(lists, class_vars > 0 ? class_vars : 1,
                                                           sizeof(ClassLevelList)));
  if (!lists->levels) return -1;
  for (int32_t r = 0; r < lists->class_var_count; ++r) {
    ClassVarRecord* record = &lists->class_vars[r];
    if (record->class_index < 0) continue;
    ClassLevelList* levels = &lists->levels[record->class_index];
    // Set before the first level is added, because reserve_level sizes the slots by it. A
    // character variable's own length holds any of its values.
    levels->width = record->kind == kClassKindChar && record->char_length > 0 ? record->char_length
                                                                                : kClassNumericLevelWidth;
  }

  HostDataSet* input = lists->input;
  host_ds_pass_start(input, kPassRestart);
  char buffer[kClassNumericLevelWidth];
  while (host_ds_next_group(input)) {
    while (rt_ds_read_obs(io, list, nullptr)) {
      for (int32_t r = 0; r < lists->class_var_count; ++r) {
        const ClassVarRecord* record = &lists->class_vars[r];
        if (record->class_index < 0 || record->kind == 0) continue;
        const char* text = nullptr;
        int32_t length = class_level_text(record, buffer, &text);
        // An empty text is not skipped here: a blank character value becomes a level of length 0.
        if (length > 0 && text[0] == '.') continue;
        ClassLevelList* levels = &lists->levels[record->class_index];
        // Level numbers follow first appearance: values b, a, b make b level 0 and a level 1. The
        // lookup also keeps duplicates out of the index, which index_insert does not check.
        if (class_level_find(levels, text, length) >= 0) continue;
        if (!add_level(lists, levels, text, length)) return -1;
      }
    }
  }

  // One main-effect column per level, CLASS variables in CLASS order.
  DesignColumn** tail = &lists->main_columns;
  // Starts only after the whole pass, when the level counts are final and the slots no longer
  // move, so the columns can point at the level texts.
  for (int32_t r = 0; r < lists->class_var_count; ++r) {
    ClassVarRecord* record = &lists->class_vars[r];
    if (record->class_index < 0) continue;
    ClassLevelList* levels = &lists->levels[record->class_index];
    int64_t definitions = int64_t{lists->design_column_count} + levels->count;
    if (definitions + lists->input_var_count > INT32_MAX) {
      char text[24];
      int32_t n = class_count_text(definitions, text, sizeof text);
      host_msg_issue(msg::class_too_many_columns, n, static_cast<const char*>(text));
      return -1;
    }
    lists->design_column_count = static_cast<int32_t>(definitions);
    // Only a message: the single level still gets its column.
    if (levels->count == 1)
      host_msg_issue(msg::class_one_level, static_cast<int32_t>(record->name.length), static_cast<const char*>(record->name.chars));
    if (levels->count == 0) continue;  // no column; a list that names it is refused
    auto* columns = static_cast<DesignColumn*>(class_alloc(lists, levels->count, sizeof(DesignColumn)));
    if (!columns) return -1;
    for (int32_t n = 0; n < levels->count; ++n) {
      DesignColumn* c = &columns[n];
      const char* level = levels->slots + static_cast<int64_t>(n) * levels->width;
      int32_t length = levels->lengths[n];
      c->factors[0] = record;
      c->factor_count = 1;
      c->level_count = 1;
      c->level_texts[0] = level;
      c->level_lengths[0] = length;
      c->level_numbers[0] = n;
      c->name.capacity = kClassNameWidth;
      c->name.chars = c->name_chars;
      std::memset(c->name_chars, ' ', sizeof c->name_chars);
      class_name_piece(&c->name, record->name.chars, static_cast<int32_t>(record->name.length));
      // Variable SEX with level F gives the name SEXF and the label "SEX = F". A piece too long
      // for the name is left out, while the label keeps it whole.
      class_name_piece(&c->name, level, length);
      int64_t label_length = record->name.length + 3 + length;
      c->label.chars = static_cast<char*>(class_alloc(lists, label_length, 1));
      if (!c->label.chars) return -1;
      c->label.capacity = label_length;
      char* out = c->label.chars;
      std::memcpy(out, record->name.chars, static_cast<size_t>(record->name.length));
      std::memcpy(out + record->name.length, " = ", 3);
      if (length > 0) std::memcpy(out + record->name.length + 3, level, static_cast<size_t>(length));
      c->label.length = label_length;
    }
    columns[0].array_count = levels->count;
    // Entry n of this array is the column of level n.
    levels->columns = columns;
    *tail = columns;
    tail = &columns[0].next_array;
  }
  return 0;
}
