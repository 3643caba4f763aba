// Evaluation of the problem through the procedure's callbacks. Every trial
// point is written into the start vector before a callback runs, since the
// callbacks read the point from there; a failed callback and a non-finite
// value are the same failure. The Hessian comes from callback slot 3 or from
// differences of the gradient.
#pragma once
#include <Eigen/Dense>
#include <cstdint>

#include "nlo_engine.h"
#include "nlo_settings.h"

using Vec = Eigen::VectorXd;
using Mat = Eigen::MatrixXd;

class NloEvaluator {
 public:
  NloEvaluator(NloEngine& e, const NloSettings& s);

  int n() const { return n_; }
  // f at x; false when it cannot be computed.
  bool value(const Vec& x, double& f);
  // f and its gradient at x.
  bool value_gradient(const Vec& x, double& f, Vec& g);
  // The Hessian at x, whose gradient is g; false when it cannot be formed.
  bool hessian(const Vec& x, const Vec& g, Mat& h);
  // True when the Hessian comes from callback slot 3.
  bool analytic_hessian() const;

  // Leaves x, f and g in the start vector and NloPoint without a callback.
  void publish(const Vec& x, double f, const Vec& g);

  // Function calls so far: objective plus gradient callbacks, less the
  // gradient calls made for differences.
  int64_t function_calls() const;

 private:
  void place(const Vec& x);
  bool difference_hessian(const Vec& x, const Vec& g, Mat& h);

  NloEngine& e_;
  const NloSettings& s_;
  int n_;
};

// Unpacks a packed lower triangle into a full symmetric matrix.
Mat nlo_unpack(const double* packed, int n);
