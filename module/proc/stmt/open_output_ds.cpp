// Output data sets named in statements (CLASS ... / OUT=, QRVDATA OUT=):
// the name is checked before anything is built from it, then opened
// through the host.
#include <cctype>
#include <cstring>

#include "abi/host_data.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/stmt/stmt_state.h"

namespace {

constexpr int32_t kLibraryWidth = 8;
constexpr int32_t kOpenSlotKind = 6;

// Accepts 1 to MOST characters: a letter or underscore first, then letters, digits or underscores.
// A dot fails the test, so a name with two dots is refused through its member part.
bool identifier(const char* text, int32_t length, int32_t most) {
  if (length < 1 || length > most) return false;
  auto first = static_cast<unsigned char>(text[0]);
  if (!std::isalpha(first) && first != '_') return false;
  for (int32_t i = 1; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// Blanks the whole field first, then cuts TEXT at WIDTH. The result has no terminating NUL, so
// readers must go by the width.
void pad_copy(char* out, int32_t width, const char* text, int32_t length) {
  std::memset(out, ' ', static_cast<size_t>(width));
  std::memcpy(out, text, static_cast<size_t>(length < width ? length : width));
}

bool quoted(const ParseToken* token) { return token->raw && (token->raw[0] == '\'' || token->raw[0] == '"'); }

int32_t refuse(const char* name, int32_t length) {
  host_msg_issue(msg::output_ds_bad_name, length, name);
  host_step_end(kStepStatementError, 0);
  return kStepStatementError;
}

}  // namespace

int32_t proc_open_output_ds(const ParseToken* token, char* library, char* member, HostAllocator*,
                            int32_t* length, HostDataSet** handle) {
  const char* text = token->text ? token->text : "";
  int32_t text_length = token->text ? token->length : 0;
  DsOpenDescData desc{};
  DsOpenDesc& d = desc.head;
  // Blank names and a zero length are set before any check, so a quoted path, or a name refused by
  // the checks below, leaves both fields blank.
  pad_copy(library, kLibraryWidth, "", 0);
  pad_copy(member, kStmtNameWidth, "", 0);
  *length = 0;
  if (quoted(token)) {
    // A quoted name is a file path, opened as given by the host.
    if (text_length < 1) return refuse(text, text_length);
    d.quoted_path = text;
    d.quoted_path_length = text_length;
  } else {
    // Without a dot the library is WORK. For "out.scores" lib_length is 3 and mem_length is 10 - 3
    // - 1 = 6. An empty part on either side of the dot fails the identifier check.
    const char* dot = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(text_length)));
    const char* lib = dot ? text : "WORK";
    int32_t lib_length = dot ? static_cast<int32_t>(dot - text) : 4;
    const char* mem = dot ? dot + 1 : text;
    int32_t mem_length = dot ? text_length - lib_length - 1 : text_length;
    // Only identifiers reach the host's library table and file names.
    if (!identifier(lib, lib_length, kLibraryWidth) || !identifier(mem, mem_length, kStmtNameWidth))
      return refuse(text, text_length);
    pad_copy(library, kLibraryWidth, lib, lib_length);
    // Only the library is raised to upper case; the member keeps the case it was typed in.
    for (int32_t i = 0; i < lib_length; ++i)
      library[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(library[i])));
    pad_copy(member, kStmtNameWidth, mem, mem_length);
    *length = mem_length;
    std::memcpy(d.library, library, kLibraryWidth);
    d.member_length = static_cast<uint16_t>(mem_length);
    std::memcpy(d.member, member, kStmtNameWidth);
  }
  std::memcpy(d.member_type, "DATA    ", 8);
  d.open_mode = kDsOpenCreate;
  d.word_0x80 = 0;
  d.word_0x88 = -1;
  HostDataSet* opened = nullptr;
  // A failed open is reported with the same message as a bad name. HANDLE is written only on
  // success, so callers must go by the result.
  if (host_ds_open(&opened, &d, kOpenSlotKind) != 0 || !opened) return refuse(text, text_length);
  *handle = opened;
  return 0;
}
