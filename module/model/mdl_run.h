// The per-model run driver: one MODEL statement for the current BY group.
#pragma once

struct ProcContext;
struct StmtRecord;

// Leaves the MODEL statement's code in ctx->status (0 on success) and sets
// ctx->mstate, ctx->mflags and ctx->fit in the renewed per-model pool.
void mdl_run_model(ProcContext* ctx, const StmtRecord* model);
