// Helpers the statement-action files share: ending the step, the last
// name, collected-name lists, the variable-list state, and numbered ranges
// as the actions report them.
#pragma once
#include <cstdint>

#include "proc/stmt/stmt_state.h"

// Ends the step with CODE; 1, the action's result, should the host return.
int32_t stmt_end_step(int32_t code);

// Remembers NAME (at most 32 characters) as the last single variable or
// range end of the lists.
void stmt_remember_last(VarListState* lists, const char* name, int32_t length);

// Appends NAME (at most 32 characters kept) to LIST; with UNIQUE nothing is
// appended when an entry has the same length and bytes. 1 appended, 0
// found; -1 after a failed growth (the step has ended).
int32_t stmt_name_append(NameList* list, HostAllocator* allocator, const char* name, int32_t length, bool unique);

// Appends VALUE to an int32 array with its capacity and count; false after
// a failed growth (the step has ended).
bool stmt_int_append(int32_t** array, int32_t* capacity, int32_t* count, int32_t value, HostAllocator* allocator);

// The state's VarListState, made on first use (no memory: the step ends
// with 1016, NULL returned).
VarListState* stmt_var_lists(StmtParseState* state);

// The procedure statement's keyword, upper case and blank padded, into
// NAME (32 bytes) with its length without trailing blanks.
void stmt_proc_name(char* name, int32_t* length);

// Names of the numbered range START-END as proc_expand_numbered_range makes
// them; a failure is reported with both ends and ends the step with 112
// (NULL returned). Free the block with stmt_range_free.
char* stmt_range_names(HostAllocator* allocator, const char* start, int32_t start_length, const char* end,
                       int32_t end_length, int32_t* count);
void stmt_range_free(HostAllocator* allocator, char* names, int32_t count);

// Length of range entry I (the cut mark tells a name over 32 characters).
int32_t stmt_range_entry_length(const char* entry, bool* cut);
