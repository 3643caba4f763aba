// Text and name helpers. Names are blank-padded fixed-width texts without
// terminators, compared without regard to case.
#include "abi/host_types.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "msg_names.h"

#include <cstring>

#include "host/host_vectors.h"
#include "host/host_memory.h"

namespace {

// Byte of the multi-byte descriptor that asks for the host's collation.
constexpr size_t kMultiByteCollate = 0x48;

// The session's multi-byte descriptor, or NULL in single-byte sessions.
const uint8_t* session_multibyte() {
  const HostEncoding* enc = host_env->encoding;
  // NULL covers both a missing encoding and one without a multi-byte descriptor, so callers test
  // one pointer.
  return enc ? static_cast<const uint8_t*>(enc->multibyte) : nullptr;
}

}  // namespace

// Reuses the block of dest while the text fits and replaces it only when the capacity is too
// small. The two buffers must not share characters, since dest is blanked before the copy.
void rt_text_assign(const TextBuffer* source, TextBuffer* dest) {
  if (source->length > dest->capacity) {
    // The old block stays with the task allocator, which frees it at step end.
    auto* block = static_cast<char*>(rt_alloc(host_env->task_allocator, source->length, kHostAllocZeroed));
    if (block == nullptr) {
      host_msg_issue(msg::no_memory, int64_t{source->length});
      host_step_end(kStepNoMemory, 0);
    }
    dest->chars = block;
    dest->capacity = source->length;
  } else if (dest->capacity > 0) {
    // Blanks the whole capacity, so that after a shorter text the tail holds padding and not old
    // characters.
    std::memset(dest->chars, ' ', static_cast<size_t>(dest->capacity));
  }
  if (source->length > 0) std::memcpy(dest->chars, source->chars, static_cast<size_t>(source->length));
  dest->length = source->length;
}

// The sign gives the order and the size the one-based position of the first difference: "AB"
// against "AC" gives -2. Trailing blanks do not count, so "AB" equals "AB  ". This holds for the
// table comparison; the host's collation returns its own result, and only it uses collating.
int32_t rt_compare_names(const char* a, int32_t la, const char* b, int32_t lb, int32_t collating) {
  const uint8_t* mb = session_multibyte();
  if (mb != nullptr && mb[kMultiByteCollate] != 0) return host_collate_compare(a, la, b, lb, collating);
  const uint8_t* up = host_env->upcase_table;
  const auto* ua = reinterpret_cast<const unsigned char*>(a);
  const auto* ub = reinterpret_cast<const unsigned char*>(b);
  int32_t shorter = la < lb ? la : lb;
  for (int32_t j = 0; j < shorter; ++j) {
    unsigned ca = up[ua[j]], cb = up[ub[j]];
    if (ca != cb) return ca < cb ? -(j + 1) : j + 1;
  }
  if (la == lb) return 0;
  const unsigned blank = up[static_cast<unsigned char>(' ')];
  bool a_longer = la > lb;
  const unsigned char* rest = a_longer ? ua : ub;
  int32_t longer = a_longer ? la : lb;
  for (int32_t k = shorter; k < longer; ++k) {
    unsigned c = up[rest[k]];
    if (c == blank) continue;
    // The shorter name counts as blank from here on, so the other's character is compared with a
    // blank. For "A" against "AB", B sorts above the blank, a comes first and the result is -2.
    bool a_first = a_longer ? c < blank : c > blank;
    return a_first ? -(k + 1) : k + 1;
  }
  return 0;
}

void rt_upcase_in_place(char* text, int32_t length) {
  if (session_multibyte() != nullptr) {
    // A multi-byte character cannot be mapped one byte at a time through the table, so the host
    // converts the text.
    host_text_upcase(text, length);
    return;
  }
  const uint8_t* up = host_env->upcase_table;
  for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(up[static_cast<unsigned char>(text[i])]);
}

int64_t rt_str_length(const char* text) {
  return text ? static_cast<int64_t>(std::strlen(text)) : 0;
}

