// Records the host statement parser shares with the procedure: the
// statement records and their option slots, the action record and current
// token of a procedure action, the parser's own record, and the task record
// through which the parser and the statement actions meet. Host and module
// agree on these byte for byte, so every fixed offset is asserted.
#pragma once
#include <cstddef>
#include <cstdint>

// One option slot of a statement record.
struct OptionSlot {
  uint8_t given;        // +0x00: 0 not written; nonzero written; 2 a statement label
  uint8_t kind;         // +0x01: value kind (OptionKind)
  uint8_t host_0x02[0x06];
  union {               // +0x08
    double number;      // numbers and keyword values 1, 2, ...
    int32_t count;      // element count of a list
    void* handle;       // a data set handle
    char label[8];      // up to 8 characters of a statement label
  } value;
  void* elements;       // +0x10: list elements, or the label's {uint16 length, text}
};
static_assert(offsetof(OptionSlot, given) == 0x00);
static_assert(offsetof(OptionSlot, kind) == 0x01);
static_assert(offsetof(OptionSlot, value) == 0x08);
static_assert(offsetof(OptionSlot, elements) == 0x10);
static_assert(sizeof(OptionSlot) == 24);

// Value kinds of an option slot, as the host writes them.
enum OptionKind : uint8_t {
  kOptionNumber = 1,     // value.number
  kOptionList = 2,       // value.count elements at elements (see the list kind)
  kOptionText = 3,       // value.count characters at elements (a file reference)
  kOptionDataSet = 4,    // value.handle
  kOptionLabel = 5,      // value.label, elements -> {uint16 length, text}
  kOptionNames = 6,      // value.count names in the NameBlock chain at elements
};

// A statement as the parser leaves it.
struct StmtRecord {
  StmtRecord* next;     // +0x00: next record in statement order
  char keyword[32];     // +0x08: upper case, blank padded
  uint8_t bits[0x28];   // +0x28: switch bit n in byte n/8 under mask 0x80 >> (n % 8)
  OptionSlot* slots;    // +0x50: slots 0..slot_count-1
  int32_t slot_count;   // +0x58: host's: the begin action's m + 1
};
static_assert(offsetof(StmtRecord, next) == 0x00);
static_assert(offsetof(StmtRecord, keyword) == 0x08);
static_assert(offsetof(StmtRecord, bits) == 0x28);
static_assert(offsetof(StmtRecord, slots) == 0x50);
static_assert(offsetof(StmtRecord, slot_count) == 0x58);
static_assert(sizeof(StmtRecord) == 0x60);

inline bool stmt_bit(const StmtRecord* r, int n) { return (r->bits[n / 8] & (0x80 >> (n % 8))) != 0; }

// What a procedure action receives as its action.
struct ActionRecord {
  int16_t code;         // +0x00
  uint8_t host_0x02[0x02];
  int16_t arg1;         // +0x04
  int16_t arg2;         // +0x06
};
static_assert(offsetof(ActionRecord, code) == 0x00);
static_assert(offsetof(ActionRecord, arg1) == 0x04);
static_assert(offsetof(ActionRecord, arg2) == 0x06);

// The current (lookahead) token at the time of an action.
struct ParseToken {
  uint8_t host_0x00[0x18];
  const char* raw;      // +0x18: the token as written
  uint8_t host_0x20[0x0a];
  uint16_t length;      // +0x2a: length of text
  uint8_t host_0x2c[0x04];
  const char* text;     // +0x30: NUL-terminated value
  uint8_t host_0x38[0x70];
  int32_t line;         // +0xa8: source line
  int32_t host_0xac;
};
static_assert(offsetof(ParseToken, raw) == 0x18);
static_assert(offsetof(ParseToken, length) == 0x2a);
static_assert(offsetof(ParseToken, text) == 0x30);
static_assert(offsetof(ParseToken, line) == 0xa8);
static_assert(sizeof(ParseToken) == 0xb0);

// The host parser's own record, handed to procedure actions first.
struct ParserRecord {
  uint8_t host_0x00[0xb0];
  uint8_t repairing;    // +0xb0: nonzero while an error is being repaired
  uint8_t host_0xb1[0x07];
};
static_assert(offsetof(ParserRecord, repairing) == 0xb0);

struct ParseToken;
using ProcParseAction = int32_t (*)(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra);

// The record the procedure shares with the host parser (400 bytes from the
// task allocator). Bytes not named here are the host's and start zero.
struct ProcTaskRecord {
  StmtRecord* root;               // +0x000: the procedure statement's record
  uint8_t host_0x008[0x08];
  StmtRecord* current;            // +0x010: the record being filled
  int16_t parse_errors;           // +0x018
  uint8_t host_0x01a[0x12];
  int16_t parser_0x02c;           // +0x02c: read by CLASS expansion
  uint8_t host_0x02e[0x12];
  void* input_handles[2];         // +0x040, +0x048: the current input data set
  uint8_t host_0x050[0x40];
  ProcParseAction action_callback;  // +0x090
  uint8_t host_0x098[0x58];
  uintptr_t host_value_a;         // +0x0f0
  uintptr_t host_value_c;         // +0x0f8
  void* list_settings;            // +0x100
  uintptr_t host_value_b;         // +0x108
  void* restrict_state;           // +0x110
  void* parse_state;              // +0x118
  uint8_t host_0x120[0x18];
  uint8_t trace_syntax;           // +0x138
  uint8_t trace_semantics;        // +0x139
  uint8_t host_0x13a[0x56];
};
static_assert(offsetof(ProcTaskRecord, root) == 0x000);
static_assert(offsetof(ProcTaskRecord, current) == 0x010);
static_assert(offsetof(ProcTaskRecord, parse_errors) == 0x018);
static_assert(offsetof(ProcTaskRecord, parser_0x02c) == 0x02c);
static_assert(offsetof(ProcTaskRecord, input_handles) == 0x040);
static_assert(offsetof(ProcTaskRecord, action_callback) == 0x090);
static_assert(offsetof(ProcTaskRecord, host_value_a) == 0x0f0);
static_assert(offsetof(ProcTaskRecord, host_value_c) == 0x0f8);
static_assert(offsetof(ProcTaskRecord, list_settings) == 0x100);
static_assert(offsetof(ProcTaskRecord, host_value_b) == 0x108);
static_assert(offsetof(ProcTaskRecord, restrict_state) == 0x110);
static_assert(offsetof(ProcTaskRecord, parse_state) == 0x118);
static_assert(offsetof(ProcTaskRecord, trace_syntax) == 0x138);
static_assert(offsetof(ProcTaskRecord, trace_semantics) == 0x139);
static_assert(sizeof(ProcTaskRecord) == 400);
