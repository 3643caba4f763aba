// Parse-time state of the statements as the rest of the procedure reaches
// it: the state's constructor, the parse-action callback the host parser
// calls for actions 41 to 61 and the statement actions behind it, their
// supporting routines, the statement-list cursors the set-up walks after
// parsing, and the closing of the data sets the statements made.
#pragma once
#include <cstdint>

#include "abi/host_data.h"
#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "proc/stmt/stmt_records.h"

// A zero-filled state from ALLOCATOR (flags 0x2002) holding the allocator
// and SLOT (the procedure statement's DATA= slot), hung on the task record
// at +0x118; NULL without an allocator or memory.
StmtParseState* proc_stmt_state_create(HostAllocator* allocator, int32_t slot);

// The variable-list state of STATE, NULL without one.
VarListState* proc_stmt_var_lists(StmtParseState* state);

// The callback installed in the task record: proc_stmt_action, and when
// that declines, proc_restrict_action.
int32_t proc_parse_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra);

// Statement actions 48 to 59: 1 handled, 0 declined. Declines everything
// while the parse has an error or the parser is repairing one.
int32_t proc_stmt_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra);

// ---------------------------------------------------------------- support

// Looks NAME up in the task record's current input. A name literal is
// reduced on a copy. 1 when the host answers "not found" or there is no
// input (number 0), else 0 with the number in *NUMBER.
int32_t proc_find_input_var(const char* text, int32_t length, int32_t* number);

// Variable NUMBER of the state's input must be numeric: otherwise message
// 496/2428 with its name and the step ends with 108. 0 when numeric.
int32_t proc_check_numeric_var(VarListState* state, int32_t number);

// Entry width of the names proc_expand_numbered_range makes: 32 characters
// and a NUL.
inline constexpr int32_t kRangeNameWidth = 33;
// Most names one numbered range may make.
inline constexpr int64_t kRangeMostNames = 100000;
// Last byte of a range entry whose name was longer than 32 characters and
// is held cut (it names no variable); 0 otherwise.
inline constexpr char kRangeNameCut = 1;

// Names between START (excluded) and END of a numbered range such as
// x1-x5, ascending or descending, as NUL-terminated 33-byte entries in
// *NAMES (from ALLOCATOR) with their number in *COUNT. 0 on success; -1 the
// end's number is unreadable, -2 the start's, -3 neither (or no memory:
// then the step has ended with 1016), -4 more than kRangeMostNames names
// (nothing allocated).
int32_t proc_expand_numbered_range(HostAllocator* allocator, const char* end, int32_t end_length,
                                   const char* start, int32_t start_length, char** names, int32_t* count);

// Opens the output data set named by TOKEN: a quoted path as given, else
// LIB.MEMBER or MEMBER (library WORK); the library must be WORK or a known
// library reference of at most 8 characters and the member a name of at
// most 32. The library (8, blank padded) and member (32, blank padded) land
// in LIBRARY and MEMBER with the member's length in *LENGTH and the handle
// in *HANDLE. 0 on success; otherwise message 496/2412 and the step ends
// with 112, which is returned.
int32_t proc_open_output_ds(const ParseToken* token, char* library, char* member, HostAllocator* allocator,
                            int32_t* length, HostDataSet** handle);

// Growth of an array of 64-byte entries indexed by INDEX: capacity 0 gives
// 10 entries; whenever INDEX >= capacity - 1 the array grows by 10 entries
// until INDEX fits with a free entry left (old entries copied, old block
// freed with its byte size). The array to use afterwards; on a failed
// allocation NULL with the old array and the capacity untouched, after the
// step was ended with 112.
void* proc_grow_entries(void* entries, int32_t* capacity, int32_t index, HostAllocator* allocator);

// The same for entries of ENTRY_SIZE bytes.
void* proc_grow_array(void* entries, int32_t* capacity, int32_t index, int32_t entry_size,
                      HostAllocator* allocator);

// Closes the data sets the conversion statement and CLASS expansion wrote:
// a member the procedure made is closed and deleted, one named by OUT= is
// closed and kept, a handle never opened is released. A failed close ends
// the step with 112.
void proc_close_stmt_data_sets(StmtParseState* state);

// The wide-to-long conversion of a QRVDATA statement: 0 when the long data
// set is written and installed as the input, -1 after a failed allocation.
int32_t proc_wide_to_long(FlatDataSpec* spec);

// ---------------------------------------------------------------- cursors

// With (NULL, NULL, state, -1): the MODEL cursor to the first 'M' node, the
// UTILITY cursor to the first 'U' node after it (NULL when none); 0.
int32_t proc_stmt_cursor(void* unused_a, void* unused_b, StmtParseState* state, int32_t which);

// Move a cursor to the next node of its tag: 0, or -1 (cursor NULL) at the end.
int32_t proc_stmt_next_model(StmtParseState* state);
int32_t proc_stmt_next_utility(StmtParseState* state);

// The node at the MODEL cursor: item count (0 without a cursor) and items
// (NULL without a cursor).
int32_t proc_stmt_model_count(StmtParseState* state);
int32_t* proc_stmt_model_items(StmtParseState* state);

// The node at the UTILITY cursor: items (NULL without a cursor); item count,
// -1 without a cursor, -2 when the node is not a 'U' node.
int32_t* proc_stmt_utility_items(StmtParseState* state);
int32_t proc_stmt_utility_count(StmtParseState* state);

// Consecutive 'U' nodes from the UTILITY cursor on, with the sum of their
// item counts in *TOTAL (when given, set to 0 first); -1 without a cursor,
// -2 when the cursor's node is not a 'U' node.
int32_t proc_stmt_utility_run(StmtParseState* state, int32_t* total);

// The MIXED= nodes of the MODEL statement at the MODEL cursor with tag
// LETTER: the sum of their item counts (-1 without a cursor), and their
// items copied in list order into OUT (0, or -1 without a cursor).
int32_t proc_stmt_tagged_count(StmtParseState* state, char letter);
int32_t proc_stmt_tagged_items(int32_t* out, StmtParseState* state, char letter);

// Test aid --dump=varlists: the collected lists, printed when the parse ends.
void proc_dump_varlists(const StmtParseState* state);
