// The check a run makes before it stops on a criterion in a working set.
// The Hessian at the point, formed as the covariance will form it, must be
// positive definite on the free parameters and on the bounds held with a
// zero multiplier, and the Newton decrement on it must meet GCONV (or
// promise a gain lost in rounding). Every criterion is checked so, since
// each rests on an approximation, a step or the units of the gradient
// (ABSGCONV holds at once for a parameter measured in large units).
// Every decision is made on the equilibrated matrix.
#pragma once
#include <vector>

#include "nlo_constraints.h"

enum class NloVerdict {
  Confirmed,  // the run may stop
  Reseed,     // the decrement fails: the technique goes on from the Hessian
  Curvature,  // a direction of negative curvature in the free subspace
  Release,    // the same, moving off bounds that held with a zero multiplier
};

struct NloConfirmation {
  NloVerdict verdict = NloVerdict::Confirmed;
  Mat hz;                     // Z'HZ, made positive definite (Reseed)
  Vec direction;              // full space; downhill, off the released bounds
  double curvature = 0;       // d'Hd < 0 along it
  std::vector<int> released;  // working-set entries (constraint numbers) to leave
};

// The verdict at a point with objective f, full gradient g and full
// Hessian h, in the working set `work` whose null space is z.
NloConfirmation nlo_confirm(const NloSettings& s, const NloConstraintSet& cs, const std::vector<int>& work,
                            const Mat& z, const Mat& h, const Vec& g, double f);
