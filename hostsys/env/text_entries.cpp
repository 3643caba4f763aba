// Text entries: ASCII upper-casing, name comparison, integer texts and
// byte comparison.
#include <cstring>

#include "env/host_entries_impl.h"
#include "env/host_system.h"

HostTextCalls& host_text_calls() {
  static HostTextCalls calls;
  return calls;
}

namespace host_impl {

void host_text_upcase(char* text, int32_t length) {
  ++host_text_calls().upcase;
  const uint8_t* table = host_system().env()->upcase_table;
  for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

// 0 when equal; else +-k, k the 1-based position of the first difference,
// negative when a sorts first; the shorter text counts as blank-padded.
int32_t host_collate_compare(const char* a, int32_t la, const char* b, int32_t lb, int32_t) {
  ++host_text_calls().collate;
  const uint8_t* up = host_system().env()->upcase_table;
  if (la < 0) la = 0;
  if (lb < 0) lb = 0;
  int32_t n = la < lb ? la : lb;
  for (int32_t j = 0; j < n; ++j) {
    uint8_t x = up[static_cast<uint8_t>(a[j])], y = up[static_cast<uint8_t>(b[j])];
    if (x != y) return x < y ? -(j + 1) : j + 1;
  }
  const char* longer = la > lb ? a : b;
  for (int32_t j = n; j < (la > lb ? la : lb); ++j) {
    uint8_t c = up[static_cast<uint8_t>(longer[j])];
    if (c == ' ') continue;
    bool a_first = la > lb ? c < ' ' : c > ' ';
    return a_first ? -(j + 1) : j + 1;
  }
  return 0;
}

// Digits only, within the int32 range: 0 and the value, else 1.
int32_t host_text_to_int(const char* text, int32_t length, int32_t, void*, int32_t* value) {
  if (value != nullptr) *value = 0;
  if (HOST_FAIL_POINT(host_text_to_int)) return 1;
  if (text == nullptr || length < 1 || length > 10) return 1;
  int64_t v = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 1;
    v = v * 10 + (text[i] - '0');
  }
  if (v > INT32_MAX) return 1;
  if (value != nullptr) *value = static_cast<int32_t>(v);
  return 0;
}

int32_t host_mem_compare(const void* a, const void* b, int64_t count) {
  if (count <= 0) return 0;
  int r = std::memcmp(a, b, static_cast<size_t>(count));
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace host_impl
