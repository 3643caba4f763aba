// Variables of the procedure's current input as the statement actions look
// them up: by name, and whether one is numeric.
#include <cstring>

#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/stmt/stmt_state.h"

namespace {

constexpr uint32_t kStatusMask = 0x803FFFFFu;
constexpr uint32_t kVarNotFound = 0x8001F82Du;

bool name_literal(const char* text, int32_t length) {
  if (length < 3) return false;
  char q = text[0];
  char last = text[length - 1];
  return (q == '\'' || q == '"') && (last == 'n' || last == 'N') && text[length - 2] == q;
}

}  // namespace

int32_t proc_find_input_var(const char* text, int32_t length, int32_t* number) {
  *number = 0;
  auto* input = static_cast<HostDataSet*>(proc_task_record()->input_handles[0]);
  if (!input) return 1;
  // A name literal is looked up by its inner text. The token's text belongs
  // to the host parser, so the reduction works on a copy.
  char reduced[kStmtNameWidth * 2 + 4];
  if (name_literal(text, length) && length - 1 <= static_cast<int32_t>(sizeof reduced) - 1) {
    std::memcpy(reduced, text, static_cast<size_t>(length - 1));
    text = reduced;
    length = rt_unquote(reduced, length - 1);
  }
  int32_t found = 0;
  uint32_t rc = static_cast<uint32_t>(host_ds_var_find(input, text, length, &found, 0));
  if ((rc & kStatusMask) == kVarNotFound) return 1;
  // A failed look-up is not a variable missing from the data.
  if (rc != 0) {
    host_status_print(nullptr, static_cast<int32_t>(rc));
    host_step_end(kStepServiceFailed, 0);
    return 1;
  }
  *number = found;
  return 0;
}

int32_t proc_check_numeric_var(VarListState* state, int32_t number) {
  HostVarDesc desc{};
  if (const int32_t rc = host_var_info(state->input, number, &desc); rc < 0) {
    // A failed look-up says nothing about the variable's type.
    host_status_print(nullptr, rc);
    host_step_end(kStepServiceFailed, 0);
    return kStepServiceFailed;
  }
  if (desc.type == kVarNumeric) return 0;
  host_msg_issue(msg::effect_character, int32_t{desc.name_length}, desc.name);
  host_step_end(kStepDataError, 0);
  return kStepDataError;
}
