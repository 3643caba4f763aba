// The model set-up's routines as the rest of the procedure calls them: the
// MODEL statement's interpretation, the two data passes, the simulation
// draws and the Gauss–Laguerre rule; and the per-model run driver, which
// calls the estimation and so sits with the step driver in proc/.
#pragma once
#include <cstdint>

struct ProcContext;
struct StmtRecord;

// Leaves the MODEL statement's code in ctx->status (0 on success) and sets
// ctx->mstate, ctx->mflags and ctx->fit in the renewed per-model pool.
void mdl_run_model(ProcContext* ctx, const StmtRecord* model);

// Fills the model records from one MODEL statement; ctx->status is 0, or
// 108, 116, 1016, 3000, or the first pass's code.
void mdl_model_statement(ProcContext* ctx, const StmtRecord* model);

// First data pass over the BY group: 0, 108 or 1020.
int32_t mdl_first_pass(ProcContext* ctx);

// Second data pass over the BY group; leaves 0 or its code in ctx->status.
void mdl_second_pass(ProcContext* ctx);

// The simulation draws of a mixed-logit or probit model, made by the second
// pass: 0 ok, 1 failure.
int32_t mdl_draws_prepare(ProcContext* ctx);

// The n-point Gauss–Laguerre rule for the weight e^-x on (0, inf) by
// Newton's method, at most max_iter steps per root with tolerance eps:
// 0, or 1 when a root does not converge.
int32_t mdl_laguerre_nodes(int32_t n, double eps, int32_t max_iter, double* nodes, double* weights);
