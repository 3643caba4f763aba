// The tables of a run: chosen by the names the procedure put in the output
// slots, or without names by the print option. The start tables print when
// the run starts. The iteration history is published then too and gets
// each row as its iteration ends (the first, every option_7c-th, and at the
// end the last when it was not shown), so a long fit shows its progress;
// the constraint changes are kept until the end.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "nlo_constraints.h"

class NloTableWriter;

class NloRunTables {
 public:
  NloRunTables(NloEngine& e, const NloSettings& s);
  ~NloRunTables();
  NloRunTables(const NloRunTables&) = delete;
  NloRunTables& operator=(const NloRunTables&) = delete;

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
  void history_row(const std::vector<double>& row);
  // Adds the last row when it was not shown, then closes the history.
  void end_history();

  NloEngine& e_;
  const NloSettings& s_;
  std::array<std::string, NLO_TABLE_SLOTS> names_;
  bool gradient_column_ = true;
  bool parameter_columns_ = false;
  std::unique_ptr<NloTableWriter> history_;
  int history_columns_ = 0;
  int history_rows_ = 0;           // iterations recorded
  std::vector<double> last_row_;   // the latest, kept while not shown
  std::vector<std::vector<double>> changes_;
};
