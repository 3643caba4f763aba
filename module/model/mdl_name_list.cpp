// The parameter-name lists of the messages that name several parameters.
#include "model/mdl_name_list.h"

#include <cstddef>
#include <cstring>

#include "core/model_records.h"

// Builds comma-separated name lists in a caller's buffer, which must be sized beforehand and its
// length started at 0, since appending neither checks capacity nor writes a terminator.
int64_t mdl_name_list_room(int32_t count) { return static_cast<int64_t>(kParamNameEntry) * (count + 1); }

const char* mdl_param_name(const ModelState* ms, int32_t i, int32_t* length) {
  const char* entry = ms->param_names + static_cast<ptrdiff_t>(kParamNameEntry) * i;
  int16_t name_length = 0;
  // Copied bytewise, so the entry's leading two-byte count needs no alignment.
  std::memcpy(&name_length, entry, sizeof name_length);
  *length = name_length;
  return entry + sizeof name_length;
}

void mdl_name_list_add(const ModelState* ms, int32_t i, char* text, int32_t& length) {
  int32_t name_length = 0;
  const char* name = mdl_param_name(ms, i, &name_length);
  // Adding "cd" to "ab" puts the separator at 2, the name at 4, and leaves length 6.
  if (length > 0) {
    std::memcpy(text + length, ", ", 2);
    length += 2;
  }
  std::memcpy(text + length, name, static_cast<size_t>(name_length));
  length += name_length;
}
