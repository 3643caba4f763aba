// Message, text-formatting and host-string entries. Variable arguments are
// read by the signature the module's thunk recorded (abi/host_varargs.h),
// never by the message text; a signature that does not fit the catalogue
// entry is an ERROR naming both, and nothing is read past it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi/missing.h"

#include "abi/host_varargs.h"
#include "env/host_entries_impl.h"
#include "env/entry_failure.h"
#include "env/host_status.h"
#include "env/host_system.h"
#include "msg/host_strings.h"
#include "msg/messages.h"
#include "step/interrupt.h"

namespace {

// Statuses with a text of their own (compared after AND 0x803FFFFF).
struct StatusText {
  // In kStatusTexts this is a status after masking; in kStatusMeanings it is the full status,
  // compared unmasked.
  uint32_t masked;
  int32_t number;
};
const StatusText kStatusTexts[] = {
    {0x8001F874u, 9021},
    {0x8001F875u, 9022},
    // The object system: 9200 + the low byte, and the unhandled message.
    {0x80008001u, 9199},
    {0x80020001u, 9201}, {0x80020002u, 9202}, {0x80020003u, 9203}, {0x80020004u, 9204}, {0x80020005u, 9205},
    {0x80020006u, 9206}, {0x80020007u, 9207}, {0x80020008u, 9208}, {0x80020009u, 9209}, {0x8002000Au, 9210},
    {0x8002000Bu, 9211}, {0x8002000Cu, 9212}, {0x8002000Du, 9213}, {0x8002000Eu, 9214}, {0x8002000Fu, 9215},
    {0x80020010u, 9216}, {0x80020011u, 9217}, {0x80020012u, 9218}, {0x80020013u, 9219}, {0x80020014u, 9220},
};

// What the host's own failure statuses mean (env/host_status.h): texts of
// catalogue 129 that the status line quotes.
constexpr int32_t kMsgServiceFailed = 9020;
constexpr int32_t kMsgStatusFailed = 9024;
constexpr int32_t kMsgStatusUnknown = 9069;
// Several statuses may share one text: both injected failures give 9063, for example.
const StatusText kStatusMeanings[] = {
    {static_cast<uint32_t>(kStatusNotReadable), 9060},    {static_cast<uint32_t>(kStatusNotWritable), 9061},
    {static_cast<uint32_t>(kStatusBadRequest), 9062},     {static_cast<uint32_t>(kStatusInjected), 9063},
    {static_cast<uint32_t>(kStatusFileInjected), 9063},   {static_cast<uint32_t>(kStatusBadLength), 9064},
    {static_cast<uint32_t>(kStatusClosed), 9065},         {static_cast<uint32_t>(kStatusIo), 9066},
    {static_cast<uint32_t>(kStatusSortBadRequest), 9067}, {static_cast<uint32_t>(kStatusSortFile), 9068},
    {static_cast<uint32_t>(kStatusBadOpen), 9062},        {static_cast<uint32_t>(kStatusBadSort), 9067},
};

// Falls back to the text of 9069 when the status is not in the table, so the status line has a
// meaning to quote either way.
std::string status_meaning(int32_t status) {
  int32_t number = kMsgStatusUnknown;
  for (const StatusText& s : kStatusMeanings)
    if (s.masked == static_cast<uint32_t>(status)) number = s.number;
  std::string text;
  host_message_text(129, number, {}, text);
  return text;
}

// Hands out the recorded signature once and clears it, so that a later call without a recording of
// its own sees "" and not the letters of this one.
const char* take_signature() {
  const char* s = host_vararg_signature;
  host_vararg_signature = nullptr;
  return s != nullptr ? s : "";
}

// Reads the variable arguments by the recorded signature and pairs them
// with the entry's letters (s = an int32 length, then a pointer). False,
// with the mismatch logged, when they do not fit.
bool read_args(int32_t catalogue, int32_t number, const char* recorded, va_list ap, std::vector<MsgArg>& out) {
  const CatalogueEntry* e = find_message(catalogue, number);
  if (e == nullptr) {
    host_message(129, 9006, {catalogue, number});
    return false;
  }
  // One argument as it was read: code tells which of the other three fields holds it.
  struct Raw {
    char code;
    int64_t i;
    double d;
    const void* p;
  };
  std::vector<Raw> raw;
  // Every argument is fetched before any is matched, because a va_list can only be walked in order
  // and with the right types. The recorded letters must therefore describe what was really passed;
  // a letter other than i, l or d is fetched as a pointer.
  for (const char* c = recorded; *c; ++c) {
    Raw r{*c, 0, 0.0, nullptr};
    if (*c == 'i') r.i = va_arg(ap, int);
    else if (*c == 'l') r.i = va_arg(ap, long long);
    else if (*c == 'd') r.d = va_arg(ap, double);
    else r.p = va_arg(ap, const void*);
    raw.push_back(r);
  }
  size_t k = 0;
  bool fits = true;
  // Walks the entry's letters with k on the next raw argument. For the signature "is" and the
  // recording "iip", i takes raw 0 and s takes raws 1 and 2, which leaves k at 3, the full count.
  // With "ii" recorded, s finds no pointer after its length and the match fails.
  for (char want : e->signature) {
    if (want == 'i' && k < raw.size() && raw[k].code == 'i') {
      out.emplace_back(static_cast<int32_t>(raw[k++].i));
    } else if (want == 'l' && k < raw.size() && raw[k].code == 'l') {
      out.emplace_back(raw[k++].i);
    } else if (want == 'd' && k < raw.size() && raw[k].code == 'd') {
      out.emplace_back(raw[k++].d);
    } else if (want == 's' && k + 1 < raw.size() && raw[k].code == 'i' && raw[k + 1].code == 'p') {
      int64_t len = raw[k].i;
      const char* p = static_cast<const char*>(raw[k + 1].p);
      k += 2;
      // A null pointer becomes an empty text whatever the length says; a negative length means the
      // text ends at its NUL.
      if (p == nullptr) out.emplace_back(std::string());
      else out.emplace_back(len < 0 ? std::string(p) : std::string(p, static_cast<size_t>(len)));
    } else {
      fits = false;
      break;
    }
  }
  // Arguments left over are a mismatch too, not just missing ones.
  if (!fits || k != raw.size()) {
    host_message(129, 9007, {catalogue, number, std::string(*recorded ? recorded : "-"),
                             e->signature.empty() ? std::string("-") : e->signature, e->text});
    return false;
  }
  return true;
}

// Takes the signature before anything can fail, so a refused message does not leave it behind for
// the next call. The text is filled only on success.
bool formatted(int32_t catalogue, int32_t number, va_list ap, std::string& text) {
  std::vector<MsgArg> args;
  const char* sig = take_signature();
  if (!read_args(catalogue, number, sig, ap, args)) return false;
  return host_message_text(catalogue, number, args, text);
}

// The subject noted for the status printed next.
struct StatusSubject {
  // There is one slot: a second note replaces the first, and host_status_print() empties it
  // whichever message it chooses.
  int32_t status = 0;
  std::string subject;
};

StatusSubject& status_subject() {
  static StatusSubject s;
  return s;
}

}  // namespace

