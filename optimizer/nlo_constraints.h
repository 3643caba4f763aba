// The constraints of one run: bounds, fixed parameters and the linear rows
// fetched from callback slot 0, the working set of the active-set method
// with its null-space basis, the feasible start and the multipliers.
// Bounds and fixed parameters are eliminated (their rows of Z are zero), so
// a parameter held at a bound stays there exactly.
#pragma once
#include <vector>

#include "nlo_eval.h"

enum class NloConKind { Lower, Upper, Fixed, Equality, Inequality };

struct NloConstraint {
  NloConKind kind;
  int index;  // parameter for bounds and fixed, row number for rows
  Vec a;      // normal: a'x = k or a'x >= k (an upper bound is -x >= -u)
  double k;
  bool rank_deficient = false;  // fixed because its design column is dependent
  bool bound() const { return kind == NloConKind::Lower || kind == NloConKind::Upper || kind == NloConKind::Fixed; }
  bool inequality() const { return kind != NloConKind::Equality && kind != NloConKind::Fixed; }
};

class NloConstraintSet {
 public:
  // Reads the bounds, fixed parameters and rows; false when a row cannot be
  // fetched or is not finite.
  bool load(NloEngine& e, const Vec& start, double eps, double singular, double deact);

  bool empty() const { return cons_.empty(); }
  int size() const { return static_cast<int>(cons_.size()); }
  const NloConstraint& at(int i) const { return cons_[static_cast<size_t>(i)]; }
  int row_count() const { return rows_; }
  int param_count() const { return n_; }

  double residual(int i, const Vec& x) const { return at(i).a.dot(x) - at(i).k; }
  // Within the bounds exactly and within LCEPSILON of every row.
  bool feasible(const Vec& x) const;
  // Largest violation of any constraint.
  double violation(const Vec& x) const;

  // The nearest feasible point to x0 (min |x - x0|^2/2); false when there is none.
  bool project(const Vec& x0, Vec& x) const;

  // Working set: constraint numbers, bounds first, in order. The constraints
  // active at x: every equality and fixed parameter, inequalities within eps.
  std::vector<int> active_at(const Vec& x) const;
  // Splits the working set into independent and dependent constraints and
  // forms Z, whose columns span {d : a'd = 0 for the working set}.
  void basis(std::vector<int>& work, std::vector<int>& dependent, Mat& z) const;
  // Least-squares multipliers of grad f = sum lambda_i a_i over the set.
  Vec multipliers(const std::vector<int>& work, const Vec& g) const;
  // Puts x exactly on the bounds of the working set.
  void snap(const std::vector<int>& work, Vec& x) const;
  // Largest t in [0, 1] keeping x + t d feasible, and the blocking
  // constraint (-1 when none blocks).
  double ratio(const Vec& x, const Vec& d, int& blocking) const;

  double eps() const { return eps_; }
  double deact() const { return deact_; }

 private:
  std::vector<NloConstraint> cons_;
  int n_ = 0;
  int rows_ = 0;
  double eps_ = 1e-8;
  double singular_ = 1e-8;
  double deact_ = 1e-5;
};