// A count of 0 returns 1, since no byte differs.
int32_t rt_mem_all_char(int32_t value, const void* bytes, int32_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (int32_t i = 0; i < count; ++i)
    if (p[i] != static_cast<unsigned char>(value)) return 0;
  return 1;
}

// Writes no terminator and returns the length; the buffer needs room for 11 characters, the length
// of -2147483648.
int32_t rt_int_to_text(int32_t value, char* buffer) {
  // Digits from the magnitude in 64 bits, so the smallest int32 needs no negation.
  int64_t v = value;
  bool negative = v < 0;
  uint64_t mag = static_cast<uint64_t>(negative ? -v : v);
  char digits[12];
  int n = 0;
  do {
    // Digits come out lowest first and are copied back in reverse below. The do loop makes 0 yield
    // one digit.
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  int32_t out = 0;
  if (negative) buffer[out++] = '-';
  while (n > 0) buffer[out++] = digits[--n];
  return out;
}

// 42 at width 5 gives 00042, without a terminator. A refused value returns 1 and leaves the buffer
// untouched.
int32_t rt_int_to_zero_padded(int32_t value, char* buffer, int32_t width) {
  char field[12];
  int32_t count = rt_int_to_text(value, field);
  // A field wider than ten characters is refused, and so is any value whose
  // text does not fit the width (the smallest int32 has eleven characters).
  if (width > 10 || count > width) return 1;
  std::memset(buffer, '0', static_cast<size_t>(width - count));
  std::memcpy(buffer + (width - count), field, static_cast<size_t>(count));
  return 0;
}

int32_t rt_concat_pieces(char* buffer, int32_t code, int32_t sep, std::span<const TextPiece> pieces) {
  // A code of 0 or more is the capacity of a blank-padded field. A negative code is the complement
  // of the capacity of a NUL-terminated text: -11 allows 10 characters and needs 11 bytes.
  int32_t capacity = code >= 0 ? code : ~code;
  int32_t at = 0;
  for (size_t i = 0; i < pieces.size() && at < capacity; ++i) {
    const TextPiece& p = pieces[i];
    int32_t take = p.length > 0 ? p.length : 0;
    if (take > capacity - at) take = capacity - at;
    if (take > 0) std::memcpy(buffer + at, p.text, static_cast<size_t>(take));
    at += take;
    // A negative sep means no separator. An empty piece still gets one, so "A", "" and "B" with a
    // dot give "A..B".
    if (sep >= 0 && i + 1 < pieces.size() && at < capacity) {
      buffer[at++] = static_cast<char>(sep);
      if (at == capacity) break;
    }
  }
  if (code >= 0) {
    if (capacity > at) std::memset(buffer + at, ' ', static_cast<size_t>(capacity - at));
  } else {
    buffer[at] = '\0';
  }
  // The length leaves out the blank padding and the NUL.
  return at;
}

int32_t rt_parse_int(const char* text, int32_t length, int32_t signs_accepted, int32_t* used, int32_t* value) {
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  *used = 0;
  *value = 0;
  if (length < 1) return 1;
  // The state is also the result: 1 while no sign or digit was seen, 2 after a sign, 0 for a
  // number, 3 after an overflow. Blanks are skipped only in states 1 and 2, so "- 5" parses but "5
  // 6" stops after the 5.
  int32_t state = 1;
  bool negative = false;
  int32_t v = 0;
  int32_t i = 0;
  for (; i < length; ++i) {
    char c = text[i];
    if ((state == 1 || state == 2) && c == ' ') continue;
    if (state == 1 && (c == '-' || c == '+')) {
      state = 2;
      if (!signs_accepted) break;
      negative = c == '-';
      continue;
    }
    if (c < '0' || c > '9') break;
    int32_t d = c - '0';
    // After an overflow the remaining digits are still consumed, so *used ends behind the whole
    // number while the value stays 0.
    if (state == 3) continue;
    // Tests before multiplying, so v cannot overflow. With v = 214748364 a digit 7 passes, as
    // 2147483640 / 10 equals v, but a digit 8 gives 214748363 and fails.
    if ((2147483647 - d) / 10 >= v) {
      v = 10 * v + d;
      state = 0;
    } else {
      state = 3;
      v = 0;
    }
  }
  *used = i;
  *value = negative ? -v : v;
  return state;
}

int32_t rt_mem_find_char(const void* bytes, int32_t count, int32_t value) {
  if (bytes == nullptr) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (int32_t i = 0; i < count; ++i)
    if (p[i] == static_cast<unsigned char>(value)) return i;
  return -1;
}

int32_t rt_mem_find_text(const void* bytes, int32_t count, const char* needle, int32_t needle_len) {
  // A NULL or empty needle is found at 0, even when there are no bytes to search.
  if (needle == nullptr) return 0;
  if (needle_len < 0) needle_len = static_cast<int32_t>(std::strlen(needle));
  if (needle_len == 0) return 0;
  if (bytes == nullptr || count < 1 || needle_len > count) return -1;
  const auto* p = static_cast<const char*>(bytes);
  for (int32_t i = 0; i + needle_len <= count; ++i)
    if (std::memcmp(p + i, needle, static_cast<size_t>(needle_len)) == 0) return i;
  return -1;
}

// Takes the first character as the quote, whatever it is, and drops it together with the last one.
// 'it''s' has length 7 and becomes it's with length 4. Writing in place works because out stays
// behind i.
int32_t rt_unquote(char* text, int32_t length) {
  // Below two characters there is no quote pair to drop; an empty text
  // rather than a negative length.
  if (length < 2) {
    if (length >= 0 && text) text[0] = '\0';
    return 0;
  }
  char q = text[0];
  text[length - 1] = '\0';
  int32_t out = 0;
  for (int32_t i = 1; i < length - 1; ++i) {
    text[out++] = text[i];
    // Of a doubled quote inside the text one is kept; the bound leaves out the closing quote.
    if (text[i] == q && i + 1 < length - 1 && text[i + 1] == q) ++i;
  }
  text[out] = '\0';
  return out;
}

// Drops eight blanks at a time, then single ones: 3 letters padded to 20 go from 20 to 12, 4 and
// 3.
int64_t rt_trimmed_length(const char* text, int64_t length) {
  if (text == nullptr || length <= 0) return 0;
  static const char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  int64_t n = length;
  while (n >= 8 && std::memcmp(text + n - 8, kBlanks, 8) == 0) n -= 8;
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

void rt_ordinal_suffix(int32_t n, char* out) {
  const char* s = "th";
  int32_t m100 = n % 100, m10 = n % 10;
  // 10 to 19 in any hundred keep "th", so 112 gives "th" but 121 gives "st". Negative numbers keep
  // it too.
  if (n >= 0 && !(m100 >= 10 && m100 <= 19)) {
    if (m10 == 1) s = "st";
    else if (m10 == 2) s = "nd";
    else if (m10 == 3) s = "rd";
  }
  // Exactly two characters are written, with no terminator.
  out[0] = s[0];
  out[1] = s[1];
}

int32_t rt_message_text(int32_t terminate, char* buffer, int32_t message, int32_t capacity) {
  const char* text = nullptr;
  int32_t len = 0;
  host_msg_text(688, message, &text, &len);
  // Without a usable text the result is empty with length 0, still terminated if asked for and
  // there is room.
  if (capacity <= 0 || text == nullptr || len < 0) len = 0;
  // With a terminator the NUL must fit inside the buffer too.
  int32_t room = terminate ? capacity - 1 : capacity;
  if (room < 0) room = 0;
  // A long text is cut without notice: capacity 5 with a terminator keeps 4 characters.
  if (len > room) len = room;
  if (len > 0) std::memcpy(buffer, text, static_cast<size_t>(len));
  if (terminate && capacity > 0) buffer[len] = '\0';
  return len;
}
