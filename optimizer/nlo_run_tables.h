// The tables of a run: chosen by the names the procedure put in the output
// slots, or without names by the print option. The start tables print when
// the run starts; the iteration history (every option_7c-th row plus the
// first and the last) and the constraint changes are kept until its end.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "nlo_constraints.h"

class NloRunTables {
 public:
  NloRunTables(NloEngine& e, const NloSettings& s);

  void start(const NloConstraintSet& cs, const Vec& x, double f, const Vec& g);
  void iteration(int iter, int restarts, double calls, int active, double f, double df, double max_grad, double step,
                 double slope, const Vec& x);
  void change(int iter, int index, bool added, double multiplier);
  // A run that ended before its first iteration: only its status.
  void failed(int32_t status);
  void finish(const NloConstraintSet& cs, const std::vector<int>& work, int32_t status, const Vec& x, double f,
              const Vec& g, const Vec& projected, double iterations, double calls);

 private:
  // The name table `slot` prints under, or "" when it does not print.
  const std::string& name(int slot) const { return names_[static_cast<size_t>(slot)]; }
  void convergence_status(int32_t status);

  NloEngine& e_;
  const NloSettings& s_;
  std::array<std::string, NLO_TABLE_SLOTS> names_;
  bool gradient_column_ = true;
  bool parameter_columns_ = false;
  std::vector<std::vector<double>> history_;
  std::vector<std::vector<double>> changes_;
};