void note_status_subject(int32_t status, const std::string& subject) { status_subject() = {status, subject}; }

// Runs the format twice, first to measure and then to write. The first pass uses a copy because a
// va_list cannot be read again once it has been consumed. A format error or an empty result gives
// an empty string.
std::string format_va(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed is one more than the text, for the terminating NUL that the string already has
  // room for.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, ap);
  return text;
}

// The host's printf: the C conversions, except that a floating conversion
// of a missing value writes its literal (".", "._", ".A" .. ".Z") in place
// of the platform's NaN text, so that formatted values never read "nan".
std::string format_host_va(const char* format, va_list ap) {
  std::string out;
  if (format == nullptr) return out;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    // Flags, width and precision ('*' takes an int), length modifiers.
    std::string spec(1, '%');
    // Values taken for '*', in the order they appear. With "%.*f" the precision is in stars[0];
    // with "%*.*f" the width is there and the precision in stars[1].
    int stars[2] = {0, 0};
    int star_count = 0;
    long width = 0;
    bool left = false;
    while (*p && std::strchr("-+ #0", *p)) {
      left |= *p == '-';
      spec += *p++;
    }
    if (*p == '*') {
      stars[star_count++] = va_arg(ap, int);
      // A negative '*' width means left alignment in the width's absolute value, as in C: -8 pads
      // to 8 on the right.
      width = stars[0] < 0 ? -static_cast<long>(stars[0]) : stars[0];
      left |= stars[0] < 0;
      spec += *p++;
    } else {
      while (*p >= '0' && *p <= '9') {
        width = width * 10 + (*p - '0');
        // Caps only the width used to pad a missing value's literal; spec keeps the digits as
        // written.
        if (width > 4096) width = 4096;
        spec += *p++;
      }
    }
    if (*p == '.') {
      spec += *p++;
      if (*p == '*') {
        stars[star_count++] = va_arg(ap, int);
        spec += *p++;
      } else {
        while (*p >= '0' && *p <= '9') spec += *p++;
      }
    }
    std::string length;
    while (*p && std::strchr("hljzt", *p)) length += *p++;
    if (*p == 'L') ++p;  // no long double reaches the host: read as double
    char conv = *p;
    // The format ends inside a conversion: its text is copied as it stands and no further argument
    // is read.
    if (conv == '\0') {
      out.append(start);
      break;
    }
    ++p;
    std::string full = spec + length + conv;
    // Formats one argument through the C library, sized exactly.
    auto put = [&](auto value) {
      // Passes the '*' values ahead of the argument, as many as the rebuilt conversion asks for.
      auto call = [&](char* to, size_t size) {
        if (star_count == 2) return std::snprintf(to, size, full.c_str(), stars[0], stars[1], value);
        if (star_count == 1) return std::snprintf(to, size, full.c_str(), stars[0], value);
        return std::snprintf(to, size, full.c_str(), value);
      };
      // A first call with no buffer gives the length. An error or an empty piece adds nothing to
      // the output.
      int n = call(nullptr, 0);
      if (n <= 0) return;
      std::vector<char> piece(static_cast<size_t>(n) + 1);
      call(piece.data(), piece.size());
      out.append(piece.data(), static_cast<size_t>(n));
    };
    switch (conv) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        // The argument must be fetched at the width the caller passed it. Types shorter than int
        // arrive promoted to int, so "%hd" reads an int, while l, ll, j, z and t read a long long.
        if (!length.empty() && length[0] != 'h') put(va_arg(ap, long long));
        else put(va_arg(ap, int));
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        double v = va_arg(ap, double);
        char lit[2];
        // Zero means an ordinary number, which goes to the C library without its length modifier;
        // otherwise the literal's characters are in lit.
        int len = missing_literal(v, lit);
        if (len == 0) {
          full = spec + conv;
          put(v);
          break;
        }
        // The literal honours the width and the '-' flag only.
        std::string text(lit, static_cast<size_t>(len));
        // With width 5 a literal "." becomes four blanks and the point, or the point and four
        // blanks after a '-' flag. Precision and zero padding play no part.
        if (static_cast<long>(text.size()) < width) {
          std::string pad(static_cast<size_t>(width) - text.size(), ' ');
          text = left ? text + pad : pad + text;
        }
        out += text;
        break;
      }
      case 's': {
        const char* t = va_arg(ap, const char*);
        put(t != nullptr ? t : "(null)");
        break;
      }
      case 'p':
        put(va_arg(ap, void*));
        break;
      default:
        // An unknown conversion is copied to the output unchanged, and no argument is fetched for
        // it, since its type is not known.
        out.append(start, p);
        continue;
    }
  }
  return out;
}

