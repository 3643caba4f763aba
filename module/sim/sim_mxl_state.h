// What the mixed-logit evaluation keeps between the sets of a pass: the
// model's draw layout and parameters in the kernel's form, and the scratch
// of one choice set, taken from the per-model pool by the first evaluation
// of a run and reused by every later one (no pass allocates).
//
// The kernel works on one set at a time and reads the set's block where it
// lies (in the array, the file buffer or the block made on the fly), one
// column of R entries per coefficient or error component, so every storage
// gives the same bits (the order of its sums: num/num_lanes.h).
#pragma once
#include <cstdint>

#include "model/mdl_draws.h"

struct ParamTable;
struct ProcContext;

// The partial sums every sum over draws keeps (one per lane of four).
inline constexpr int32_t kMxlSumLanes = 4;

struct MxlState {
  // Sizes the scratch was made for.
  int32_t draw_count;  // R
  int32_t width;       // K + E doubles per draw vector
  int32_t alts;        // J rows per set at most
  int32_t coefs;       // K
  const double* draws; // the set's block: R x width, read in place
  double* block;       // R x width: a block made on the fly
  double* lognormal;   // K x R: exp(m + s d) of lognormal columns
  double* exps;        // J x R: exp of each row's utility difference
  double* row_parts;   // J x kMxlSumLanes: the partials of a row's weights over draws
  double* diffs;       // J x width: the rows' scaled differences to the chosen row
  double* row_weights; // J: a row's weights summed over draws
  double* constant;    // J: the part of a row's exponent that does not vary by draw
  double* location;    // K: b_k or m_k
  double* spread;      // K: s_k (0 for a fixed column)
  double* sigma;       // E: error-component scales
  // Where each of them sits in the parameter vector, from the layout's
  // table (ModelState.param_table) at the evaluation's open step.
  int32_t* location_at; // K: of b_k or m_k
  int32_t* spread_at;   // K: of s_k, -1 for a fixed column
  int32_t* sigma_at;    // E: of each error component's scale
  int32_t params;       // n: the parameters the positions cover
  double* mean_beta;   // K: coefficients averaged over draws
  double* linpred;     // J: the rows' averaged linear predictors
  uint8_t* chosen;     // J: counts 1 in the inner sum
  uint8_t* coefdiff;   // J: its coefficient differences enter its exponent
  int32_t* rows;       // 2 J: the rows not chosen, then those of them with coefficient differences
  // The first lognormal coefficient of the last set whose draws failed, at
  // its first draw whose exponent m + s d reaches ln DBL_MAX, and whether
  // the latest evaluation failed on it (the set's ID value then kept).
  int32_t overflow_coef;      // k
  int32_t overflow_draw;      // r, from 0
  double overflow_exponent;   // m_k + s_k d_kr, NaN included
  double overflow_set;        // the ID value of the set
  uint8_t overflowed;
};

// The scratch of the current model run for layout (grown when a later run
// of the model needs more).
MxlState* sim_mxl_state(ProcContext* ctx, const MdlDrawLayout* layout);

// One choice set as the kernel sees it.
struct MxlSet {
  const MdlDrawLayout* layout;
  const double* scales;     // K + E divisors when the data are scaled, else NULL
  const double* const* x;   // x of row j: its first coefficient column
  int32_t rows;             // m
  int32_t ec_offset;        // error components of a row, counted from x
  int32_t n;                // parameters
  MxlState* w;
};

// The model's draw layout into *layout and one evaluation's set record
// over it (scales, error-component offset, parameter count, the run's
// scratch), with no rows yet: false when the layout cannot be evaluated.
bool sim_mxl_open(ProcContext* ctx, MdlDrawLayout* layout, MxlSet* set);
// The flags in w->chosen and w->coefdiff of the set's rows as the
// likelihood sees them, the response at x[j][response].
void sim_mxl_row_flags(const MxlSet* set, int32_t response, bool rank);

// The positions of every coefficient's location and spread and every error
// component's scale in w (location_at, spread_at, sigma_at and params) from
// the model's parameter table: false when the table does not describe the
// layout's columns (each coefficient a location, a random one with its
// spread, the error components, every position inside the vector).
bool sim_mxl_positions(const ParamTable* table, const MdlDrawLayout* layout, MxlState* w);
// The parameters in the kernel's form (location, spread, sigma) at the
// positions in w; false when params does not have their count n.
bool sim_mxl_load_params(const MdlDrawLayout* layout, const double* params, int32_t n, MxlState* w);

// The set's block (R vectors of K + E doubles), read in place by the
// calls that follow, and the lognormal coefficients of every draw. 0, or 1
// when one of them overflows (the first such coefficient and draw in
// MxlState.overflow_coef and overflow_draw).
int32_t sim_mxl_set_draws(const MxlSet* set, const double* block);

// The simulated probability of row c as chosen, every row with its flags in
// w->chosen and w->coefdiff: 0 with *prob (the missing value when the sum
// overflows), or 1 on an overflowing or NaN utility or inner sum. With q,
// the gradient of ln P into q[0 .. n-1].
int32_t sim_mxl_set_prob(const MxlSet* set, int32_t c, double* prob, double* q);

// Each row's linear predictor with the coefficients averaged over the draws
// (unscaled x, error components left out) into out[0 .. m-1].
void sim_mxl_set_linpred(const MxlSet* set, double* out);

// The chosen and coefficient-difference tests of a finite response value.
bool sim_mxl_chosen(double y, bool rank);
bool sim_mxl_coefdiff(double y, bool rank);
