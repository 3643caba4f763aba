// Test aid --dump=run: what the parse and set-up driver read, as text in
// the listing.
#pragma once

struct ProcContext;

// Prints the dump when the run asked for it; nothing otherwise.
void proc_dump_run(const ProcContext* ctx);
