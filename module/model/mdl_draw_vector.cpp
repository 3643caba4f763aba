// One draw vector and one decision maker's block of them, from the seed of
// the pseudo-random generator or from the Halton index, and the Halton
// bases they use. Mixed-logit bases go by kind, not by column: the normal
// coefficients take the first ones, then the uniform, the lognormal
// coefficients, the normal and the uniform error components.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/model_records.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "model/mdl_draws.h"
#include "num/num_halton.h"
#include "num/num_primes.h"
#include "num/num_random.h"
#include "msg_names.h"

namespace {

// Exponent bits all ones: the missing value, an infinity or a NaN.
bool not_finite(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL; }

int32_t pseudo_vector(const MdlDrawLayout* l, int32_t* seed, double* out) {
  if (l->probit) {
    for (int32_t k = 0; k < l->width; ++k) out[k] = num_uniform(seed);
    return 0;
  }
  int32_t at = 0;
  for (int32_t c = 0; c < l->coef_count; ++c, ++at) {
    switch (l->coef_kind[c]) {
      case 1:
      case 3:
        out[at] = mdl_draw_normal(num_uniform(seed));
        break;
      case 2:
        out[at] = mdl_draw_uniform(num_uniform(seed));
        break;
      default:  // a fixed coefficient takes no uniform
        out[at] = 0.0;
        break;
    }
  }
  for (int32_t e = 0; e < l->normal_ecs; ++e) out[at++] = mdl_draw_normal(num_uniform(seed));
  for (int32_t e = 0; e < l->uniform_ecs; ++e) out[at++] = mdl_draw_uniform_ec(num_uniform(seed));
  return 0;
}

// The coordinate of index x in base: by integer digits where x is a whole
// number in range (the same bits), else the radical inverse's own result.
double coordinate(double x, int32_t base) {
  if (x >= 0.0 && x < static_cast<double>(kNumHaltonDigitLimit) && x == static_cast<double>(static_cast<uint64_t>(x))) {
    return num_halton_digits(static_cast<uint64_t>(x), base);
  }
  return num_radical_inverse(x, base);
}

// The Halton base of each entry in turn: a coefficient takes the next base
// of its kind's run (normal, uniform, lognormal), an error component the
// next of the runs after them.
class EntryBases {
 public:
  explicit EntryBases(const MdlDrawLayout* l)
      : bases_(l->halton_bases),
        normal_(0),
        uniform_(l->normal_coefs),
        lognormal_(l->normal_coefs + l->uniform_coefs),
        ec_(lognormal_ + l->lognormal_coefs) {}
  int32_t coef(int32_t kind) { return bases_[kind == 1 ? normal_++ : kind == 2 ? uniform_++ : lognormal_++]; }
  int32_t error_component() { return bases_[ec_++]; }

