// Helpers shared by the files of the restriction state; not for other
// subsystems.
#pragma once
#include <cstdint>
#include <cstring>

#include "proc/restrict/restrict_state.h"

// First sizes of the growing arrays.
inline constexpr int32_t kRestrictArrayFirst = 4;
inline constexpr int32_t kBoundSideFirst = 16;

// A block of the state's allocator; without memory the step ends with 1016.
void* restrict_block(RestrictState* state, int64_t size, int32_t flags);

// BLOCK of *CAPACITY entries grown to twice as many (FIRST when empty),
// zero-filled past the old entries; without memory the step ends with 1016.
void* restrict_grow(RestrictState* state, void* block, int32_t* capacity, int32_t first, int64_t entry_size);

void restrict_side_append(RestrictState* state, BoundSide* side, RestrictSymbol* symbol);
bool restrict_side_holds(const BoundSide* side, const RestrictSymbol* symbol);

// Appends into a fixed text of CAPACITY bytes, cutting what does not fit;
// the text stays NUL-terminated and nothing is written past it.
struct RestrictTextOut {
  char* text;
  int32_t capacity;
  int32_t at = 0;

  void put(const char* piece, int64_t length) {
    int64_t room = capacity - 1 - at;
    if (length > room) length = room;
    if (length <= 0) return;
    std::memcpy(text + at, piece, static_cast<size_t>(length));
    at += static_cast<int32_t>(length);
    text[at] = '\0';
  }
  void put(const char* piece) { put(piece, static_cast<int64_t>(std::strlen(piece))); }
};
