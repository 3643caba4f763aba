// Evaluation of the problem through the procedure's callbacks. Every trial
// point is written into the start vector before a callback runs, since the
// callbacks read the point from there; a failed callback and a non-finite
// value are the same failure. The Hessian comes from callback slot 3 or from
// differences of the gradient.
#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <utility>
#include <vector>

#include "nlo_engine.h"
#include "nlo_settings.h"

using Vec = Eigen::VectorXd;
using Mat = Eigen::MatrixXd;

class NloConstraintSet;

// A point on the constraints' boundary found where a trial step left the
// feasible region: the step cut by the ratio test, evaluated.
struct NloBlockedPoint {
  bool have = false;
  Vec x;  // full coordinates
  double f = INFINITY;
  Vec g;  // full gradient
  int blocking = -1;
};

class NloEvaluator {
 public:
  NloEvaluator(NloEngine& e, const NloSettings& s);

  // The dimension the techniques see: n, or the columns of Z.
  int n() const { return reduced_ ? static_cast<int>(z_.cols()) : n_; }
  int full_n() const { return n_; }

  // From here on points are p with x = base + Z p, gradients Z'g and
  // Hessians Z'HZ. Trial points outside the constraints are not evaluated:
  // the step from the anchor is cut at the constraint that blocks it and the
  // cut point is kept as a blocked point.
  void set_subspace(const Vec& base, const Mat& z, const NloConstraintSet* cons);
  void set_anchor(const Vec& p) { anchor_ = full(p); blocked_ = NloBlockedPoint{}; }
  const NloBlockedPoint& blocked() const { return blocked_; }
  Vec full(const Vec& p) const { return reduced_ ? Vec(base_ + z_ * p) : p; }
  // The full gradient at p after p was evaluated with gradient g.
  Vec full_gradient(const Vec& p, const Vec& g) const;
  // Full-space evaluation, outside any subspace.
  bool full_value_gradient(const Vec& x, double& f, Vec& g);
  bool full_hessian(const Vec& x, const Vec& g, Mat& h);
  // Leaves a full-space point in the start vector and NloPoint.
  void publish_full(const Vec& x, double f, const Vec& g);

  // f at x; false when it cannot be computed.
  bool value(const Vec& x, double& f);
  // f and its gradient at x.
  bool value_gradient(const Vec& x, double& f, Vec& g);
  // The Hessian at x, whose gradient is g, as the covariance forms it;
  // false when it cannot be formed.
  bool hessian(const Vec& x, const Vec& g, Mat& h);
  // The Hessian a technique steps with: central differences give way to
  // forward ones, whose accuracy a Newton step does not outgrow, at half
  // the gradient passes.
  bool step_hessian(const Vec& x, const Vec& g, Mat& h);
  // True when step_hessian forms the Hessian as hessian does.
  bool step_hessian_is_final() const { return analytic_hessian() || s_.derivative_kind == NLO_FD_FORWARD; }
  // True when the Hessian comes from callback slot 3.
  bool analytic_hessian() const;

  // Leaves x, f and g in the start vector and NloPoint without a callback.
  void publish(const Vec& x, double f, const Vec& g);

  // Function calls so far: objective plus gradient callbacks, less the
  // gradient calls made for differences.
  int64_t function_calls() const;
  // Evaluations so far where the problem could not be evaluated.
  int64_t failed_evaluations() const { return failed_; }

 private:
  void place(const Vec& x);
  bool difference_hessian(const Vec& x, const Vec& g, bool forward, Mat& h);
  bool any_hessian(const Vec& x, const Vec& g, bool forward, Mat& h);
  // False (after keeping the blocked point) when x lies outside.
  bool admit(const Vec& x);
  void remember(const Vec& x, const Vec& g);

  NloEngine& e_;
  const NloSettings& s_;
  int n_;
  bool reduced_ = false;
  Vec base_;
  Mat z_;
  const NloConstraintSet* cons_ = nullptr;
  Vec anchor_;
  NloBlockedPoint blocked_;
  bool in_block_ = false;
  int64_t failed_ = 0;
  // The last full gradients, for publishing a reduced point.
  std::vector<std::pair<Vec, Vec>> recent_;
};

// Unpacks a packed lower triangle into a full symmetric matrix.
Mat nlo_unpack(const double* packed, int n);
