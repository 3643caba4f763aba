/*
 * Builds an open request for a library member, refuses an output that is only a path, and swaps
 * the procedure's input for another data set. The routines keep no state of their own. Installing
 * a handle changes the statement record and the task record, where later readers find it.
 */
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/proc_member_data_set.h"

#include <cstring>

#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"

namespace {

constexpr int32_t kMemberWidth = 32;
constexpr uint8_t kKindDataSet = 4;

}  // namespace

int32_t proc_member_open(const char* library, const char* member, int32_t length, uint32_t mode, HostDataSet** out) {
  DsOpenDescData d;
  std::memset(&d, 0, sizeof d);
  std::memcpy(d.head.library, library, 8);
  // Blanks go in first, so a 5-character name keeps 27 trailing blanks.
  std::memset(d.head.member, ' ', sizeof d.head.member);
  if (length < 0) length = 0;
  if (length > kMemberWidth) length = kMemberWidth;
  std::memcpy(d.head.member, member, static_cast<size_t>(length));
  d.head.member_length = static_cast<uint16_t>(length);
  std::memcpy(d.head.member_type, "DATA    ", 8);
  d.head.open_mode = mode;
  d.head.word_0x80 = 0;
  d.head.word_0x88 = -1;
  *out = nullptr;
  return host_ds_open(out, &d.head, 0);
}

void proc_refuse_path_output(HostDataSet* output, const char* statement) {
  XoinfoName name{};
  // A failed name query still issues the message, with an empty name.
  if (xoinfo(output, kXoName, &name) != 0) name.length = 0;
  int32_t length = name.length < 0 ? 0 : name.length > 41 ? 41 : name.length;
  host_msg_issue(msg::conversion_out_is_path, length, static_cast<const char*>(name.text), static_cast<int32_t>(std::strlen(statement)),
                 statement);
  host_step_end(kStepStatementError, 0);
}

void proc_install_input(HostDataSet* ds, int32_t data_set_slot) {
  ProcTaskRecord* task = proc_task_record();
  StmtRecord* proc = task->root;
  // A missing statement record or a slot number out of range skips only the slot; the input
  // handles below change regardless.
  if (proc && data_set_slot >= 0 && data_set_slot < proc->slot_count) {
    OptionSlot& slot = proc->slots[data_set_slot];
    slot.value.handle = ds;
    slot.kind = kKindDataSet;
  }
  task->input_handles[0] = ds;
  task->input_handles[1] = ds;
}
