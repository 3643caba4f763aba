// The operations of the bridge's function table.
#pragma once
#include <cstdint>

#include "abi/nlo_bridge.h"
#include "abi/nlo_records.h"
#include "abi/stmt_record.h"

// Each operation takes the bridge it works on; the int32_t ones hand back a result code, while
// terminate and reset return nothing.
void nlo_bridge_terminate(NloBridge* b);
int32_t nlo_bridge_run(NloBridge* b);
void nlo_bridge_reset(NloBridge* b);
int32_t nlo_bridge_apply_options(NloBridge* b, NloOptions* block, const StmtRecord* stmt);
int32_t nlo_bridge_setup(NloBridge* b, NloOutput* out);
int32_t nlo_bridge_request(NloBridge* b);
