// The steps of the estimation's result tables on the step's table-output
// manager. Each returns the host's status and writes a negative one with
// host_status_print, so a caller only has to stop.
#pragma once
#include <cstdint>

#include "abi/host_objects.h"
#include "host/msg_id.h"

struct ProcContext;

// A new object of KIND ("data", "equation") named NAME with the label
// message *LABEL (null: no label) into *OUT.
int32_t est_table_create(ProcContext* ctx, const char* kind, const char* name, const HostMsgId* label, HostObject** out);
// One column of host type TYPE (hostcol_*) reading CELL; CHAR_LEN for a
// fixed character column, WIDTH and FORMAT when not negative, HEADER and
// LABEL when not NULL.
int32_t est_table_column(HostObject* table, const char* name, HostString* label, int32_t type, void* cell,
                         int32_t char_len, int32_t width, int32_t format, const char* header);
// A message without items (columns done, row emit, close).
int32_t est_table_send(HostObject* object, int32_t message);
int32_t est_table_publish(ProcContext* ctx, HostObject* table, const char* template_name, HostObject** published);
int32_t est_table_release(ProcContext* ctx, HostObject* published);
