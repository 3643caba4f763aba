// Simulation draws of mixed logit and probit models: the Halton bases, the
// choice of where the draws are kept, and the draw blocks themselves, one
// per decision maker. The stored draws and the likelihoods that regenerate
// them on the fly both make a block through mdl_draws_block, so every
// storage gives bit-identical draws.
//
// Not here: the simulated likelihoods that read the draws, and the
// generators (num_uniform, num_radical_inverse, num_normal_quantile).
#pragma once
#include <cstdint>

#include "abi/host_data.h"
#include "num/num_normal.h"

struct ProcContext;

// sqrt(3): scales a uniform on (-1, 1) to variance 1.
inline constexpr double kDrawSqrt3 = 1.7320508075688772;

// The transforms of one uniform u in (0, 1) into an entry of a draw vector.
// Written once so that storing and regenerating round alike.
inline double mdl_draw_uniform(double u) { return 2.0 * u - 1.0; }
inline double mdl_draw_uniform_ec(double u) { return (2.0 * u - 1.0) * kDrawSqrt3; }
inline double mdl_draw_normal(double u) { return num_normal_quantile(u); }

// Most Halton dimensions a model may draw.
inline constexpr int32_t kDrawMaxHaltonDims = 32767;

// What one draw vector holds and how it is generated, taken from the model
// (mdl_draws_layout) or set up directly by a test.
struct MdlDrawLayout {
  int32_t draw_kind;      // DRAWS_PSEUDO or DRAWS_HALTON
  int32_t probit;         // 1: a vector of `width` uniforms
  int32_t draw_count;     // R, vectors per block
  int32_t width;          // doubles per vector: p + e_N + e_U, or m
  int32_t coef_count;     // p, the design columns (mixed logit)
  const int32_t* coef_kind;  // p codes: 0 fixed, 1 normal, 2 uniform, 3 lognormal
  int32_t normal_coefs;   // n_N
  int32_t uniform_coefs;  // n_U
  int32_t lognormal_coefs;  // n_L
  int32_t normal_ecs;     // e_N
  int32_t uniform_ecs;    // e_U
  const int32_t* halton_bases;  // one per Halton dimension
};

// Generator state of a run of blocks: the seed of the pseudo-random draws or
// the Halton index, whichever the layout's kind uses.
struct MdlDrawGen {
  int32_t seed;
  double index;
};

// Where a row's values lie (positions of the data row, 0 the constant) and
// what makes it usable for the draws.
struct MdlDrawRows {
  const double* first;  // position 0 of data row 0
  int64_t count;        // rows
  int32_t stride;       // doubles per row
  int32_t design_first;  // the design columns: positions design_first ..
  int32_t design_count;  //   design_first + design_count - 1
  int32_t id_pos;       // the ID= variable, -1 when none
  int32_t choice_pos;   // the first CHOICE= variable, -1 when not tested
  int32_t ec_first;     // the error components, ec_count of them
  int32_t ec_count;
};

// The Halton dimensions D of a layout: random coefficients and error
// components (mixed logit), or m (probit).
int32_t mdl_draws_halton_dims(const MdlDrawLayout* layout);

// The Halton bases for D dimensions into bases (D entries): base 2 for one
// dimension, the first D primes for more, nothing below one. 0, 108 when
// D is above 32767, or 1016 after 688/2006 when the primes find no memory.
int32_t mdl_draws_make_bases(int32_t dims, int32_t* bases);

// One draw vector into out (layout->width doubles), advancing gen by one
// vector. 0, or 1 when a Halton value of a mixed logit is missing: the index
// then stays at the failing vector.
int32_t mdl_draws_vector(const MdlDrawLayout* layout, MdlDrawGen* gen, double* out);

// One decision maker's block, R vectors one after another.
int32_t mdl_draws_layout_block(const MdlDrawLayout* layout, MdlDrawGen* gen, double* out);

// A row takes part in the draws when its design columns, ID, first CHOICE=
// value and error components are present; the response is not looked at.
bool mdl_draws_row_usable(const MdlDrawRows* rows, const double* row);

// Where a block goes: the next place of the in-memory array, or one record
// of the draws file written from the one-block buffer. A record of the draws
// file (a DrawRecord) is one decision maker's block and nothing else: R
// vectors of k doubles, in data order, no header.
struct MdlDrawSink {
  double* out;     // the array (memory) or the one-block buffer (file)
  HostFile* file;  // NULL for memory
};

// Walks rows in data order and makes one block per decision maker (a run
// of usable rows with one ID value; unusable rows neither end nor start a
// run). 0 with *blocks the number made; 1 when no row is usable, a Halton
// value is missing, or a write fails (host status printed).
int32_t mdl_draws_store(const MdlDrawLayout* layout, const MdlDrawRows* rows, MdlDrawGen* gen,
                        const MdlDrawSink* sink, int64_t* blocks);

// The storage decision. k doubles per vector, R vectors per block, n rows
// read, kb kilobytes available. bytes is what to allocate: the whole array
// (DRAWS_IN_MEMORY), one block (DRAWS_IN_FILE), or 0 (DRAWS_ON_THE_FLY).
// Sizes are exact 64-bit byte counts; a size past what the host allocator
// takes fails its budget test.
struct MdlDrawPlan {
  int32_t storage;
  int64_t bytes;
};
MdlDrawPlan mdl_draws_plan(int32_t rows_in_memory, int64_t k, int64_t draw_count, double rows_read, int32_t kb);

// The model's layout and rows from the context (layout.halton_bases may be
// NULL before the bases are made).
void mdl_draws_layout(const ProcContext* ctx, MdlDrawLayout* layout);
void mdl_draws_rows(const ProcContext* ctx, MdlDrawRows* rows);

// The generator state every evaluation starts from: the model's seed and
// its Halton start.
MdlDrawGen mdl_draws_start(const ProcContext* ctx);

// One decision maker's block of the current model from state, advanced
// exactly as storing advances it. 0, or 1 on a missing Halton value.
int32_t mdl_draws_block(const ProcContext* ctx, MdlDrawGen* state, double* out);

// One decision maker's R Halton vectors of a mixed logit model into out;
// *index advances by R (on failure it stays at the failing vector). 0 or 1.
int32_t mdl_draws_halton(ProcContext* ctx, double* index, double* out);

// The stored draws of a mixed logit or probit model, into the array or the
// draws file the storage decision set up. 0, or 1 on failure.
int32_t mdl_draws_mixed(ProcContext* ctx);
int32_t mdl_draws_probit(ProcContext* ctx);

// mdl_draws_prepare (model/mdl_run.h) runs at the end of the second pass:
// bases, storage, the stored draws and the probit switches; a failure
// leaves 108 in ctx->status.

// Test aid --dump=draws.
void mdl_draws_dump(const ProcContext* ctx);
