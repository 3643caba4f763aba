// The host parser's record of one parsed statement, as its readers see it:
// keyword, switch bits and the option slots. Only the fields the readers use
// are named; the layout is the host's and fixed.
#pragma once
#include <cstddef>
#include <cstdint>

struct OptionSlot {
  uint8_t given;       // 0x00: 0 not written; nonzero written; 2 a statement label
  uint8_t value_kind;  // 0x01: 4 for a data set handle
  uint8_t host_0x02[6];
  union {
    double number;     // numbers and keyword enumeration values 1, 2, ...
    int32_t count;     // element count of a list
    void* handle;      // data set handle or file reference
    char label[8];     // first characters of a label
  } value;             // 0x08
  void* elements;      // 0x10: list elements; for a label its length and text
};
static_assert(offsetof(OptionSlot, given) == 0x00);
static_assert(offsetof(OptionSlot, value_kind) == 0x01);
static_assert(offsetof(OptionSlot, value) == 0x08);
static_assert(offsetof(OptionSlot, elements) == 0x10);
static_assert(sizeof(OptionSlot) == 24);

struct StmtRecord {
  StmtRecord* next;         // 0x00: next record in statement order
  char keyword[32];         // 0x08: upper case, blank padded
  uint8_t switch_bits[40];  // 0x28: bit n in byte n/8 under mask 0x80 >> (n % 8)
  OptionSlot* slots;        // 0x50: slots 0..m of the statement's begin action
};
static_assert(offsetof(StmtRecord, next) == 0x00);
static_assert(offsetof(StmtRecord, keyword) == 0x08);
static_assert(offsetof(StmtRecord, switch_bits) == 0x28);
static_assert(offsetof(StmtRecord, slots) == 0x50);
static_assert(sizeof(StmtRecord) == 0x58);

// Switch bit n of a statement record.
inline bool stmt_switch(const StmtRecord& r, int n) {
  return (r.switch_bits[n / 8] & (0x80u >> (n % 8))) != 0;
}