namespace host_impl {

// The arguments are read completely before va_end, and a message is issued only if they fit. A
// mismatch has then already been logged by read_args().
void host_msg_issue(int32_t catalogue, int32_t number, ...) {
  host_interrupt_check();
  va_list ap;
  va_start(ap, number);
  std::vector<MsgArg> args;
  bool ok = read_args(catalogue, number, take_signature(), ap, args);
  va_end(ap);
  if (ok) host_message(catalogue, number, args);
}

// Gives the raw text with its placeholders unreplaced. The pointer leads into the entry itself,
// not to a copy, and the length should be used with it. An unknown message gives "" and 0 besides
// the logged error; either output may be null.
void host_msg_text(int32_t catalogue, int32_t number, const char** text, int32_t* length) {
  const CatalogueEntry* e = find_message(catalogue, number);
  if (e == nullptr) host_message(129, 9006, {catalogue, number});
  if (text != nullptr) *text = e != nullptr ? e->text.data() : "";
  if (length != nullptr) *length = e != nullptr ? static_cast<int32_t>(e->text.size()) : 0;
}

// Fills a fixed field: the text is cut or padded with blanks to the capacity, and no NUL is added.
// In a field of 8, a text of 5 characters is followed by 3 blanks and 5 is returned. On failure
// the result is -1 and the field is left untouched.
int32_t host_msg_text_copy(char* dest, int32_t capacity, int32_t catalogue, int32_t number, ...) {
  host_interrupt_check();
  if (HOST_FAIL_POINT(host_msg_text_copy)) {
    // The arguments are not read on this path, so the signature recorded for them has to be
    // dropped here.
    host_vararg_signature = nullptr;
    return -1;
  }
  va_list ap;
  va_start(ap, number);
  std::string text;
  bool ok = formatted(catalogue, number, ap, text);
  va_end(ap);
  if (!ok) return -1;
  if (capacity < 0) capacity = 0;
  size_t n = text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity);
  std::memcpy(dest, text.data(), n);
  std::memset(dest + n, ' ', static_cast<size_t>(capacity) - n);
  return static_cast<int32_t>(n);
}

