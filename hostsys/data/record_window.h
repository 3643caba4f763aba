// One reader's view of the records of a table. A table in memory hands out
// pointers into its records. A spilled table's records are read into one of
// two buffers in turns, never into the one that holds the record handed out
// last, so the last two records asked for are valid at once: a reader that
// compares a record with the one before it, or holds its current record
// while it asks for the next, never sees either change under it.
#pragma once
#include <cstdint>
#include <vector>

#include "data/table.h"

class RecordWindow {
 public:
  // Record i of t (0 <= i < t.count()); NULL when the table's file fails
  // (t.failure() says how).
  const uint8_t* at(const Table& t, int64_t i) { return t.spill ? at_spilled(t, i) : t.row(i); }

 private:
  const uint8_t* at_spilled(const Table& t, int64_t i);

  struct Buffer {
    std::vector<uint8_t> bytes;
    int64_t first = 0, count = 0;  // records first .. first + count - 1
  };
  Buffer buffers_[2];
  int last_ = 0;  // the buffer of the record handed out last
  const Table* table_ = nullptr;
};
