// Small readers of statement option slots shared by the set-up routines:
// list counts and elements, the checked integer part of an option value,
// int32 arrays from the procedure allocator and the option slots the
// procedure statement lends to every MODEL statement.
#pragma once
#include <cstdint>

#include "abi/parse_records.h"
#include "gram_symbols.h"

// Elements of a list slot, 0 when it was not written.
int32_t proc_slot_count(const OptionSlot& slot);
// Its int32 elements (variable numbers, group marks).
const int32_t* proc_slot_ints(const OptionSlot& slot);
// Its double elements (number lists).
const double* proc_slot_numbers(const OptionSlot& slot);

// The integer part of VALUE of option NAME into *out: 0; a missing value
// or one outside the int32 range gives message 688/5101 naming both and 1.
int32_t proc_int_part(double value, const char* name, int32_t* out);

// COUNT int32 entries from the procedure allocator, zero-filled; NULL when
// COUNT is not positive. Without memory the step ends with 1016.
int32_t* proc_ints_alloc(int64_t count);
// A copy of COUNT entries of VALUES (NULL when COUNT is not positive).
int32_t* proc_ints_copy(const int32_t* values, int32_t count);

// 1 when VALUE is one of the COUNT entries of VALUES.
bool proc_ints_contain(const int32_t* values, int32_t count, int32_t value);

// A procedure-statement option that serves as the default of every MODEL
// statement: its slot, its name in messages, its built-in default and
// whether it is stored as its integer part.
struct ProcOptionDefault {
  int32_t slot;
  const char* name;
  double value;
  bool integer;
};

inline constexpr double kSingularFloor = 1.1368683772161608e-13;
using gram_model::kSlotSingular;

inline constexpr ProcOptionDefault kProcOptionDefaults[] = {
    {2, "METHOD", 0, true},      {3, "TYPE", 0, true},         {9, "MAXITER", -1, true},
    {22, "ADDMAXIT", 100, true}, {10, "CONVERGE", 1e-05, false}, {kSlotSingular, "SINGULAR", kSingularFloor, false},
    {14, "OPTMETHOD", 0, true},  {12, "UPDTE", 1, true},        {13, "LSMETHOD", 2, true},
    {15, "COVEST", 0, true},     {17, "NSIMUL", 100, true},     {18, "SEED", 0, false},
    {25, "RANDNUM", 2, true},    {28, "HALTONSTART", 11, true}, {30, "DATASCALE", 0, true},
    {23, "RANDINIT", 0, false},  {24, "ADDRANDOM", 0, false},
};