 private:
  const int32_t* bases_;
  int32_t normal_, uniform_, lognormal_, ec_;
};

int32_t halton_vector(const MdlDrawLayout* l, double x, double* out) {
  const int32_t* bases = l->halton_bases;
  if (l->probit) {
    // The probit passes each value on untested.
    for (int32_t k = 0; k < l->width; ++k) out[k] = coordinate(x, bases[k]);
    return 0;
  }
  EntryBases next(l);
  int32_t at = 0;
  for (int32_t c = 0; c < l->coef_count; ++c, ++at) {
    const int32_t kind = l->coef_kind[c];
    if (kind < 1 || kind > 3) {
      out[at] = 0.0;
      continue;
    }
    const double u = coordinate(x, next.coef(kind));
    if (not_finite(u)) return 1;
    out[at] = kind == 2 ? mdl_draw_uniform(u) : mdl_draw_normal(u);
  }
  for (int32_t e = 0; e < l->normal_ecs + l->uniform_ecs; ++e, ++at) {
    const double u = coordinate(x, next.error_component());
    if (not_finite(u)) return 1;
    out[at] = e < l->normal_ecs ? mdl_draw_normal(u) : mdl_draw_uniform_ec(u);
  }
  return 0;
}

// Draws are transformed a column at a time in runs of this many vectors,
// so the normal quantile takes lanes.
constexpr int32_t kColumnRun = 64;

// Entry `at` of every vector of a block (stride width) through the normal
// quantile, in place.
void normal_column(double* out, int32_t width, int32_t at, int32_t R) {
  double run[kColumnRun];
  for (int32_t r0 = 0; r0 < R; r0 += kColumnRun) {
    const int32_t n = std::min(kColumnRun, R - r0);
    double* v = out + int64_t{r0} * width + at;
    for (int32_t i = 0; i < n; ++i) run[i] = v[int64_t{i} * width];
    num_normal_quantile_lanes(run, run, n);
    for (int32_t i = 0; i < n; ++i) v[int64_t{i} * width] = run[i];
  }
}

bool is_normal_entry(const MdlDrawLayout* l, int32_t at) {
  if (at < l->coef_count) return l->coef_kind[at] == 1 || l->coef_kind[at] == 3;
  return at < l->coef_count + l->normal_ecs;
}

// A pseudo-random block: every vector's uniforms in vector order with the
// normal entries left as uniforms, then those entries through the quantile
// column by column (the same values as pseudo_vector's).
int32_t pseudo_block(const MdlDrawLayout* l, int32_t* seed, double* out) {
  const int32_t R = l->draw_count;
  for (int32_t r = 0; r < R; ++r) {
    double* v = out + int64_t{r} * l->width;
    int32_t at = 0;
    for (int32_t c = 0; c < l->coef_count; ++c, ++at) {
      const int32_t kind = l->coef_kind[c];
      v[at] = kind == 1 || kind == 3 ? num_uniform(seed) : kind == 2 ? mdl_draw_uniform(num_uniform(seed)) : 0.0;
    }
    for (int32_t e = 0; e < l->normal_ecs; ++e) v[at++] = num_uniform(seed);
    for (int32_t e = 0; e < l->uniform_ecs; ++e) v[at++] = mdl_draw_uniform_ec(num_uniform(seed));
  }
  for (int32_t at = 0; at < l->width; ++at) {
    if (is_normal_entry(l, at)) normal_column(out, l->width, at, R);
  }
  return 0;
}

// One Halton column of a block: the coordinates of indexes start ..
// start + R - 1 in base, through the transform of the entry's kind.
enum class Entry { kRaw, kNormal, kUniform, kUniformEc };

void halton_column(uint64_t start, int32_t base, Entry entry, double* out, int32_t width, int32_t R) {
  NumHaltonRun walk;
  num_halton_run_start(&walk, start, base);
  double run[kColumnRun];
  for (int32_t r0 = 0; r0 < R; r0 += kColumnRun) {
    const int32_t n = std::min(kColumnRun, R - r0);
    for (int32_t i = 0; i < n; ++i) {
      run[i] = walk.value;
      num_halton_run_next(&walk);
    }
    if (entry == Entry::kNormal) {
      num_normal_quantile_lanes(run, run, n);
    } else if (entry == Entry::kUniform) {
      for (int32_t i = 0; i < n; ++i) run[i] = mdl_draw_uniform(run[i]);
    } else if (entry == Entry::kUniformEc) {
      for (int32_t i = 0; i < n; ++i) run[i] = mdl_draw_uniform_ec(run[i]);
    }
    double* v = out + int64_t{r0} * width;
    for (int32_t i = 0; i < n; ++i) v[int64_t{i} * width] = run[i];
  }
}

// A Halton block column by column, each column's coordinates stepped from
// the block's first index, when every index of the block is whole and
// below the digit limit and every base is at least 2: no value can then be
// missing. false (nothing written) otherwise.
bool halton_block_by_column(const MdlDrawLayout* l, MdlDrawGen* gen, double* out) {
  const double x = gen->index;
  const int32_t R = l->draw_count;
  const int32_t dims = mdl_draws_halton_dims(l);
  if (!(x >= 0.0 && x + R <= static_cast<double>(kNumHaltonDigitLimit)) ||
      x != static_cast<double>(static_cast<uint64_t>(x))) {
    return false;
  }
  for (int32_t i = 0; i < dims; ++i) {
    if (l->halton_bases[i] < 2) return false;
  }
  const uint64_t start = static_cast<uint64_t>(x);
  const int32_t w = l->width;
  if (l->probit) {
    for (int32_t k = 0; k < w; ++k) halton_column(start, l->halton_bases[k], Entry::kRaw, out + k, w, R);
  } else {
    EntryBases next(l);
    int32_t at = 0;
    for (int32_t c = 0; c < l->coef_count; ++c, ++at) {
      const int32_t kind = l->coef_kind[c];
      if (kind < 1 || kind > 3) {
        for (int32_t r = 0; r < R; ++r) out[int64_t{r} * w + at] = 0.0;
        continue;
      }
      halton_column(start, next.coef(kind), kind == 2 ? Entry::kUniform : Entry::kNormal, out + at, w, R);
    }
    for (int32_t e = 0; e < l->normal_ecs + l->uniform_ecs; ++e, ++at) {
      halton_column(start, next.error_component(), e < l->normal_ecs ? Entry::kNormal : Entry::kUniformEc, out + at, w, R);
    }
  }
  // Whole numbers below 2^53: R steps of 1 end where one addition of R does.
  gen->index = x + R;
  return true;
}

}  // namespace

