// Line searches along a descent direction: Armijo backtracking with
// quadratic interpolation, and a strong-Wolfe bracketing search with cubic
// interpolation. A point where the problem cannot be evaluated is a wall:
// the next trial comes from its length, and no step as long is tried again.
#pragma once
#include "nlo_eval.h"

struct NloLineRequest {
  NloLineSearchKind kind = NloLineSearchKind::Wolfe;
  double c1 = 1e-4;         // sufficient decrease
  double c2 = 0.4;          // curvature (Wolfe)
  double alpha0 = 1;        // first trial
  double alpha_max = 1e20;  // longest step allowed
  int max_trials = 40;
};

struct NloLineResult {
  bool ok = false;  // a point with sufficient decrease was found
  int failed = 0;   // trials where the problem could not be evaluated
  double alpha = 0;
  Vec x;
  double f = 0;
  Vec g;
};

// Searches x + alpha d from (f, g); d must be a descent direction.
NloLineResult nlo_line_search(NloEvaluator& ev, const Vec& x, double f, const Vec& g, const Vec& d,
                              const NloLineRequest& rq);

// Searches x + alpha d along a direction of negative curvature (g'd <= 0,
// d'Hd = curvature < 0), where the quadratic model falls without bound:
// from alpha0 the step doubles while the objective keeps falling and
// halves while it does not fall by a fraction of the model's fall.
NloLineResult nlo_curvature_search(NloEvaluator& ev, const Vec& x, double f, const Vec& g, const Vec& d,
                                   double curvature, const NloLineRequest& rq);
