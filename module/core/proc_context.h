// The two records of a procedure step: ProcContext, the step's context that
// nearly every routine takes first and whose status field is the step's
// status channel, and RunState, what the one-time set-up builds for the
// whole step. The task record shared with the host parser is in
// abi/parse_records.h. Also the two services every layer uses on them: the
// task record and the allocation that ends the step without memory.
#pragma once
#include <cstdint>

#include "abi/host_data.h"
#include "abi/host_objects.h"
#include "abi/host_types.h"
#include "abi/nlo_bridge.h"
#include "host/rt_text.h"

struct StmtRecord;
struct ProcTaskRecord;
struct RestrictState;
struct StmtParseState;
struct FitStats;
struct ModelState;
struct ModelOptions;
struct ModelFlags;
struct FdWorkRecord;
struct ModelChainEntry;
struct NestTree;
struct ModelListLink;
struct VarListCopy;
struct OutputTarget;
struct RunState;
struct NloOptions;
struct ModelKind;

struct ProcContext;

// One per step, a zero-filled local of proc_main.
struct ProcContext {
  HostObject* objsys;          // object-system root of the step
  HostObject* manager;         // the table-output manager
  HostObject* table;           // table being filled by the estimation
  HostObject* table_handle;    // its published handle
  HostObject* optim_group;     // output group of the optimiser's tables
  RestrictState* restrict;     // RESTRICT, TEST and BOUNDS state
  uint8_t repeat_run;          // set while a fit is repeated
  FitStats* fit;               // current MODEL statement (per-model pool)
  ModelState* mstate;          // current MODEL statement (per-model pool)
  ModelOptions* mopts;         // the options record (procedure allocator)
  const ModelKind* kind;       // the row of the current MODEL statement's TYPE=, NULL for none
  RunState* run;               // the run state (procedure allocator)
  ModelFlags* mflags;          // current MODEL statement (per-model pool)
  double* work_vector;         // estimation work vector
  int32_t seed;                // random-number state carried across statements and BY groups
  int32_t by_group;            // current BY group, from 1
  int32_t restrict_by_group;   // BY group of the last constraint rows
  int32_t restrict_model;      // and the MODEL statement they were built for
  HostAllocator* model_pool;   // per-model pool, NULL between BY groups
  FdWorkRecord* fd_work;       // finite-difference work of the optimiser set-up
  int32_t status;              // the step's status channel
  int32_t caveat;              // the worst code of results printed with a caveat, 0 for none
  const StmtRecord* nlo_stmt;  // NLOPTIONS before the first MODEL, or NULL
  // Estimation work: constraint rows and tests.
  int32_t equality_constraint_count;  // RESTRICT equality rows plus the TEST rows of the restricted fit
  int32_t test_n;              // parameters of the model under test (param_count)
  double* test_cov;
  double* test_work;
  double* multipliers;
  HostAllocator* by_pool;      // per-BY-group pool
  double singular;             // singularity tolerance
  StmtParseState* stmt_state;  // statement parse state
};

// One per step, zero-filled from the procedure allocator after parsing.
struct RunState {
  double* value_cells;         // cell 0 probability, cell 1 linear predictor
  int32_t value_cell_count;    // cells of value_cells: the OUT= and OUTEST= need, NL columns, list links
  int32_t var_count;           // variables of the input data set
  int32_t outest_var_cap;      // capacity of outest_vars
  int32_t outest_var_count;    // distinct effects of the MODEL statements, first-seen order
  int32_t nl_outest_columns;   // (levels - 1) * widest level + levels * outest_var_count, 0 without NL
  int32_t outest_param_count;  // parameter columns of the OUTEST= definition
  int32_t model_count;          // MODEL statements of the step
  int32_t model_index;         // MODEL being run in this BY group, -1 before the first
  int32_t nl_model_count;       // of them, nested-logit models
  int32_t output_index;        // OUTPUT being run in this BY group, -1 before the first
  int32_t param_name_width;    // widest parameter label, from 32, at most 256
  int32_t name_width;          // widest input variable name, at least 12
  int32_t* outest_vars;        // outest_var_count effect items
  NloBridge* bridge;
  NloOptions* nlo_defaults;    // the bridge's default block, kept right after the load
  ModelChainEntry* models;
  ModelChainEntry* model_cur;
  NestTree* nest_trees;
  NestTree* nest_cur;
  ModelListLink* utility_links;
  ModelListLink* utility_cur;
  VarListCopy* var_copies;
  void* column_descs;          // design_dim HostVarDesc pointers, one per design column
  void* nl_utility_order;      // the NlUtilityOrder of a nested logit
  HostVarList** readers;
  HostVarList* reader;
  HostDataSet* data;           // the input data set and its BY-group iterator
  OutputTarget* out_targets;
  HostDataSet* outest;
  HostOutDef* outest_def;
  HostFile* scratch_file;
  HostFile* pass_file;
  HostFile* draws_file;
  HostFile* prediction_file;   // the current model's predictions
  int32_t usable_var_count;    // variables of the input data set that the host describes
  int32_t by_var_count;         // variables of the BY statement, 0 without one
  TextBuffer text_model;
  TextBuffer text_type;
  TextBuffer text_method;
  TextBuffer text_name;        // _NAME_ of the OUTEST= row
  TextBuffer text_depvar;      // _DEPVAR_: the widest variable name, at least 12
  TextBuffer status_text;      // _STATUS_: the fit's status text
  uint8_t output_follows;      // an OUTPUT stands before the next MODEL
  uint8_t predictions_written; // the prediction file holds the model's records
};

// The task record through the host's current task.
ProcTaskRecord* proc_task_record();

// Message 688/2006 for a refused block of SIZE bytes: every allocation
// failure says so, whatever code the step then ends with.
void proc_no_memory(int64_t size);
// A block of SIZE bytes from ALLOCATOR with FLAGS; without memory message
// 688/2006 and the step ends with 1016.
void* proc_alloc_or_end(HostAllocator* allocator, int64_t size, int32_t flags);
// COUNT elements of SIZE bytes from POOL, zero-filled; a size beyond the
// allocator's int32 is out of memory like a refused block.
void* proc_pool_zeroed(HostAllocator* pool, int64_t count, int64_t size);
