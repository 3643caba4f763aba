// The data sets the procedure writes from its input and then reads in its
// place (CLASS expansion, the wide-to-long conversion): a member opened by
// library and name, and the installation of the reopened member as the
// procedure's input.
#pragma once
#include <cstdint>

#include "abi/host_data.h"

// Opens member MEMBER (LENGTH characters, cut to 32) of LIBRARY (8
// characters, blank padded), member type "DATA    ", with open MODE. The
// host status of the open; *OUT holds the handle.
int32_t proc_member_open(const char* library, const char* member, int32_t length, uint32_t mode, HostDataSet** out);

// An output given as a file path leaves no member to reopen the written
// data set by: message 496/2450 names it with STATEMENT and the step ends
// with 112.
void proc_refuse_path_output(HostDataSet* output, const char* statement);

// The handle becomes the value of the procedure statement's data-set option
// slot DATA_SET_SLOT (when it is one of the record's slots) and both
// current-input handles of the task record.
void proc_install_input(HostDataSet* ds, int32_t data_set_slot);
