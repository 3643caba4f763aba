// Convergence criteria. Each is checked after every iteration (the gradient
// criteria and ABSCONV from iteration 0) and ends the run once it has held
// for its count of successive checks, but never before MINITER iterations.
// The first criterion met, in status order, names the status.
#pragma once
#include <array>

#include "nlo_eval.h"

struct NloCheckPoint {
  int iteration = 0;
  double f = 0;
  double f_prev = NAN;   // NaN at iteration 0
  const Vec* x = nullptr;
  const Vec* x_prev = nullptr;  // NULL at iteration 0
  const Vec* g = nullptr;
  double newton_decrement = NAN;   // g'H^-1 g, NaN without a Hessian or approximation
  const Vec* hessian_diag = nullptr;  // NULL without a Hessian
};

class NloCriteria {
 public:
  explicit NloCriteria(const NloSettings& s) : s_(s) {}
  // The status of the criterion that ends the run here, or -1.
  int check(const NloCheckPoint& p);
  // Simplex techniques: objective spread and simplex size instead.
  int check_simplex(int iteration, double f_best, double spread, double size);

 private:
  bool held(int status, bool met, const NloCriterion& c);
  const NloSettings& s_;
  std::array<int, 9> run_{};
};
