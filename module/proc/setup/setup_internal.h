// The pieces of the model set-up that live in files of their own.
#pragma once
#include <cstdint>

struct ProcContext;

// Loads the optimisation bridge into RunState.bridge, keeps a copy of its
// default option block and clears limit_sign of the current block: 0, or 1
// after the log line that says the bridge could not be loaded.
int32_t proc_bridge_load(ProcContext* ctx);

// The last walk: merged options, read lists and variable-list copies of the
// MODEL statements, OUT= definitions of the OUTPUT_COUNT OUTPUT statements.
// 0, or the code that ends the set-up.
int32_t proc_setup_readers(ProcContext* ctx, int32_t output_count);

// Test aid --dump=setup: what the set-up built, as lines in the listing.
void proc_dump_setup(const ProcContext* ctx);
