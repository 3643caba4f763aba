// The chain of length-prefixed names that the host parser leaves in
// statement records. Host layout.
#pragma once
#include <cstddef>
#include <cstdint>

struct NameBlock {
  uint8_t host_0x00[0x08];
  NameBlock* next;        // +0x08
  uint8_t host_0x10[0x04];
  int32_t last_index;     // +0x14: chain-wide index of this block's last name
  uint8_t names[1];       // +0x18: length byte, then that many characters, repeated
};
static_assert(offsetof(NameBlock, next) == 0x08);
static_assert(offsetof(NameBlock, last_index) == 0x14);
static_assert(offsetof(NameBlock, names) == 0x18);
