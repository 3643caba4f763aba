// Where a choice set's draws come from: block k of its decision maker, k
// the set's ordinal among the runs of rows the draws were made for. Held in
// memory (offset k R (K + E)), in the draws file (record k; the records
// before it are read past) or made on the fly from the generator state of
// block k, which the source reaches by a jump rather than by drawing.
#pragma once
#include <cstdint>

#include "model/mdl_draws.h"

struct ProcContext;
struct HostFile;

struct MxlSource {
  const MdlDrawLayout* layout;
  int32_t storage;        // DrawStorage
  int64_t block_doubles;  // R (K + E)
  int64_t blocks;         // stored blocks (draw_block_count)
  const double* memory;   // DRAWS_IN_MEMORY: all blocks
  HostFile* file;         // DRAWS_IN_FILE
  double* buffer;         // the file's one-block buffer, or the block made on the fly
  int64_t next;           // the block the file or the generator stands at
  MdlDrawGen gen;         // on the fly: the state at block `next`
  MdlDrawGen start;
  uint32_t jump;          // a^(R U) mod (2^31 - 1): one block of pseudo-random uniforms
};

// The source of one pass, rewinding the draws file. buffer holds one block.
void sim_mxl_source_start(ProcContext* ctx, const MdlDrawLayout* layout, double* buffer, MxlSource* src);

// Block k, or NULL when there is none (k past the stored blocks, a failed
// read, whose status is printed, or a Halton value that is missing).
const double* sim_mxl_source_block(MxlSource* src, int64_t k);

// The pseudo-random seed after `count` blocks from the start.
int32_t sim_mxl_source_seed_after(const MxlSource* src, int64_t count);

// seed * a^power mod (2^31 - 1) for the generator's multiplier a.
int32_t sim_mxl_seed_jump(int32_t seed, uint64_t power);
