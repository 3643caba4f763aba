// Records of CLASS expansion: one ClassVarRecord per variable that takes
// part (CLASS variables, then the other factors of crossings), the level
// list of each CLASS variable and the arrays of design columns, one array
// per CLASS variable (main effects) and one per distinct crossing. Every
// block comes from the procedure allocator held in the VarListState and
// lives until the end of the step.
#pragma once
#include <cstdint>

#include "host/rt_text.h"

struct VarListEffect;
struct DesignColumn;

// Capacity of a variable or column name.
inline constexpr int32_t kClassNameWidth = 32;
// Width of a numeric level text: the "%g" form of the value.
inline constexpr int32_t kClassNumericLevelWidth = 32;

// Kind letters of a ClassVarRecord.
inline constexpr char kClassKindNumeric = 'F';
inline constexpr char kClassKindChar = 'C';

struct ClassVarRecord {
  TextBuffer name;                  // capacity 32, chars in name_chars
  char name_chars[kClassNameWidth];
  int32_t number;                   // in the input, from 1; 0 when the input has no such variable
  int32_t char_length;              // length of chars (character variable)
  double value;                     // numeric value of the current observation
  char* chars;                      // character value of the current observation
  char kind;                        // 'F', 'C'; 0 when not found
  uint8_t is_class;                 // the name is one of the CLASS names
  // The current observation's level, set once per observation: its index
  // in the variable's level list, -1 when the text is no level.
  int32_t level_index;
  int32_t class_index;              // its level list (CLASS variables), else -1
};

// The distinct level texts of one CLASS variable in order of first
// appearance, in slots of a fixed width, with an open-addressing index of
// level numbers (-1 free) over their texts.
struct ClassLevelList {
  char* slots;        // count slots of width bytes
  int32_t* lengths;
  int32_t width;      // 32 numeric, the variable's length character
  int32_t count;
  int32_t capacity;
  int32_t* index;     // index_size entries
  int32_t index_size; // a power of two, at least twice the capacity
  DesignColumn* columns;  // the variable's main-effect columns, one per level
};

struct DesignColumn {
  TextBuffer name;                  // capacity 32, chars in name_chars
  char name_chars[kClassNameWidth];
  TextBuffer label;                 // its block sized to the label
  ClassVarRecord* factors[2];       // one for a main effect, two for a crossing
  int32_t factor_count;
  // Level of each CLASS factor, in factor order: its text (kept whole,
  // in the level list's slot), length and level number.
  int32_t level_count;
  const char* level_texts[2];
  int32_t level_lengths[2];
  int32_t level_numbers[2];
  double value;                     // value for the current observation
  int32_t var_number;               // in the output data set
  // First element of an array only: the next array of the chain and the
  // number of columns of this array.
  int32_t array_count;
  DesignColumn* next_array;
  VarListEffect* crossing;          // NULL for a main effect
};
