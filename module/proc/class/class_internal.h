// Helpers the CLASS expansion files share: sized allocations from the
// state's allocator, the observation's level text and the
// level index.
#pragma once
#include <cstdint>

#include "proc/class/class_records.h"

struct VarListState;

// COUNT entries of SIZE bytes, zero-filled, from the state's allocator.
// The product is formed in 64 bits and checked; NULL after message 496/2441
// when it overflows or the allocator has no memory for it.
void* class_alloc(VarListState* lists, int64_t count, int64_t size);

// The level text of RECORD's current value: the "%g" text of a numeric
// value (written into BUFFER, 32 characters), a character value up to its
// first blank. Sets *TEXT and returns the length.
int32_t class_level_text(const ClassVarRecord* record, char* buffer, const char** text);

// Level number of TEXT in LEVELS, -1 when it is none.
int32_t class_level_find(const ClassLevelList* levels, const char* text, int32_t length);

// Appends PIECE to a column name when it fits: its length plus one must be
// less than the room left, so that a name never exceeds 30 characters.
void class_name_piece(TextBuffer* name, const char* piece, int32_t length);

// Text of a 64-bit count for a message.
int32_t class_count_text(int64_t value, char* buffer, int32_t capacity);

// Two crossings name the same variables (as a set).
bool class_same_crossing(const VarListEffect* a, const VarListEffect* b);

// The record of the variable NAME, NULL when none takes part.
ClassVarRecord* class_record_by_name(VarListState* lists, const char* name, int32_t length);

// Message 496/2445 naming what the host refused (WHAT) on the expansion's
// input, then the step ends with 112.
void class_end_refused(VarListState* lists, const char* what);
