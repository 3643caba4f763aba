// Shared helpers of CLASS expansion (see class_internal.h).
#include <cstring>

#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/class/class_internal.h"
#include "proc/stmt/stmt_records.h"

// Gives CLASS expansion its cleared memory, bounded name building and refusal ending. A request
// too large to attempt is reported as count x size and comes back null, which callers must test.
void* class_alloc(VarListState* lists, int64_t count, int64_t size) {
  constexpr int64_t kMostBytes = int64_t{1} << 46;
  int64_t bytes = 0;
  // Dividing the limit keeps the check from overflowing, and the size test before it rules out
  // division by zero; with size 8, count may reach 2^43.
  bool fits = count >= 0 && size > 0 && count <= kMostBytes / size;
  if (fits) bytes = count * size;
  // A size that fits and finds no memory ends the step as out of memory.
  void* block = fits ? proc_alloc_or_end(lists->allocator, bytes > 0 ? bytes : 1, kHostAllocCleared) : nullptr;
  if (!block) {
    char text[48];
    int32_t n = fits ? class_count_text(bytes, text, sizeof text) : host_snprintf(text, sizeof text, "%lld x %lld",
                                                                                   static_cast<long long>(count),
                                                                                   static_cast<long long>(size));
    host_msg_issue(msg::class_no_memory, n, static_cast<const char*>(text));
  }
  return block;
}

void class_name_piece(TextBuffer* name, const char* piece, int32_t length) {
  // A piece that does not fit is dropped whole, never cut: with capacity 10 and length 4, four
  // characters go in but five do not. No terminator is written.
  if (length + 1 < name->capacity - name->length) {
    std::memcpy(name->chars + name->length, piece, static_cast<size_t>(length));
    name->length += length;
  }
}

int32_t class_count_text(int64_t value, char* buffer, int32_t capacity) {
  return host_snprintf(buffer, capacity, "%lld", static_cast<long long>(value));
}

void class_end_refused(VarListState* lists, const char* what) {
  XoinfoName name{};
  // Without an input or its name, the message still goes out with an empty name.
  if (!lists->input || xoinfo(lists->input, kXoName, &name) != 0) name.length = 0;
  int32_t length = name.length < 0 ? 0 : name.length > 41 ? 41 : name.length;
  host_msg_issue(msg::class_item_refused, static_cast<int32_t>(std::strlen(what)), what, length, static_cast<const char*>(name.text));
  host_step_end(kStepStatementError, 0);
}
