// The stop's own Newton step. A criterion that holds on the decrement
// g'H^-1 g leaves the point about one Newton step from the minimum: on a
// quadratically converging technique the error of the point where GCONV
// first holds is the square root of what the step after it leaves. That
// step is taken once at the stop, on a Hessian of the point, where its
// decrement meets GCONV (a minimum its quadratic model describes, not an
// objective flat to rounding, as where the data separate) and the
// Hessian is positive definite and of full rank as the covariance decides
// it (a direction the data do not determine is no place for a Newton
// step). It is kept only where it stays feasible, the point evaluates and
// f does not rise (beyond rounding, with a shrinking gradient).
#pragma once

#include "nlo_constraints.h"
#include "nlo_technique.h"

// Moves `it` to it.x - hz^-1 it.g in the subspace of ev; false, leaving it
// as it was (and published), when the step is not taken or not kept.
// `vsingular` is the covariance's rank tolerance.
bool nlo_final_step(NloEvaluator& ev, const NloConstraintSet& cs, const NloSettings& s, const Mat& hz, double vsingular,
                    NloIterate& it);
