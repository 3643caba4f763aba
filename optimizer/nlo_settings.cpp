// Decoding of the option block into the run's settings, with the module's
// defaults for everything the block leaves unset.
#include "nlo_settings.h"

#include <climits>

#include "abi/nlo_option_words.h"

// Turns the raw option block into settings in which unset and out-of-range options have mostly
// been replaced by defaults. nlo_settings_from does the main work: it takes the update from
// nlo_update_for, the tolerance pairs from criterion and the iteration limit from
// default_max_iterations. Fields it does not assign keep the initial values of NloSettings. It
// does not check the technique code itself, so the caller must settle that first, for which
// nlo_technique_runnable gives the test.
std::optional<int32_t> nlo_to_int(double v) {
  if (!nlo_given(v)) return std::nullopt;
  // Rounds towards zero before the range test, so 3.9 gives 3, -3.9 gives -3, and 2147483647.9
  // still fits.
  double t = std::trunc(v);
  // Tested as doubles, which hold both limits exactly, because casting an out-of-range double to
  // an integer is undefined.
  if (t < static_cast<double>(INT32_MIN) || t > static_cast<double>(INT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(t);
}

// Zero is accepted as given; only a negative or unset value falls back to the default.
double nlo_vsingular(const NloOptions& o) { return nlo_given(o.vsingular) && o.vsingular >= 0 ? o.vsingular : 1e-8; }

// A technique added here also needs a look at nlo_update_for and default_max_iterations, whose
// defaults would otherwise give it update 0 and 200 iterations.
bool nlo_technique_runnable(int32_t code) {
  switch (code) {
    case TECH_NONE: case TECH_TRUREG: case TECH_NEWRAP: case TECH_NRRIDG: case TECH_OLDRAP:
    case TECH_DBLDOG: case TECH_QUANEW: case TECH_QUANEW_PROC: case TECH_HYQUAN:
    case TECH_CONGRA: case TECH_NMSIMP: case TECH_NMSIM2:
      return true;
    default:
      return false;
  }
}

// An update that belongs to another technique is replaced silently: UPD_BFGS stays for
// TECH_QUANEW, but becomes UPD_DBFGS for TECH_DBLDOG and UPD_PB for TECH_CONGRA.
int32_t nlo_update_for(int32_t technique, int32_t u) {
  switch (technique) {
    case TECH_QUANEW: case TECH_QUANEW_PROC: case TECH_HYQUAN:
      return (u == UPD_DBFGS || u == UPD_DDFP || u == UPD_BFGS || u == UPD_DFP) ? u : UPD_DBFGS;
    case TECH_DBLDOG:
      return (u == UPD_DBFGS || u == UPD_DDFP) ? u : UPD_DBFGS;
    case TECH_CONGRA:
      return (u == UPD_PB || u == UPD_FR || u == UPD_PR || u == UPD_CD) ? u : UPD_PB;
    default:
      return 0;
  }
}

namespace {

// Iterations a technique gets when MAXITER= is not given.
double default_max_iterations(int32_t t) {
  switch (t) {
    case TECH_TRUREG: case TECH_NEWRAP: case TECH_NRRIDG: case TECH_OLDRAP: return 50;
    case TECH_CONGRA: return 400;
    case TECH_NMSIMP: case TECH_NMSIM2: return 1000;
    default: return 200;
  }
}

// Unset and switched off are different: an unset tolerance takes the default, while a given 0 or
// negative one becomes 0 and disables the criterion. With a default of 1e-8, a given -1 yields 0,
// not 1e-8.
NloCriterion criterion(double tol, int32_t count, double default_tol) {
  NloCriterion c;
  c.tol = nlo_given(tol) ? tol : default_tol;
  if (!(c.tol > 0)) c.tol = 0;
  // A count below 1 is raised to 1, so a criterion must hold in at least one iteration.
  c.count = (nlo_given(count) && count >= 1) ? count : 1;
  return c;
}

}  // namespace

NloSettings nlo_settings_from(const NloOptions& o, int32_t technique) {
  NloSettings s;
  s.technique = technique;
  s.update = nlo_update_for(technique, o.update);
  const bool simplex = technique == TECH_NMSIMP || technique == TECH_NMSIM2;

  // A default of 0 leaves a criterion off unless the options set it. Only the simplex techniques
  // get nonzero defaults for fconv2 and xconv, which for them measure the spread of the objective
  // and the size of the simplex.
  s.absgconv = criterion(nlo_absgconv(o), o.count_absgconv, 1e-5);
  s.gconv = criterion(nlo_gconv(o), o.count_gconv, 1e-8);
  s.gconv2 = criterion(o.gconv2, o.count_gconv2, 0);
  s.fconv = criterion(nlo_fconv(o), o.count_fconv, 1e-16);
  s.fconv2 = criterion(o.fconv2, o.count_fconv2, simplex ? 1e-14 : 0);
  s.absfconv = criterion(nlo_absfconv(o), o.count_absfconv, 0);
  s.xconv = criterion(o.xconv, o.count_xconv, simplex ? 1e-8 : 0);
  s.absxconv = criterion(o.absxconv, o.count_absxconv, 0);
  if (nlo_given(o.objective_bound)) s.objective_bound = o.objective_bound;
  else if (o.maximize) s.objective_bound = kNloSqrtDblMax;
  if (nlo_given(o.fsize) && o.fsize > 0) s.fsize = o.fsize;
  if (nlo_given(o.xsize) && o.xsize > 0) s.xsize = o.xsize;
  if (nlo_given(o.min_iterations) && o.min_iterations > 0) s.min_iterations = o.min_iterations;

  // A given 0 is kept as a limit of no iterations; only a negative or unset value takes the
  // technique's default.
  s.max_iterations = nlo_given(o.max_iterations) && o.max_iterations >= 0 ? o.max_iterations
                                                                            : default_max_iterations(technique);
  if (nlo_given(o.max_function_calls) && o.max_function_calls >= 0) s.max_function_calls = o.max_function_calls;
  if (nlo_given(o.max_time) && o.max_time >= 0) s.max_time = o.max_time;

  s.derivative_kind = o.derivative_kind;
  s.diagonal_hessian = nlo_given(o.diahes) && o.diahes != 0;
  s.inhessian = nlo_given(o.inhessian_given) && o.inhessian_given != 0;
  // inhessian_value stays NaN when no positive value comes with the option, which means starting
  // from the Hessian at the start point instead of a multiple of the identity.
  if (s.inhessian && nlo_given(o.inhessian) && o.inhessian > 0) s.inhessian_value = o.inhessian;
  if (nlo_given(o.hescal) && o.hescal >= 0 && o.hescal <= 3) s.hescal = o.hescal;

  // LINESEARCH= 1 and 2 are backtracking searches; 3 to 8 bracket a strong
  // Wolfe point. The conjugate gradients need the Wolfe search.
  if (nlo_given(o.line_search) && (o.line_search == 1 || o.line_search == 2) && technique != TECH_CONGRA)
    s.line_search = NloLineSearchKind::Armijo;
  // Conjugate gradients get a tighter curvature condition, since their directions depend on a more
  // exact line search. A given precision strictly between 0 and 1 replaces either default.
  s.ls_precision = technique == TECH_CONGRA ? 0.1 : 0.4;
  if (nlo_given(o.ls_precision) && o.ls_precision > 0 && o.ls_precision < 1) s.ls_precision = o.ls_precision;
  if (nlo_given(o.instep) && o.instep > 0) s.instep = o.instep;
  // The limit on step iterations is read only together with a valid maximum step; given alone it
  // has no effect.
  if (nlo_given(o.max_step) && o.max_step > 0) {
    s.max_step = o.max_step;
    if (nlo_given(o.max_step_iterations) && o.max_step_iterations >= 0) s.max_step_iterations = o.max_step_iterations;
  }
  // The flag alone turns damping on with a factor of 2, so after a step of 0.3 the first trial is
  // at most 0.6. Without the flag damp_step stays NaN, even if a factor is present.
  if (nlo_given(o.damp_step_given) && o.damp_step_given != 0)
    s.damp_step = nlo_given(o.damp_step) && o.damp_step > 0 ? o.damp_step : 2.0;
  if (nlo_given(o.restart) && o.restart >= 1) s.restart = o.restart;
  return s;
}