int32_t host_snprintf(char* dest, int32_t capacity, const char* format, ...) {
  host_interrupt_check();
  // The format itself gives the argument types here, so a recorded signature is only cleared.
  host_vararg_signature = nullptr;
  if (dest == nullptr || capacity <= 0) return 0;
  va_list ap;
  va_start(ap, format);
  std::string text = format_host_va(format, ap);
  va_end(ap);
  // One byte is kept for the NUL: with capacity 8, a text of 10 characters is cut to 7. The result
  // is the count stored, unlike C's snprintf, which returns the full length.
  size_t n = text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity) - 1;
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
  return static_cast<int32_t>(n);
}

void host_log_printf(const char* format, ...) {
  host_interrupt_check();
  host_vararg_signature = nullptr;
  va_list ap;
  va_start(ap, format);
  std::string line = format_va(format, ap);
  va_end(ap);
  // The severity comes from the formatted text, so a prefix supplied by an argument counts as
  // well.
  host_system().log().write_literal(line);
}

// Chooses the most specific message available: a noted subject first, then a fixed text for the
// status, then the entry that failed, and last the bare status with its meaning.
void host_status_print(void*, int32_t status) {
  // Bits 22 to 30 are cleared before the tables are searched, so 0x8041F875 finds the text of
  // 0x8001F875.
  uint32_t masked = static_cast<uint32_t>(status) & 0x803FFFFFu;
  // The subject and the entry failure are both taken before any return, so that neither can be
  // attached to a status printed later.
  StatusSubject subject = std::move(status_subject());
  status_subject() = {};
  const EntryFailure failed = take_entry_failure();
  // The subject counts only if it was noted for this exact, unmasked status; otherwise 9022
  // reports the same status without a name.
  if (subject.status == status && masked == 0x8001F875u && !subject.subject.empty()) {
    host_message(129, 9023, {subject.subject});
    return;
  }
  for (const StatusText& s : kStatusTexts)
    if (s.masked == masked) {
      host_message(129, s.number);
      return;
    }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
  const std::string meaning = status_meaning(status);
  if (failed.status == status && !failed.entry.empty())
    host_message(129, kMsgServiceFailed,
                 {failed.entry, failed.subject.empty() ? std::string("the step") : failed.subject, std::string(hex),
                  meaning});
  else
    host_message(129, kMsgStatusFailed, {std::string(hex), meaning});
}

// Kind 4 and the fifth argument are ours to ignore.
void host_name_indexed(int32_t, const char* prefix, int32_t prefix_length, int32_t number, int32_t, char* field,
                       int32_t width) {
  if (field == nullptr || width <= 0) return;
  std::string t(prefix != nullptr && prefix_length > 0 ? std::string(prefix, static_cast<size_t>(prefix_length)) : "");
  t += std::to_string(number);
  // The prefix and number are cut on the right or padded with blanks, without a NUL: "COL" and 12
  // give "COL12" and three blanks in a field of 8, and "COL1" in a field of 4.
  size_t n = t.size() < static_cast<size_t>(width) ? t.size() : static_cast<size_t>(width);
  std::memcpy(field, t.data(), n);
  std::memset(field + n, ' ', static_cast<size_t>(width) - n);
}

// A null text gives a handle to an empty string rather than a null handle; a negative length means
// the text ends at its NUL.
HostString* host_str_from_text(const char* text, int32_t length) {
  host_vararg_signature = nullptr;
  if (text == nullptr) return host_string_make("");
  return host_string_make(length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length)));
}

// Passes no arguments, so the entry must have an empty signature. After a logged error the caller
// still gets a valid handle, to an empty string.
HostString* host_str_from_msg(int32_t catalogue, int32_t number) {
  const CatalogueEntry* e = find_message(catalogue, number);
  std::string text;
  if (e != nullptr) host_message_text(catalogue, number, {}, text);
  else host_message(129, 9006, {catalogue, number});
  return host_string_make(text);
}

HostString* host_str_from_msg_fmt(int32_t catalogue, int32_t number, ...) {
  host_interrupt_check();
  va_list ap;
  va_start(ap, number);
  std::string text;
  // The result is not needed: on a mismatch the text stays empty and the error is already logged.
  formatted(catalogue, number, ap, text);
  va_end(ap);
  return host_string_make(text);
}

}  // namespace host_impl
