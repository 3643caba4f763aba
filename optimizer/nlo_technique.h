// The technique framework. A technique moves the iterate x_k to x_{k+1} =
// x_k + Z p, where p is found in the space that Z spans: Z is the identity
// until an active set supplies its null-space basis. The run driver owns the
// limits, criteria and statuses; a technique only proposes and accepts steps.
#pragma once
#include <memory>

#include "nlo_criteria.h"
#include "nlo_line_search.h"

struct NloIterate {
  Vec x;
  double f = 0;
  Vec g;
  int iteration = 0;  // iterations done before this one
};

enum class NloStep {
  Accepted,    // x, f, g hold the new point
  NoProgress,  // no acceptable point along any direction tried
  Breakdown,   // the technique's own algebra failed
};

class NloTechnique {
 public:
  NloTechnique(NloEvaluator& ev, const NloSettings& s) : ev_(ev), s_(s) {}
  virtual ~NloTechnique() = default;

  // Prepares at the start point; false when it cannot start there.
  virtual bool start(NloIterate&) { return true; }
  virtual NloStep iterate(NloIterate& it) = 0;
  // The status of the criterion that ends the run at it, or -1.
  virtual int converged(NloCriteria& c, const NloIterate& it, const Vec* x_prev, double f_prev);
  // False where an iteration may keep the best point (the simplex).
  virtual bool moves_every_iteration() const { return true; }
  // Starts again at it, after the run's own check of the point: from h,
  // the (positive definite) Hessian Z'HZ formed there, or afresh when h is
  // NULL, after a step the technique did not choose. False when it cannot.
  virtual bool reseed(NloIterate& it, const Mat* h) = 0;
  // The Hessian Z'HZ the technique formed at p, or NULL.
  virtual const Mat* hessian_at(const Vec&) const { return nullptr; }
  // The technique's own approximation of Z'HZ, which the next working set
  // starts from; false without one.
  virtual bool approximation(Mat&) const { return false; }
  // Prepares at the start point from h, Z'HZ (positive definite) there or
  // an approximation of it, in place of its own first approximation or
  // Hessian; false when it cannot start there.
  virtual bool start_from(NloIterate& it, const Mat& h) { return start(it) && reseed(it, &h); }

 protected:
  // g'H^-1 g and the diagonal of H at the current point, when known.
  virtual double newton_decrement(const NloIterate&) const { return NAN; }
  virtual const Vec* hessian_diagonal() const { return nullptr; }

  // The line search request for direction d at iteration it.
  NloLineRequest line_request(const NloIterate& it, const Vec& d, double alpha0) const;
  // The line search along d from it with first trial alpha0. After a search
  // that met a wall (a point that could not be evaluated) the next one
  // starts at most twice as far as the step it took, just short of it.
  NloLineResult search(const NloIterate& it, const Vec& d, double alpha0);
  // Longest step allowed at this iteration.
  double step_cap(const NloIterate& it) const;
  // A step whose objective change is lost in rounding still counts as
  // progress when the gradient shrank.
  static bool rounding_accept(double f0, double f, double gnorm0, double gnorm);
  // The first Hessian approximation: the identity, or under INHESSIAN its
  // given multiple or the (made positive definite) Hessian at the start.
  // Sets from_inhessian when INHESSIAN chose it; false when the Hessian
  // cannot be formed.
  bool initial_hessian(const NloIterate& it, Mat& b, bool& from_inhessian);

  NloEvaluator& ev_;
  const NloSettings& s_;
  double last_alpha_ = NAN;
  double last_step_ = NAN;  // length of the last step a search took
  bool walled_ = false;     // the last search met a wall
};

// The technique for a runnable code, NULL for NONE.
std::unique_ptr<NloTechnique> nlo_make_technique(NloEvaluator& ev, const NloSettings& s);

// Factories, one per technique file.
std::unique_ptr<NloTechnique> nlo_make_newton(NloEvaluator& ev, const NloSettings& s);
std::unique_ptr<NloTechnique> nlo_make_trust_region(NloEvaluator& ev, const NloSettings& s);
std::unique_ptr<NloTechnique> nlo_make_dogleg(NloEvaluator& ev, const NloSettings& s);
std::unique_ptr<NloTechnique> nlo_make_quasi_newton(NloEvaluator& ev, const NloSettings& s);
std::unique_ptr<NloTechnique> nlo_make_conjugate(NloEvaluator& ev, const NloSettings& s);
std::unique_ptr<NloTechnique> nlo_make_simplex(NloEvaluator& ev, const NloSettings& s);

// 1/sqrt|h_ii| for each diagonal entry (1 where it is 0 or not finite):
// the scaling that equilibrates a matrix whose scale comes from the data.
Vec nlo_equilibration(const Mat& h);

// A Cholesky factor of S H S + mu I. A positive definite H is factored
// equilibrated, S = diag(|h_ii|^-1/2) (1 where h_ii is 0), so that whether
// it counts as positive definite and its Newton step do not depend on the
// units of the parameters; an indefinite one is shifted along the identity
// (S = I). The shift in the units of H is mu S^-2.
struct NloFactor {
  Eigen::LLT<Mat> llt;
  Vec scale;
  double mu = 0;
  // H^-1 g through the scaling.
  Vec solve(const Vec& g) const { return scale.cwiseProduct(llt.solve(scale.cwiseProduct(g))); }
  // g'H^-1 g.
  double decrement(const Vec& g) const {
    const Vec sg = scale.cwiseProduct(g);
    return sg.dot(llt.solve(sg));
  }
  // The factored matrix in the units of H: H + mu S^-2.
  Mat shifted(const Mat& h) const;
};

// Factors H equilibrated when it is positive definite and not nearly
// singular there; otherwise H + mu I with the smallest mu from a geometric
// ladder that makes it positive definite. False when none does.
bool nlo_modified_cholesky(const Mat& h, NloFactor& f);
// Factors S H S as it is; false when it is not positive definite.
bool nlo_equilibrated_cholesky(const Mat& h, NloFactor& f);

// Quasi-Newton updates of a Hessian approximation B or of its inverse H.
void nlo_update_bfgs_b(Mat& b, const Vec& s, const Vec& y);
void nlo_update_dfp_b(Mat& b, const Vec& s, const Vec& y);
void nlo_update_bfgs_h(Mat& h, const Vec& s, const Vec& y);
void nlo_update_dfp_h(Mat& h, const Vec& s, const Vec& y);
// True when s'y is safely positive, so an update keeps the approximation
// positive definite. w weighs the coordinates (s_i w_i, y_i / w_i), so
// that the test does not depend on the parameters' units.
bool nlo_update_safe(const Vec& s, const Vec& y, const Vec& w);

// Whether UPDATE= works on the inverse H (BFGS, DFP) rather than on B.
bool nlo_update_on_inverse(int32_t update);
// Readies the approximation m for use after it changed: B is factored
// (equilibrated), H only checked to be finite. False when it is unusable.
bool nlo_quasi_newton_refactor(const Mat& m, int32_t update, NloFactor& factor);
// One quasi-Newton update of m by the step s and gradient change y, as the
// quasi-Newton techniques share it: nothing when s'y is not safely
// positive; while m is still the unscaled identity (fresh, cleared here)
// it first takes the scale y'y / s'y (its inverse for H); an update that
// leaves m unusable is rolled back.
void nlo_quasi_newton_update(Mat& m, NloFactor& factor, int32_t update, bool& fresh, const Vec& s, const Vec& y);
