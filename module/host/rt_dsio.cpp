// Record protocols and the utility-file descriptor (see rt_dsio.h).
#include "host/rt_dsio.h"

#include <cstring>

#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"

int32_t rt_ds_read_obs(HostRecordIo* io, HostVarList* list, void* row) {
  HostDataSet* ds = io->data_set;
  int32_t status;
  if (ds->flags & kDsReadThroughEntry) {
    host_ds_read_next(io);
    status = static_cast<int32_t>(ds->status);
  } else {
    status = ds->routines->slot[0](io);
    ds->status = static_cast<uint32_t>(status);
  }
  if (status != 0 || (ds->flags & kDsReportEveryStatus)) {
    host_io_status(io, status, kIoAfterRead);
  } else {
    if (io->flags & kIoCountObservations) ++ds->observations;
    ds->current = io->buffer;
  }
  // A read that did not succeed never hands on the record read before it.
  if (status != 0 || !ds->current) return 0;
  if (list) {
    if ((list->flags & kVarListInlineMover) && list->data_set->current) {
      list->destination = row;
      list->source = list->data_set->current;
      list->mover->move(list);
    } else {
      host_ds_read_vars(list, row);
    }
  }
  return 1;
}

int32_t rt_ds_write_obs(HostDataSet* input, HostOutDef* def, HostDataSet* output) {
  // A row written without the input's record would lose its copied
  // columns, so a failed look-up ends the step rather than writing it.
  const void* reference = nullptr;
  if (input) {
    if (const int32_t rc = xoinfo(input, kXoRecord, &reference); rc != 0) {
      host_status_print(nullptr, rc);
      host_step_end(kStepServiceFailed, 0);
      return rc;
    }
    if (!reference) {
      host_msg_issue(msg::input_record_missing);
      host_step_end(kStepServiceFailed, 0);
      return -1;
    }
  }
  if ((def->flags & kOutDefInlineMover) && def->target->current) {
    def->source = reference;
    def->first_record = def->target->current;
    def->second_record = def->second ? def->second->current : nullptr;
    def->mover->move(def);
  } else {
    host_ds_write_obs(def, reference);
  }
  HostRecordIo io;
  std::memset(&io, 0, sizeof io);
  io.data_set = output;
  io.buffer = nullptr;
  int32_t status = output->routines->slot[3](&io);
  output->status = static_cast<uint32_t>(status);
  if (status != 0 || (output->flags & kDsReportEveryStatus)) host_io_status(&io, status, kIoAfterWrite);
  // A failed append the host did not end the step for still loses the row.
  if (status != 0) {
    host_status_print(nullptr, status);
    host_step_end(kStepServiceFailed, 0);
  }
  return status;
}

void rt_utility_open_desc(DsOpenDesc* desc) {
  std::memset(desc, 0, sizeof *desc);
  std::memset(desc->library, ' ', sizeof desc->library);
  std::memset(desc->member, ' ', sizeof desc->member);
  std::memcpy(desc->member_type, "UTILITY ", 8);
  desc->member_length = 0;
  desc->open_mode = kDsOpenUtility;
  desc->utility_word = 1;
  desc->word_0x80 = 0;
  desc->word_0x88 = -1;
}
