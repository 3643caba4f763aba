// Shared pieces of the statement actions.
#include <cstring>

#include "abi/stmt_record.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/stmt/stmt_helpers.h"

namespace {

constexpr int32_t kNameGrowth = 10;
// Room is added while fewer than five entries are free. An empty list grows to 10 on its first
// append, and the seventh append, finding 10 - 6 = 4 free, grows it to 20.
constexpr int32_t kNameFreeLeast = 5;

// Moves OLD_COUNT entries of WIDTH bytes into FRESH and frees OLD.
void move_block(void* fresh, void* old, int32_t old_count, int32_t width, HostAllocator* allocator) {
  if (!old || old_count <= 0) return;
  std::memcpy(fresh, old, static_cast<size_t>(old_count) * width);
  allocator->ops->free(allocator, old, static_cast<int64_t>(old_count) * width, 0);
}

}  // namespace

int32_t stmt_end_step(int32_t code) {
  host_step_end(code, 0);
  return 1;
}

// Cuts to 32 characters and adds a NUL, so last_name needs room for 33 bytes. A negative length is
// taken as empty.
void stmt_remember_last(VarListState* lists, const char* name, int32_t length) {
  if (length > kStmtNameWidth) length = kStmtNameWidth;
  if (length < 0) length = 0;
  std::memcpy(lists->last_name, name, static_cast<size_t>(length));
  lists->last_name[length] = '\0';
  lists->last_name_length = length;
}

int32_t stmt_name_append(NameList* list, HostAllocator* allocator, const char* name, int32_t length, bool unique) {
  if (length > kStmtNameWidth) length = kStmtNameWidth;
  if (length < 0) length = 0;
  // The comparison is by bytes after the cut, so names that differ only in case count as
  // different, while two long names with the same first 32 characters count as one.
  if (unique)
    for (int32_t i = 0; i < list->count; ++i)
      if (list->lengths[i] == length && std::memcmp(list->names[i], name, static_cast<size_t>(length)) == 0) return 0;
  if (list->capacity - list->count < kNameFreeLeast) {
    // All three arrays are taken before any moves, so a failure leaves the
    // list as it was.
    int32_t grown = list->capacity + kNameGrowth;
    const int64_t name_bytes = static_cast<int64_t>(grown) * kStmtNameWidth, length_bytes = int64_t{grown} * 4;
    // Each request is made only if the one before it succeeded, so testing lengths alone covers
    // all three.
    void* names = rt_alloc(allocator, name_bytes, kHostAllocCleared);
    void* flags = names ? rt_alloc(allocator, grown, kHostAllocCleared) : nullptr;
    void* lengths = flags ? rt_alloc(allocator, length_bytes, kHostAllocCleared) : nullptr;
    if (!lengths) {
      if (names) allocator->ops->free(allocator, names, name_bytes, 0);
      if (flags) allocator->ops->free(allocator, flags, grown, 0);
      // Out of memory is no fault of the statement.
      proc_no_memory(!names ? name_bytes : !flags ? int64_t{grown} : length_bytes);
      host_step_end(kStepNoMemory, 0);
      return -1;
    }
    move_block(names, list->names, list->capacity, kStmtNameWidth, allocator);
    move_block(flags, list->flags, list->capacity, 1, allocator);
    move_block(lengths, list->lengths, list->capacity, 4, allocator);
    list->names = static_cast<char(*)[kStmtNameWidth]>(names);
    list->flags = static_cast<uint8_t*>(flags);
    list->lengths = static_cast<int32_t*>(lengths);
    list->capacity = grown;
  }
  // A 32-character name fills its entry with no NUL, so readers must use the matching length.
  std::memcpy(list->names[list->count], name, static_cast<size_t>(length));
  list->lengths[list->count] = length;
  list->width = kStmtNameWidth;
  ++list->count;
  return 1;
}

// The array pointer is replaced on each success because growth may move the block; callers must
// not keep an older copy. A failure leaves the array pointer and count untouched.
bool stmt_int_append(int32_t** array, int32_t* capacity, int32_t* count, int32_t value, HostAllocator* allocator) {
  void* grown = proc_grow_array(*array, capacity, *count, 4, allocator);
  if (!grown) return false;
  *array = static_cast<int32_t*>(grown);
  (*array)[(*count)++] = value;
  return true;
}

void stmt_proc_name(char* name, int32_t* length) {
  const StmtRecord* root = proc_task_record()->root;
  // Without a root record the name stays all blanks. With one, the full 32 bytes of the keyword
  // are copied.
  std::memset(name, ' ', kStmtNameWidth);
  if (root) std::memcpy(name, root->keyword, kStmtNameWidth);
  host_text_upcase(name, kStmtNameWidth);
  *length = static_cast<int32_t>(rt_trimmed_length(name, kStmtNameWidth));
}

VarListState* stmt_var_lists(StmtParseState* state) {
  if (state->var_lists) return state->var_lists;
  auto* lists = static_cast<VarListState*>(proc_alloc_or_end(state->allocator, sizeof(VarListState), kHostAllocCleared));
  if (!lists) return nullptr;
  lists->allocator = state->allocator;
  // The input is taken once, when the lists are first made, by either CLASS or the first node.
  // Numeric checks use this handle, while name look-ups read the task record each time.
  lists->input = static_cast<HostDataSet*>(proc_task_record()->input_handles[0]);
  lists->data_set_slot = state->data_set_slot;
  std::memset(lists->class_library, ' ', sizeof lists->class_library);
  std::memset(lists->class_member, ' ', sizeof lists->class_member);
  stmt_proc_name(lists->proc_name, &lists->proc_name_length);
  state->var_lists = lists;
  return lists;
}

char* stmt_range_names(HostAllocator* allocator, const char* start, int32_t start_length, const char* end,
                       int32_t end_length, int32_t* count) {
  char* names = nullptr;
  // The expansion takes the end before the start, the reverse of this function's own order. A
  // range with equal ends, such as x3-x3, succeeds with a block and a count of 0, so callers must
  // test the pointer and not the count.
  int32_t rc = proc_expand_numbered_range(allocator, end, end_length, start, start_length, &names, count);
  if (rc == 0) return names;
  // Each failure names both ends, so the user sees which range is meant.
  host_msg_issue(rc == -4 ? msg::range_too_long : msg::range_unreadable, start_length, start, end_length, end);
  host_step_end(kStepStatementError, 0);
  return nullptr;
}

void stmt_range_free(HostAllocator* allocator, char* names, int32_t count) {
  // The expansion allocates one entry more than it counts, so the size given back is (count + 1)
  // entries: five for x1-x5, whose count is 4.
  if (names) allocator->ops->free(allocator, names, static_cast<int64_t>(count + 1) * kRangeNameWidth, 0);
}

int32_t stmt_range_entry_length(const char* entry, bool* cut) {
  *cut = entry[kStmtNameWidth] == kRangeNameCut;
  // In a cut entry the mark stands where the NUL would be, so the length is bounded at 32 and
  // never runs into the mark.
  return static_cast<int32_t>(strnlen(entry, kStmtNameWidth));
}
