// RESTRICT, TEST and BOUNDS statements as the parse leaves them: term lists
// over a hashed table of the symbols written (names and numbers), and the
// constraint rows built from them once a model's parameters are marked.
// Nothing here knows the model; the estimation marks the symbols that are
// its parameters and then asks for the rows.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "host/rt_text.h"

// Symbol kinds.
inline constexpr int32_t kSymbolNumber = 0;
inline constexpr int32_t kSymbolName = 1;
inline constexpr int32_t kSymbolParameter = 3;

// Relations of restrictions, test equations and bounds.
inline constexpr int32_t kRelationEq = 0;
inline constexpr int32_t kRelationLe = 1;
inline constexpr int32_t kRelationGe = 2;
inline constexpr int32_t kRelationLt = 3;
inline constexpr int32_t kRelationGt = 4;
inline constexpr int32_t kRelationNone = -1;  // a bound before its first relation

// Test kinds: bit k set by test type k as 0x80 >> k.
inline constexpr uint8_t kTestWald = 0x80;
inline constexpr uint8_t kTestLr = 0x40;
inline constexpr uint8_t kTestLm = 0x20;
inline constexpr uint8_t kTestF = 0x10;
inline constexpr uint8_t kTestAllWald = 0x08;  // set with WALD and ALL

inline constexpr int32_t kSymbolBuckets = 101;
inline constexpr int32_t kNameBufferSize = 256;
inline constexpr int32_t kDisplayTextSize = 256;

// A name or a number as written; numbers carry their value cell.
struct RestrictSymbol {
  RestrictSymbol* next;  // next in its bucket
  TextBuffer name;       // capacity length + 1, NUL-terminated
  double* value_cell;    // numbers: the value read from the token
  double value;          // the missing value at creation
  int32_t param_index;   // kind 3: index in the model's parameters
  int32_t kind;          // kSymbolNumber, kSymbolName, kSymbolParameter
};

// One term of a side: a factor, or a product of two.
struct RestrictTerm {
  RestrictTerm* next;
  RestrictSymbol* first;
  RestrictSymbol* second;  // NULL unless a product a * b
  int32_t sign;            // 0 plus, 1 minus
};

// One restriction, one equation of a test, or one constraint row. A row's
// first 256 bytes are its display text.
struct RestrictEquation {
  char display_text[kDisplayTextSize];  // written by the row builder; zero before
  TextBuffer stmt_label;     // statement label, or the long label when the short one is empty
  TextBuffer eq_label;       // the quoted label written before it
  TextBuffer long_label;     // the statement's long label, NUL-terminated
  RestrictEquation* next;    // next equation of the same TEST
  RestrictTerm* right;       // terms after the relation
  RestrictTerm* left;        // terms before the relation
  TextBuffer row_label;      // a TEST's quoted label; a restriction's row label
  int32_t relation;          // kRelationEq .. kRelationGt
  uint8_t test_kinds;        // kTestWald | kTestLr | ...
  // Test results, written by the estimation.
  double wald_stat;
  double wald_p;
  double lr_stat;
  double lr_p;
  double lm_stat;
  double lm_p;
  double* multipliers;
  double* restricted_cov;
  int32_t group;              // 0
  int32_t restriction_count;  // equations in a TEST chain
  uint8_t failed;             // 1 when the test is unusable
};
static_assert(offsetof(RestrictEquation, display_text) == 0);

// One side of a bound: symbols in statement order.
struct BoundSide {
  int32_t count;
  int32_t capacity;  // 16 at first, doubled when full
  RestrictSymbol** symbols;
};

struct BoundSpec {
  int32_t relation;  // kRelationNone until read, then kRelationLe .. kRelationGt
  BoundSide left;
  BoundSide right;
};

struct RestrictState {
  HostAllocator* allocator;              // every record below comes from it
  char name_buffer[kNameBufferSize];     // work copy of a name, upper-cased for hashing
  RestrictTerm* current_term;            // where the next factor goes
  int32_t bound_side;                    // 1 on a bound's left side, 0 after its first relation
  RestrictEquation* restrictions;
  int32_t restrict_count;                // restrictions finished, chained ones each counted
  int32_t restrict_capacity;
  RestrictEquation* tests;               // the first equation of each TEST statement
  int32_t test_count;
  int32_t test_capacity;
  BoundSpec* bounds;
  int32_t bound_count;
  int32_t bound_capacity;
  RestrictSymbol* buckets[kSymbolBuckets];
  int32_t symbol_count;
  int32_t mark_count;                    // marks since the last clearing
  // Constraint rows.
  int32_t eq_row_count;                  // restrictions with "="
  int32_t ineq_row_count;                // other restrictions, plus left x right per bound
  int32_t row_count;
  RestrictEquation* eq_rows;             // room for the longest TEST chain as well
  RestrictEquation* ineq_rows;
  int32_t eq_row_capacity;
  ProcParseAction chained;               // codes this state does not handle, or NULL
  RestrictEquation* current_test;        // the TEST being fitted, or NULL
  int32_t rows_failed;                   // 1 once a row build failed; never cleared
  RestrictSymbol* zero_symbol;           // "0" of a restriction without right side; not hashed
};

// A new zero-filled state from ALLOCATOR, hung on the task record; NULL
// without allocator or memory. CHAINED receives the codes outside 41-47.
RestrictState* proc_restrict_state_create(HostAllocator* allocator, ProcParseAction chained);

// Restriction actions 41-47 on the state of the task record: 0, or 3000
// after a bad BOUNDS name range. Nothing while the parse has an error.
int32_t proc_restrict_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra);

// The symbol of the current token, made when new; without memory the step
// ends with 1016.
RestrictSymbol* proc_restrict_symbol_get(RestrictState* state, const ParseToken* token);
// The symbol of a name text as it stands (no literal or INTERCEP handling).
RestrictSymbol* proc_restrict_symbol_find_or_add(RestrictState* state, const char* text, int32_t length);
// A name token's text as a name: a name literal unquoted, cut at 256
// characters (message 720/12 when the token is longer), INTERCEP completed
// (720/74). Writes at most kNameBufferSize + 1 bytes into OUT; returns the length.
int32_t proc_restrict_token_name(const ParseToken* token, char* out);

// Marks the symbol of NAME as the parameter INDEX; returns 0.
int32_t proc_restrict_mark_parameter(const char* name, int32_t length, int32_t index, RestrictState* state);
// Every parameter symbol back to a name; the mark count to 0.
void proc_restrict_clear_marks(RestrictState* state);

// Checks the terms against the marked parameters and builds the rows: 0, or
// 1 after an error message. STRICT makes a name that is no parameter an
// error; KEEP_GOING marks a bad test failed instead of failing the build.
int32_t proc_constraint_rows_build(RestrictState* state, int32_t keep_going, int32_t strict);
// Adds ROW's terms into C (by parameter index) and K, so that the row reads
// c'b = k ("=") or c'b >= k (the inequalities); returns 0.
int32_t proc_constraint_row_add(double* c, double* k, const RestrictEquation* row, const RestrictState* unused);

// The display text of an equation chain (ROW and its next equations when
// CHAIN) into TEXT, cut at kDisplayTextSize bytes and zero-filled.
void proc_restrict_display_text(const RestrictEquation* row, bool chain, char* text);

// Test aid --dump=restrict: the records as text in the listing.
void proc_restrict_dump(const RestrictState* state);
