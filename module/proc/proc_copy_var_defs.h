// Copies of input variables in an output definition, used by the data
// sets the procedure writes from its input (CLASS expansion, the
// wide-to-long conversion).
#pragma once
#include <cstdint>

#include "abi/host_data.h"

// Defines copies of COUNT variables of SOURCE (their numbers in NUMBERS,
// the absolute value counting; NULL: variables 1 to COUNT) in DEF. When
// the source's information item 128 is nonzero, every listed variable's
// descriptor carries flag 0x400 while the host copies the definitions; a
// descriptor that cannot be fetched is passed over. The copy's host
// status; without memory for the descriptors the step ends with 1016
// after 688/2006.
int32_t proc_copy_var_defs(HostOutDef* def, HostDataSet* source, const int32_t* numbers, int32_t count, void* extra);
