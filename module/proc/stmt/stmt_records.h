// Records of the parse-time state: what the statement actions collect while
// the host parses (variable lists with their crossings, CLASS names, the
// QRVDATA options) and what CLASS expansion, the wide-to-long conversion
// and the model set-up read afterwards. Every block comes zero-filled from
// the procedure allocator held in the state. The layout is ours; the
// 64-byte VarListEffect is fixed because the entry-growth routine serves
// arrays of exactly that size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/host_data.h"
#include "abi/host_types.h"

// Width of a collected name entry.
inline constexpr int32_t kStmtNameWidth = 32;

// Names collected in statement order: 32-byte entries (not terminated), one
// flag byte per entry, one length per entry.
struct NameList {
  char (*names)[kStmtNameWidth];
  uint8_t* flags;
  int32_t* lengths;
  int32_t capacity;
  int32_t count;
  int32_t width;       // 32 once used
};
static_assert(offsetof(NameList, names) == 0);
static_assert(offsetof(NameList, flags) == 8);
static_assert(offsetof(NameList, lengths) == 16);
static_assert(offsetof(NameList, capacity) == 24);
static_assert(offsetof(NameList, count) == 28);
static_assert(offsetof(NameList, width) == 32);
static_assert(sizeof(NameList) == 40);

// One crossing A*B of an effect list. The parse allows a crossing only
// right after a single variable, so it holds two variables.
struct VarListEffect {
  NameList names;           // the crossed variables' names, in order
  int32_t* numbers;         // their variable numbers
  int32_t number_capacity;
  int32_t number_count;
  int32_t position;         // index in the node's items before which it stands
  uint8_t no_class;         // set by CLASS expansion: no CLASS variable in it
  uint8_t placed;           // set by CLASS expansion: placed in its rewritten list
  uint8_t reserved[2];
};
static_assert(offsetof(VarListEffect, names) == 0);
static_assert(offsetof(VarListEffect, numbers) == 40);
static_assert(offsetof(VarListEffect, number_capacity) == 48);
static_assert(offsetof(VarListEffect, number_count) == 52);
static_assert(offsetof(VarListEffect, position) == 56);
static_assert(offsetof(VarListEffect, no_class) == 60);
static_assert(offsetof(VarListEffect, placed) == 61);
static_assert(sizeof(VarListEffect) == 64);

// Tags of a node: MODEL, UTILITY, and the five MIXED= kinds.
inline constexpr char kNodeModel = 'M';
inline constexpr char kNodeUtility = 'U';

// One MODEL effect list, UTILITY function or MIXED= entry.
struct VarListNode {
  VarListEffect* effects;
  int32_t effect_capacity;
  int32_t effect_count;
  int32_t* items;           // variable numbers in list order (design columns after CLASS expansion)
  int32_t item_capacity;
  int32_t item_count;
  VarListNode* next;
  char tag;                 // 'M', 'U', 'A' to 'E'; 0 until tagged
  uint8_t reserved[7];
};
static_assert(offsetof(VarListNode, effects) == 0);
static_assert(offsetof(VarListNode, effect_count) == 12);
static_assert(offsetof(VarListNode, items) == 16);
static_assert(offsetof(VarListNode, item_count) == 28);
static_assert(offsetof(VarListNode, next) == 32);
static_assert(offsetof(VarListNode, tag) == 40);
static_assert(sizeof(VarListNode) == 48);

// Records of CLASS expansion; it defines them.
struct ClassVarRecord;
struct ClassLevelList;
struct DesignColumn;

// Variable lists and CLASS variables of a step.
struct VarListState {
  HostAllocator* allocator;
  HostDataSet* class_output;      // opened by CLASS ... / OUT=
  HostDataSet* input;             // current input when the state was made
  int32_t class_count;            // CLASS names collected
  int32_t data_set_slot;          // procedure statement's DATA= slot
  NameList class_names;
  char class_member[kStmtNameWidth];  // OUT= member, blank padded
  int32_t class_member_length;
  char class_library[8];          // OUT= library, blank padded
  char proc_name[kStmtNameWidth];  // procedure keyword, upper case, blank padded
  int32_t proc_name_length;       // without trailing blanks
  VarListNode* first_node;
  VarListNode* current_node;      // receives items; the MODEL cursor after parsing
  VarListNode* utility_cursor;
  VarListNode* other_cursor;
  uint8_t crossing_allowed;       // right after a single variable or a range
  uint8_t class_seen;             // a CLASS statement began
  char last_name[kStmtNameWidth + 1];  // last single variable or range end, NUL-terminated
  int32_t last_name_length;
  // Filled by CLASS expansion.
  uint8_t class_member_made;      // the procedure made the CLASS member
  int32_t input_var_count;        // V, the input's variable count
  ClassVarRecord* class_vars;
  int32_t class_var_count;
  ClassLevelList* levels;         // one per CLASS variable
  DesignColumn* main_columns;     // chain of main-effect column arrays
  DesignColumn* cross_columns;    // chain of crossed-effect column arrays
  int32_t design_column_count;    // columns to add to the output definition
  uint8_t class_output_opened;    // class_output was fully opened
  void* class_work[8];            // further working storage of the expansion
};

// A name of the QRVDATA options: capacity (33 for SELECT=, 32 otherwise),
// length (0 when not given) and NUL-terminated text.
struct FlatName {
  int64_t capacity;
  int64_t length;
  char text[40];
};
static_assert(sizeof(FlatName) == 56);

// The QRVDATA (QRVFLAT) statement's options and the conversion's working
// storage.
struct FlatDataSpec {
  HostAllocator* allocator;
  FlatName select;
  int32_t select_var;             // SELECT= variable number in the input
  uint8_t list_form;              // 1 from the start of the statement
  uint8_t made_by_procedure;      // set by the conversion when it made the member
  uint8_t output_opened;          // output was fully opened
  uint8_t output_named;           // output comes from OUT=
  NameList members;               // VARLIST members, statement order
  NameList keep;                  // KEEP=/INCLUDE= names
  char out_library[8];            // OUT= library, blank padded
  char out_member[kStmtNameWidth];
  int32_t out_member_length;
  int32_t data_set_slot;
  HostDataSet* source;            // input when the statement began
  HostDataSet* output;            // opened by OUT= or made by the conversion
  char proc_name[kStmtNameWidth];
  int32_t proc_name_length;
  FlatName id;                    // ID=
  FlatName alt;                   // ALT=
  FlatName dec;                   // DEC=
  NameList groups;                // VARLIST group names
  int32_t group_members;          // members in the current group
  // Working storage of the conversion.
  double* values;                 // the members' values of the current observation
  void* select_value;             // double or a buffer of the variable's length
  double* out_values;             // generated numeric columns of one output row
  char* name_buffer;              // 33 bytes for variable definitions
  void* conversion_work[8];
};

// The state the statement actions fill; held by the task record (+0x118)
// and by the ProcContext.
struct StmtParseState {
  HostAllocator* allocator;
  FlatDataSpec* flat;             // NULL until a QRVDATA is parsed
  VarListState* var_lists;        // NULL until a CLASS or variable list is parsed
  int32_t data_set_slot;          // 6
};
