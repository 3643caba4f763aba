// Test aid --dump=model: the records of one model run as key=value lines.
#pragma once

struct ProcContext;

// Prints the block when the run asked for it; nothing otherwise.
void mdl_dump_model(const ProcContext* ctx);
