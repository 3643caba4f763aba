// The record protocols every data pass, the OUT= writer and the data
// conversions follow: reading one record of a data set into a row through
// a read list, and writing one observation through an output definition.
// Each takes the inline routines and movers where the host allows them and
// the entries otherwise.
#pragma once
#include <cstdint>

#include "abi/host_data.h"

// Reads the next record of io's data set (io: operation 11, flags as the
// caller wants them, usually 0x40) and, with a list, extracts its
// variables into row. 1 when a record was read, 0 when none was (the pass
// ended or the read failed; a nonzero status has gone to host_io_status).
int32_t rt_ds_read_obs(HostRecordIo* io, HostVarList* list, void* row);

// Moves the values of def (with input's current record reference, input may
// be NULL) into the output record and appends it to output. The write status.
int32_t rt_ds_write_obs(HostDataSet* input, HostOutDef* def, HostDataSet* output);

// A zero-filled utility-file open descriptor: blank library and member,
// member type "UTILITY ", open mode 0x84000008.
void rt_utility_open_desc(DsOpenDesc* desc);