int32_t mdl_draws_halton_dims(const MdlDrawLayout* layout) {
  if (layout->probit) return layout->width;
  return layout->normal_coefs + layout->uniform_coefs + layout->lognormal_coefs + layout->normal_ecs +
         layout->uniform_ecs;
}

int32_t mdl_draws_make_bases(int32_t dims, int32_t* bases) {
  if (dims < 1) return 0;
  if (dims > kDrawMaxHaltonDims) return kStepDataError;
  if (dims == 1) {
    bases[0] = 2;
    return 0;
  }
  static_assert(sizeof(int32_t) == sizeof(uint32_t));
  // The count is in range, so the primes fail only for want of memory.
  if (num_first_primes(dims, reinterpret_cast<uint32_t*>(bases)) != 0) {
    host_msg_issue(msg::no_memory, num_prime_bits_bytes(num_prime_bound(dims)));
    return kStepNoMemory;
  }
  return 0;
}

int32_t mdl_draws_vector(const MdlDrawLayout* layout, MdlDrawGen* gen, double* out) {
  if (layout->draw_kind == DRAWS_PSEUDO) return pseudo_vector(layout, &gen->seed, out);
  if (halton_vector(layout, gen->index, out) != 0) return 1;
  gen->index += 1.0;
  return 0;
}

int32_t mdl_draws_layout_block(const MdlDrawLayout* layout, MdlDrawGen* gen, double* out) {
  if (layout->draw_kind == DRAWS_PSEUDO && !layout->probit) return pseudo_block(layout, &gen->seed, out);
  if (layout->draw_kind != DRAWS_PSEUDO && halton_block_by_column(layout, gen, out)) return 0;
  for (int32_t r = 0; r < layout->draw_count; ++r) {
    if (mdl_draws_vector(layout, gen, out + int64_t{r} * layout->width) != 0) return 1;
  }
  return 0;
}

bool mdl_draws_row_usable(const MdlDrawRows* rows, const double* row) {
  for (int32_t i = 0; i < rows->design_count; ++i) {
    if (not_finite(row[rows->design_first + i])) return false;
  }
  if (rows->id_pos >= 0 && not_finite(row[rows->id_pos])) return false;
  if (rows->choice_pos >= 0 && not_finite(row[rows->choice_pos])) return false;
  for (int32_t i = 0; i < rows->ec_count; ++i) {
    if (not_finite(row[rows->ec_first + i])) return false;
  }
  return true;
}
