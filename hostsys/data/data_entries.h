// Host implementations of the data-set entries (vector 212) and of the
// record-status and variable-information entries of vector 48.
#pragma once
#include <cstdint>

#include "abi/host_data.h"

namespace host_impl {

// Declares the calls that open and close data sets, step through their groups, read and write
// records, and handle the read lists and output definitions that move values. Handles are passed
// as raw pointers. Calls that make an object hand it back through a slot argument, which leaves
// the return value free for a number.
int32_t host_ds_next_group(HostDataSet* ds);
// The message in data_pass_start names two accepted codes, 66 and 70; another code is reported
// there and ends the step.
void host_ds_pass_start(HostDataSet* ds, int32_t code);
void host_ds_read_next(HostRecordIo* io);
void host_ds_read_vars(HostVarList* list, void* destination);
void host_ds_write_obs(HostOutDef* def, const void* reference);
int32_t xoinfo(HostDataSet* ds, int32_t item, void* value);
int32_t host_ds_open(HostDataSet** slot, const DsOpenDesc* desc, int32_t slot_kind);
void host_ds_prepare(HostDataSet* ds, int32_t* out);
int32_t host_ds_var_find(HostDataSet* ds, const char* name, int32_t length, int32_t* number, int32_t zero);
int32_t host_ds_var_lookup(HostDataSet* ds, const char* name, int32_t length, int32_t* number, int32_t zero);
int32_t host_ds_readlist_new(HostDataSet* ds, int32_t count, HostVarList** slot);
// In the runs that data_list_add builds, a null destination leaves the place open until the move,
// when data_list_move adds the offset to the destination it is given.
void host_ds_readlist_add(HostVarList* list, int32_t variable, int32_t offset, void* destination, int32_t length,
                          int32_t code, int32_t zero1, int32_t zero2);
void host_ds_readlist_end(HostVarList* list);
void host_ds_readlist_free(HostVarList* list);
int32_t host_ds_outdef_new(HostDataSet* ds, int32_t count, int32_t code, HostOutDef** slot);
void host_ds_vardef_init(HostVarDef* def);
int32_t host_ds_outdef_add(HostOutDef* def, const HostVarDef* var, int32_t position, const void* value,
                           int32_t length, int32_t zero, HostDataSet* source);
int32_t host_ds_outdef_copy_vars(HostOutDef* def, HostDataSet* source, const int32_t* numbers, int32_t count,
                                 void* extra);
int32_t host_ds_outdef_end(HostOutDef* def);
void host_ds_outdef_free(HostOutDef* def);
void host_ds_ready(HostDataSet* ds);
void host_ds_carry_attrs(HostDataSet* input, HostDataSet* replacement, const void* options);
int32_t host_ds_close(HostDataSet* ds, int32_t delete_work);
void host_ds_release(HostDataSet* ds);
void host_io_status(HostRecordIo* io, int32_t status, int32_t operation);
int32_t host_var_info(HostDataSet* ds, int32_t number, HostVarDesc* desc);

}  // namespace host_impl
