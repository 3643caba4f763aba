// Parse-time state of the statements as the step driver reaches it: the
// state's constructor, the parse-action callback the host parser calls for
// actions 41 to 61, the statement-list cursors and the closing of the
// data sets the statements made.
#pragma once
#include <cstdint>

#include "abi/parse_records.h"
#include "abi/host_types.h"

struct VarListState;

struct StmtParseState {
  VarListState* var_lists;  // MODEL effects, UTILITY functions, MIXED= entries
};

// A zero-filled state from ALLOCATOR, hung on the task record; NULL
// without memory. CAPACITY is the first size of its lists.
StmtParseState* proc_stmt_state_create(HostAllocator* allocator, int32_t capacity);

// The variable-list state of STATE, NULL without one.
VarListState* proc_stmt_var_lists(StmtParseState* state);

// Statement actions: 1 handled, 0 declined.
int32_t proc_parse_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra);

// With (NULL, NULL, state, -1) puts the MODEL and UTILITY cursors on their
// first nodes; returns 0.
int32_t proc_stmt_cursor(void* node_out, void* items_out, StmtParseState* state, int32_t which);

// The MODEL cursor follows the 'M' nodes, the UTILITY cursor the 'U' nodes.
int32_t proc_stmt_next_model(StmtParseState* state);
int32_t proc_stmt_next_utility(StmtParseState* state);
int32_t proc_stmt_model_count(StmtParseState* state);
int32_t* proc_stmt_model_items(StmtParseState* state);
int32_t* proc_stmt_utility_items(StmtParseState* state);
int32_t proc_stmt_utility_count(StmtParseState* state);
int32_t proc_stmt_utility_run(StmtParseState* state, int32_t* total);
int32_t proc_stmt_tagged_count(StmtParseState* state, int32_t letter);
int32_t proc_stmt_tagged_items(int32_t* out, StmtParseState* state, int32_t letter);

// Closes the data sets the conversion statements and CLASS expansion wrote.
void proc_close_stmt_data_sets(StmtParseState* state);
