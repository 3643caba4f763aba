// The one-time model set-up of a step and the routines it is made of: the
// option block of a model's NLOPTIONS statement, the specification of a
// MODEL statement, the functions of a UTILITY statement and the counts that
// size the shared value cells.
#pragma once
#include <cstdint>

struct ProcContext;
struct StmtRecord;
struct StmtParseState;
struct ModelChainEntry;

// 0 on success, else the code it also leaves in ctx->status (1008 when the
// optimisation bridge cannot be loaded).
int32_t proc_setup_models(ProcContext* ctx);

// The entry's own option block from its NLOPTIONS statement: 0, or 1 when
// the statement is refused (message 688/10) or the entry has a block already.
int32_t proc_model_nloptions(ProcContext* ctx, ModelChainEntry* entry, const StmtRecord* nloptions);

// The ModelSpec and ChoiceSpec of one MODEL statement: 0, or 1 on failure
// (after its message, when it has one).
int32_t proc_model_spec_build(ModelChainEntry* entry, const StmtRecord* model, int32_t proc_type, int32_t outest_given,
                              int32_t item_count, const int32_t* items, StmtParseState* state);

// A warning for each MODEL option that only some types read, given to a
// model whose type does not read it: in the MODEL statement, or in the
// procedure statement when it serves as the model's default.
void proc_warn_unread_options(const StmtRecord* model, const StmtRecord* proc, int32_t type, StmtParseState* state);

// Appends the functions of a UTILITY statement to the current model's list:
// 0, or 108 when the statement is refused.
int32_t proc_utility_statement(ProcContext* ctx, const StmtRecord* utility, const StmtRecord* model);

// Variables of an OUTPUT statement's OUT= data set (usable + extra + one for
// each of P= and XBETA= given); *cells receives the value cells it needs.
int32_t proc_output_cell_count(const StmtRecord* output, int32_t usable, int32_t extra, int32_t* cells);

// Value cells of one OUTEST= row besides the parameter columns of the model
// variables; -1 when the parameter table could not be allocated (the
// message is out).
int32_t proc_outest_column_count(ProcContext* ctx);
