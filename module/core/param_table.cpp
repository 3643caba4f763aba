// The parameter table's storage (param_table.h).
#include "core/param_table.h"

#include <cstring>

#include "core/proc_context.h"
#include "host/host_memory.h"

namespace {

// Keeps a model's parameter entries in one contiguous array that doubles inside a host pool.
// Initialisation must come first, because adding relies on the count, capacity and pool; freeing
// keeps the pool, so the table can be filled again.
constexpr int32_t kFirstCapacity = 16;

}  // namespace

void param_table_init(ParamTable* table, HostAllocator* pool) {
  table->entries = nullptr;
  table->count = 0;
  table->capacity = 0;
  table->pool = pool;
}

ParamEntry* param_table_add(ParamTable* table) {
  if (table->count == table->capacity) {
    // Capacity runs 16, 32, 64: the 17th entry moves the first 16 into a block of 32.
    const int32_t capacity = table->capacity > 0 ? 2 * table->capacity : kFirstCapacity;
    const int64_t bytes = static_cast<int64_t>(sizeof(ParamEntry)) * capacity;
    auto* grown = static_cast<ParamEntry*>(rt_alloc(table->pool, bytes, 0));
    // The table is still unchanged here, so its existing entries remain valid after a failure.
    if (grown == nullptr) {
      proc_no_memory(bytes);
      return nullptr;
    }
    if (table->count > 0) std::memcpy(grown, table->entries, sizeof(ParamEntry) * static_cast<size_t>(table->count));
    // Growth moves the entries, so pointers returned by earlier calls must not be used after
    // another add.
    if (table->entries != nullptr) rt_free(table->pool, table->entries);
    table->entries = grown;
    table->capacity = capacity;
  }
  ParamEntry* e = &table->entries[table->count++];
  std::memset(e, 0, sizeof *e);
  std::memset(e->name, ' ', sizeof e->name);
  e->estimate = -1;
  e->divisor = -1;
  return e;
}

void param_table_free(ParamTable* table) {
  if (table->entries != nullptr) rt_free(table->pool, table->entries);
  table->entries = nullptr;
  table->count = 0;
  table->capacity = 0;
}

int32_t param_table_estimates(const ParamTable* table) {
  int32_t n = 0;
  for (int32_t i = 0; i < table->count; ++i) n += table->entries[i].estimate >= 0 ? 1 : 0;
  return n;
}
