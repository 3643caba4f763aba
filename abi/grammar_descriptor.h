// The record that hands the generated statement grammar to the host parser:
// the fifteen table addresses, the sizes the host needs to bound its
// lookups, and three slots that the parser driver fills for the host.
// Exchanged with the host, so every offset is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostCallDesc;

struct GrammarDescriptor {
  int16_t format;                       // +0x00: 1
  int16_t start_symbol;                 // +0x02: symbol of nonterminal 0, T + 1
  int16_t token_count;                  // +0x04: T
  int16_t predict_length;               // +0x06
  const int16_t* rhs_pool;              // +0x08
  const int16_t* rhs_offset;            // +0x10
  const int16_t* lhs;                   // +0x18
  const int16_t* predict;               // +0x20
  const int16_t* predict_base;          // +0x28
  const int16_t* action_code;           // +0x30
  const int16_t* action_args_offset;    // +0x38
  const int16_t* action_args;           // +0x40
  const uint8_t* token_names;           // +0x48
  const int16_t* token_name_offset;     // +0x50
  const int16_t* token_number;          // +0x58
  const uint8_t* delete_cost;           // +0x60
  const uint8_t* insert_cost;           // +0x68: T tokens, then N completions
  const int16_t* completion_offset;     // +0x70
  const int16_t* completion_pool;       // +0x78
  int16_t never_cost;                   // +0x80: 127
  int16_t repair_bound;                 // +0x82: 63, the host's bound on deleted tokens
  int16_t completion_pool_length;       // +0x84
  uint8_t zero_0x86[0x02];
  HostCallDesc* host_hook1;             // +0x88: set by the parser driver
  HostCallDesc* host_hook2;             // +0x90: set by the parser driver
  uint8_t zero_0x98[0x28];
  int16_t first_sorted_token;           // +0xC0: 19, index of the first byte-ordered name
  uint8_t zero_0xc2[0x36];
  void* parser_work;                    // +0xF8: the host parser's work object
  uint8_t zero_0x100[0x48];
};
static_assert(offsetof(GrammarDescriptor, format) == 0x00);
static_assert(offsetof(GrammarDescriptor, start_symbol) == 0x02);
static_assert(offsetof(GrammarDescriptor, token_count) == 0x04);
static_assert(offsetof(GrammarDescriptor, predict_length) == 0x06);
static_assert(offsetof(GrammarDescriptor, rhs_pool) == 0x08);
static_assert(offsetof(GrammarDescriptor, rhs_offset) == 0x10);
static_assert(offsetof(GrammarDescriptor, lhs) == 0x18);
static_assert(offsetof(GrammarDescriptor, predict) == 0x20);
static_assert(offsetof(GrammarDescriptor, predict_base) == 0x28);
static_assert(offsetof(GrammarDescriptor, action_code) == 0x30);
static_assert(offsetof(GrammarDescriptor, action_args_offset) == 0x38);
static_assert(offsetof(GrammarDescriptor, action_args) == 0x40);
static_assert(offsetof(GrammarDescriptor, token_names) == 0x48);
static_assert(offsetof(GrammarDescriptor, token_name_offset) == 0x50);
static_assert(offsetof(GrammarDescriptor, token_number) == 0x58);
static_assert(offsetof(GrammarDescriptor, delete_cost) == 0x60);
static_assert(offsetof(GrammarDescriptor, insert_cost) == 0x68);
static_assert(offsetof(GrammarDescriptor, completion_offset) == 0x70);
static_assert(offsetof(GrammarDescriptor, completion_pool) == 0x78);
static_assert(offsetof(GrammarDescriptor, never_cost) == 0x80);
static_assert(offsetof(GrammarDescriptor, repair_bound) == 0x82);
static_assert(offsetof(GrammarDescriptor, completion_pool_length) == 0x84);
static_assert(offsetof(GrammarDescriptor, host_hook1) == 0x88);
static_assert(offsetof(GrammarDescriptor, host_hook2) == 0x90);
static_assert(offsetof(GrammarDescriptor, first_sorted_token) == 0xC0);
static_assert(offsetof(GrammarDescriptor, parser_work) == 0xF8);
static_assert(sizeof(GrammarDescriptor) == 328);

inline constexpr int16_t kGrammarFormat = 1;
inline constexpr int16_t kGrammarNeverCost = 127;
inline constexpr int16_t kGrammarRepairBound = 63;
inline constexpr int16_t kGrammarFirstSortedToken = 19;
