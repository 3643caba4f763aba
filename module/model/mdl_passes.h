// The data passes' own routines besides the two passes (declared with the
// run driver in mdl_run.h): the alternative set, the count of the chosen
// alternative, the design rank and the starting statistics, and the
// --dump=pass view.
#pragma once
#include <cmath>
#include <cstdint>

struct ProcContext;
struct ModelState;
struct ModelSpec;

// Where a model's data row holds what: position 0 the constant (or the
// NCHOICE= alternative index), 1..p the regressors, the h responses, the
// ID variable, the K CHOICE= variables, then the error components.
struct PassLayout {
  int32_t p;         // regressors
  int32_t h;         // responses
  int32_t w;         // 1 + p + h: the cross-product block
  int32_t e;         // doubles per row
  int32_t response;  // the response that marks the chosen row (1 + p)
  int32_t id;        // the ID variable, -1 without one
  int32_t key;       // the set key: the ID variable, else the first CHOICE= variable
  int32_t alternative;  // the alternative value, just after the key (not under NCHOICE=)
  int32_t choice;    // the first CHOICE= variable
  int32_t k;         // CHOICE= variables
  int32_t ec;        // the first error-component variable
  int32_t ec_count;  // error components
};
PassLayout mdl_pass_layout(const ModelState* ms);

// Whether response y marks its row as chosen, by t = trunc(y): RANK
// chooses t = 1, otherwise t != 0. Read off y itself, which no conversion
// can overflow: t = 1 for y in [1, 2), t = 0 for y in (-1, 1), and a NaN
// truncates to itself, which is not 0. Without SSE4.1 the truncation was a
// dozen instructions on every row of every pass. The comparisons are the
// quiet ones, so a NaN raises no more than truncating it did. A caller that
// must refuse missing responses tests them first.
inline bool mdl_row_chosen(double y, bool rank) {
  return rank ? (std::isgreaterequal(y, 1.0) && std::isless(y, 2.0)) : !std::isless(std::fabs(y), 1.0);
}
// The second data pass's own RANK rule: only the rank 1 itself is first;
// 1.5 would truncate to 1 and is counted as a rank that is no rank.
inline bool mdl_rank_first(double y) { return y == 1.0; }

// The ModelSpec of the model being run.
ModelSpec* mdl_current_spec(const ProcContext* ctx);

// The sorted alternative set: from_file 1 scans the sorted pass file (at
// most count records), 0 copies the declared CHOICE= list. Then the HEV
// unit-scale and the probit unit-variance lists are settled against it.
// 0, or 1 after a failure (its message, where there is one, issued).
int32_t mdl_alternative_set(ProcContext* ctx, int32_t from_file, int32_t count);

// Counts the chosen alternative of one choice set of `rows` rows, stride
// doubles apart from `first`: weight is added to the frequency of its
// position in the J alternatives. 1 when it cannot be counted (no chosen
// row, an alternative not in the set, or one repeated in the set: 688/348).
int32_t mdl_count_chosen(int32_t rank, const int32_t* alternatives, int32_t J, const double* first, int32_t rows,
                         int32_t stride, int32_t response_pos, int32_t alternative_pos, double* frequencies,
                         double weight);

// The rank of the regressors' cross-products into FitStats.xpx_rank.
void mdl_design_rank(ProcContext* ctx);
// The least-squares start statistics of the last response on the
// regressors: cp_means, start_std_errors, crossproducts2 and the fit statistics.
void mdl_start_statistics(ProcContext* ctx);
// The fit statistics of a normal regression with residual sum of squares sse.
void mdl_normal_fit_stats(ProcContext* ctx, double sse);

// --dump=pass: the first pass's counts, cross-products and alternatives
// (stage 1), or everything the second pass left (stage 2).
void mdl_pass_dump(const ProcContext* ctx, int32_t stage);
