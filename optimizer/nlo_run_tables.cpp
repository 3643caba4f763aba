// The run tables: ProblemDescription, InputOptions, ParameterEstimatesStart,
// LinCon, IterStart, IterHist, LinConDel, IterStop, ConvergenceStatus,
// ParameterEstimatesResults, LinConSol, Lagrange and ProjGrad.
#include "nlo_run_tables.h"

#include <cmath>

#include "abi/nlo_option_words.h"
#include "nlo_messages.h"
#include "nlo_print_results.h"
#include "nlo_table_writer.h"

namespace {

// Reports an optimisation run as a set of named tables. The constructor settles which tables print
// by filling names_, and the later methods write a table only when its name there is not empty.
// start must come before iteration, because it opens the history writer that iteration fills;
// finish and failed close that writer before they write anything else. Constraint changes are only
// collected while the run goes on, and finish writes them. Each table follows one order: declare
// the columns, publish, then set the cells and call row for each row, with rows written only if
// publish succeeded.
struct Slot {
  int slot;
  const char* name;
  int level;  // the print option from which it prints without names
};

// The slot value indexes both output.table_names and names_, so it must stay below
// NLO_TABLE_SLOTS. A print option selects each entry whose level it reaches: 1 gives IterStop and
// ConvergenceStatus, 3 gives seven tables, and 4 gives all thirteen.
constexpr Slot kSlots[] = {
    {NLO_TABLE_PROBLEM_DESCRIPTION, "ProblemDescription", 2},
    {NLO_TABLE_INPUT_OPTIONS, "InputOptions", 4},
    {NLO_TABLE_PARAMETER_ESTIMATES_START, "ParameterEstimatesStart", 2},
    {NLO_TABLE_LINCON, "LinCon", 4},
    {NLO_TABLE_ITER_START, "IterStart", 3},
    {NLO_TABLE_ITER_HIST, "IterHist", 3},
    {NLO_TABLE_LINCON_DEL, "LinConDel", 4},
    {NLO_TABLE_ITER_STOP, "IterStop", 1},
    {NLO_TABLE_CONVERGENCE_STATUS, "ConvergenceStatus", 1},
    {NLO_TABLE_PARAMETER_ESTIMATES_RESULTS, "ParameterEstimatesResults", 2},
    {NLO_TABLE_LINCON_SOL, "LinConSol", 4},
    {NLO_TABLE_LAGRANGE, "Lagrange", 4},
    {NLO_TABLE_PROJ_GRAD, "ProjGrad", 4},
};

// The quasi-Newton codes have no case of their own and share the default, so a new technique of
// another family needs its own case or it is reported as Quasi-Newton.
const char* technique_text(int32_t t) {
  switch (t) {
    case TECH_TRUREG: return "Trust Region";
    case TECH_NEWRAP: return "Newton-Raphson";
    case TECH_NRRIDG: return "Newton-Raphson Ridge";
    case TECH_OLDRAP: return "Newton-Raphson with Step Halving";
    case TECH_DBLDOG: return "Double Dogleg";
    case TECH_CONGRA: return "Conjugate Gradient";
    case TECH_NMSIMP: case TECH_NMSIM2: return "Nelder-Mead Simplex";
    case TECH_NONE: return "None";
    default: return "Quasi-Newton";
  }
}

// A status without a case is reported as the iteration limit, so a new status needs its text added
// here.
std::string reason_text(int32_t status) {
  switch (status) {
    case NLO_STATUS_ABSGCONV: return "ABSGCONV convergence criterion satisfied.";
    case NLO_STATUS_GCONV: return "GCONV convergence criterion satisfied.";
    case NLO_STATUS_GCONV2: return "GCONV2 convergence criterion satisfied.";
    case NLO_STATUS_FCONV: return "FCONV convergence criterion satisfied.";
    case NLO_STATUS_FCONV2: return "FCONV2 convergence criterion satisfied.";
    case NLO_STATUS_ABSFCONV: return "ABSFCONV convergence criterion satisfied.";
    case NLO_STATUS_XCONV: return "XCONV convergence criterion satisfied.";
    case NLO_STATUS_ABSXCONV: return "ABSXCONV convergence criterion satisfied.";
    case NLO_STATUS_ABSCONV: return "ABSCONV convergence criterion satisfied.";
    case NLO_STATUS_NONE: return "No optimization was requested.";
    case NLO_STATUS_START_FAILED: return "The objective cannot be evaluated at the start.";
    case NLO_STATUS_CONSTRAINTS: return "The constraints cannot be satisfied.";
    case NLO_STATUS_BREAKDOWN: return "The technique broke down.";
    case NLO_STATUS_STOPPED: return "The optimization stopped before convergence.";
    default: return "The iteration limit was reached.";
  }
}

const char* type_text(const NloConstraint& c) { return c.inequality() ? "GE" : "EQ"; }

// Builds the left side of a constraint as text, skipping zero coefficients. Coefficients 1, 0,
// -2.5 on parameters a, b, c give "a - 2.5 * c", and a leading -1 gives "-a". A row with only
// zeros gives an empty string.
std::string row_text(const NloConstraint& c, const NloEngine& e) {
  std::string s;
  for (int j = 0; j < c.a.size(); ++j) {
    if (c.a[j] == 0) continue;
    // An empty string marks the first term, which takes a bare minus or nothing; later terms carry
    // their sign in the separator.
    if (!s.empty()) s += c.a[j] < 0 ? " - " : " + ";
    else if (c.a[j] < 0) s += "-";
    // The sign is already written, so only the magnitude follows, and a magnitude of 1 is left
    // out.
    const double m = std::fabs(c.a[j]);
    if (m != 1) s += nlo_number_text(m) + " * ";
    s += nlo_param_label(e, j);
  }
  return s;
}

}  // namespace

// Defined here because the header only forward-declares NloTableWriter, and destroying the
// unique_ptr needs the complete type.
NloRunTables::~NloRunTables() = default;

// Keeps references to the engine and the settings, so both must outlive this object. When tables
// are disabled it returns with names_ empty, which turns the later calls into no-ops.
NloRunTables::NloRunTables(NloEngine& e, const NloSettings& s) : e_(e), s_(s) {
  if (!nlo_tables_enabled(e)) return;
  bool named = false;
  for (const Slot& sl : kSlots) {
    const char* t = e.output.table_names[sl.slot];
    if (t && *t) {
      // Set before the history's print level is tested, so a run that names only the history at
      // another level prints no tables instead of falling back to the print option.
      named = true;
      // The history prints only at print level 2.
      if (sl.slot != NLO_TABLE_ITER_HIST || e.output.print_level == 2) names_[static_cast<size_t>(sl.slot)] = t;
    }
  }
  const NloOptions& o = *e.bridge->options;
  if (!named) {
    // A print option that is not given counts as 0, below the lowest level of 1, so nothing
    // prints.
    const int level = nlo_given(o.print_option) ? o.print_option : 0;
    for (const Slot& sl : kSlots)
      if (level >= sl.level) names_[static_cast<size_t>(sl.slot)] = sl.name;
    // Only the choice by print option can drop the Gradient column; with named tables it keeps its
    // initial value of true.
    gradient_column_ = (nlo_print_flags(o) & NLO_PRINT_LONG) != 0;
  }
  parameter_columns_ = (nlo_print_flags(o) & NLO_PRINT_HISTPARMS) != 0;
}

// Writes the tables that describe the problem and the start point, then opens the history and
// leaves it open for iteration.
void NloRunTables::start(const NloConstraintSet& cs, const Vec& x, double f, const Vec& g) {
  const NloOptions& o = *e_.bridge->options;
  const int n = static_cast<int>(x.size());
  int bounds = 0;
  // Counts bound entries, not bounded parameters: one with separate lower and upper entries adds
  // two.
  for (int i = 0; i < cs.size(); ++i) bounds += cs.at(i).bound() ? 1 : 0;
  // The Hessian counts as analytic only when a callback exists and the options ask for neither
  // forward nor central differences.
  if (!name(NLO_TABLE_PROBLEM_DESCRIPTION).empty())
    nlo_fact_list(e_, name(NLO_TABLE_PROBLEM_DESCRIPTION),
                  {{"Objective Function", o.maximize ? "Maximize" : "Minimize"},
                   {"Optimization Technique", technique_text(s_.technique)},
                   {"Number of Parameters", std::to_string(n)},
                   {"Number of Bounds", std::to_string(bounds)},
                   {"Number of Linear Constraints", std::to_string(cs.row_count())},
                   {"Hessian", e_.callbacks.hessian && o.derivative_kind != NLO_FD_FORWARD && o.derivative_kind != NLO_FD_CENTRAL
                                   ? "Analytic" : "Finite Differences"}});
  if (!name(NLO_TABLE_INPUT_OPTIONS).empty()) {
    NloTableWriter t(e_, name(NLO_TABLE_INPUT_OPTIONS), 2);
    t.text_column("Option");
    t.text_column("Value");
    if (t.publish()) {
      // The values come from the decoded settings and the constraint set, so defaults show as the
      // numbers in force.
      const std::pair<const char*, double> rows[] = {
          {"MAXITER", s_.max_iterations}, {"MAXFUNC", s_.max_function_calls}, {"ABSGCONV", s_.absgconv.tol},
          {"GCONV", s_.gconv.tol},        {"FCONV", s_.fconv.tol},              {"LCEPSILON", cs.eps()},
          {"LCDEACT", cs.deact()}};
      for (const auto& [option, value] : rows) {
        t.set_text(0, option);
        t.set_text(1, nlo_number_text(value));
        t.row();
      }
    }
  }
  if (!name(NLO_TABLE_PARAMETER_ESTIMATES_START).empty()) {
    NloTableWriter t(e_, name(NLO_TABLE_PARAMETER_ESTIMATES_START), 6);
    t.integer_column("N");
    t.text_column("Parameter");
    t.number_column("Estimate");
    if (gradient_column_) t.number_column("Gradient");
    t.number_column("LowerBound");
    t.number_column("UpperBound");
    if (t.publish()) {
      for (int i = 0; i < n; ++i) {
        // NaN stands for a missing bound. An upper bound is stored negated, as -x >= k, so k = -5
        // is shown as 5. A bound that is neither Lower nor Upper fixes the parameter and fills
        // both columns with k.
        double lo = NAN, up = NAN;
        for (int k = 0; k < cs.size(); ++k) {
          const NloConstraint& c = cs.at(k);
          if (!c.bound() || c.index != i) continue;
          if (c.kind != NloConKind::Upper) lo = c.k;
          if (c.kind != NloConKind::Lower) up = c.kind == NloConKind::Upper ? -c.k : c.k;
        }
        // Counted up as the cells are set, because the optional Gradient column shifts the bounds:
        // LowerBound is column 4 with it and 3 without.
        int col = 0;
        t.set_int(col++, i + 1);
        t.set_text(col++, nlo_param_label(e_, i));
        t.set(col++, x[i]);
        if (gradient_column_) t.set(col++, g[i]);
        t.set(col++, lo);
        t.set(col++, up);
        t.row();
      }
    }
  }
  if (!name(NLO_TABLE_LINCON).empty() && cs.row_count() > 0) {
    NloTableWriter t(e_, name(NLO_TABLE_LINCON), 4);
    t.integer_column("Index");
    t.text_column("Type");
    t.number_column("Constant");
    t.text_column("Row");
    if (t.publish())
      for (int k = 0; k < cs.size(); ++k) {
        const NloConstraint& c = cs.at(k);
        // Bounds share the set with the linear rows but already appear in the start estimates. The
        // printed index is the row's own, counted from 1, not its position in the set.
        if (c.bound()) continue;
        t.set_int(0, c.index + 1);
        t.set_text(1, type_text(c));
        t.set(2, c.k);
        t.set_text(3, row_text(c, e_));
        t.row();
      }
  }
  // maxCoeff needs a non-empty vector, so a run without a gradient shows 0 here.
  if (!name(NLO_TABLE_ITER_START).empty())
    nlo_fact_list(e_, name(NLO_TABLE_ITER_START),
                  {{"Objective Function", nlo_number_text(f)},
                   {"Max Abs Gradient Element", nlo_number_text(g.size() ? g.cwiseAbs().maxCoeff() : 0.0)}});
  if (!name(NLO_TABLE_ITER_HIST).empty()) {
    // Nine fixed columns, plus one for each parameter on request: three parameters make twelve.
    history_columns_ = 9 + (parameter_columns_ ? n : 0);
    history_ = std::make_unique<NloTableWriter>(e_, name(NLO_TABLE_ITER_HIST), history_columns_);
    const char* heads[] = {"Iter", "Restarts", "FuncCalls", "ActiveCon", "ObjFunc", "ObjFuncChange", "MaxAbsGrad",
                           "Step", "Slope"};
    // The first four columns are integers. history_row splits at the same place, and iteration
    // builds its row in this order, so the three must change together.
    for (int c = 0; c < 9; ++c) (c < 4 ? history_->integer_column(heads[c]) : history_->number_column(heads[c]));
    for (int j = 0; j < history_columns_ - 9; ++j) history_->number_column(nlo_param_label(e_, j));
    // Dropping the writer is what makes iteration and end_history do nothing when the table could
    // not be published.
    if (!history_->publish()) history_.reset();
  }
}

// Records one iteration, either writing its row at once or holding it back in case it turns out to
// be the last.
void NloRunTables::iteration(int iter, int restarts, double calls, int active, double f, double df, double max_grad,
                             double step, double slope, const Vec& x) {
  if (!history_) return;
  std::vector<double> row = {static_cast<double>(iter), static_cast<double>(restarts), calls, static_cast<double>(active),
                             f, df, max_grad, step, slope};
  if (parameter_columns_) row.insert(row.end(), x.data(), x.data() + x.size());
  const int every = nlo_history_interval(*e_.bridge->options);
  // With an interval of 5 and iterations 1 to 12, rows 1, 5 and 10 are shown here and end_history
  // adds 12. An interval of 0 or less shows every row.
  const bool shown = every <= 0 || history_rows_ == 0 || iter % every == 0;
  ++history_rows_;
  // Cleared even when the row is shown; otherwise end_history would add an older, skipped row
  // after it.
  last_row_.clear();
  if (shown) history_row(row);
  else last_row_ = std::move(row);
}

void NloRunTables::history_row(const std::vector<double>& row) {
  for (int c = 0; c < history_columns_; ++c) {
    // Columns beyond the end of the row are filled with NaN. The four integer columns are never
    // affected, as iteration supplies at least nine values.
    const double v = static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : NAN;
    if (c < 4) history_->set_int(c, static_cast<int32_t>(v));
    else history_->set(c, v);
  }
  history_->row();
}

void NloRunTables::end_history() {
  if (!history_) return;
  // The held row must go out before the writer is released. After the reset a second call returns
  // at once, and further iterations are ignored.
  if (!last_row_.empty()) history_row(last_row_);
  last_row_.clear();
  history_.reset();
}

// Stores the change as four doubles, with 1 for added and 0 for deleted. finish prints the index
// as passed, without adding 1, so the caller must give the number to be shown.
void NloRunTables::change(int iter, int index, bool added, double multiplier) {
  if (!name(NLO_TABLE_LINCON_DEL).empty())
    changes_.push_back({static_cast<double>(iter), static_cast<double>(index), added ? 1.0 : 0.0, multiplier});
}

void NloRunTables::convergence_status(int32_t status) {
  if (name(NLO_TABLE_CONVERGENCE_STATUS).empty()) return;
  NloTableWriter t(e_, name(NLO_TABLE_CONVERGENCE_STATUS), 2);
  t.text_column("Reason");
  t.integer_column("Status");
  if (t.publish()) {
    t.set_text(0, reason_text(status));
    // The column holds 0 for a converged run and 1 for any other, not the run's own status code.
    t.set_int(1, nlo_status_converged(status) ? 0 : 1);
    t.row();
  }
}

// Also works when start was never called, since end_history returns at once without a writer.
void NloRunTables::failed(int32_t status) {
  end_history();
  convergence_status(status);
}

// The constraint tables also read row_position, multiplier_kind and multipliers from the engine,
// so these must still describe the final point when this is called.
void NloRunTables::finish(const NloConstraintSet& cs, const std::vector<int>& work, int32_t status, const Vec& x,
                          double f, const Vec& g, const Vec& projected, double iterations, double calls) {
  const int n = static_cast<int>(x.size());
  end_history();
  if (!name(NLO_TABLE_LINCON_DEL).empty() && !changes_.empty()) {
    NloTableWriter t(e_, name(NLO_TABLE_LINCON_DEL), 4);
    t.integer_column("Iter");
    t.integer_column("Index");
    t.text_column("Action");
    t.number_column("Multiplier");
    if (t.publish())
      for (const auto& c : changes_) {
        t.set_int(0, static_cast<int32_t>(c[0]));
        t.set_int(1, static_cast<int32_t>(c[1]));
        t.set_text(2, c[2] != 0 ? "Added" : "Deleted");
        t.set(3, c[3]);
        t.row();
      }
  }
  if (!name(NLO_TABLE_ITER_STOP).empty())
    nlo_fact_list(e_, name(NLO_TABLE_ITER_STOP),
                  {{"Iterations", nlo_number_text(iterations)},
                   {"Function Calls", nlo_number_text(calls)},
                   {"Active Constraints", std::to_string(work.size())},
                   {"Objective Function", nlo_number_text(f)},
                   {"Max Abs Gradient Element", nlo_number_text(g.size() ? g.cwiseAbs().maxCoeff() : NAN)}});
  convergence_status(status);
  if (!name(NLO_TABLE_PARAMETER_ESTIMATES_RESULTS).empty()) {
    NloTableWriter t(e_, name(NLO_TABLE_PARAMETER_ESTIMATES_RESULTS), 4);
    t.integer_column("N");
    t.text_column("Parameter");
    t.number_column("Estimate");
    if (gradient_column_) t.number_column("Gradient");
    if (t.publish())
      for (int i = 0; i < n; ++i) {
        t.set_int(0, i + 1);
        t.set_text(1, nlo_param_label(e_, i));
        t.set(2, x[i]);
        // A gradient that does not have one element per parameter is shown as NaN instead of being
        // read out of range. The column comes last, so the other positions stay fixed.
        if (gradient_column_) t.set(3, g.size() == n ? g[i] : NAN);
        t.row();
      }
  }
  if (!name(NLO_TABLE_LINCON_SOL).empty() && cs.row_count() > 0) {
    NloTableWriter t(e_, name(NLO_TABLE_LINCON_SOL), 4);
    t.integer_column("Index");
    t.text_column("Type");
    t.number_column("Residual");
    t.text_column("Active");
    if (t.publish())
      for (int k = 0; k < cs.size(); ++k) {
        const NloConstraint& c = cs.at(k);
        if (c.bound()) continue;
        t.set_int(0, c.index + 1);
        t.set_text(1, type_text(c));
        // Two numberings meet here: residual takes the position k in the whole set, while
        // row_position is indexed by the linear row's own index and holds a negative value for an
        // inactive row.
        t.set(2, cs.residual(k, x));
        t.set_text(3, e_.row_position[static_cast<size_t>(c.index)] >= 0 ? "Yes" : "No");
        t.row();
      }
  }
  // multiplier_kind and multipliers run in parallel, so the second must have at least as many
  // entries as the first. Nothing prints when no constraint is active.
  if (!name(NLO_TABLE_LAGRANGE).empty() && !e_.multiplier_kind.empty()) {
    NloTableWriter t(e_, name(NLO_TABLE_LAGRANGE), 3);
    t.integer_column("Index");
    t.text_column("Type");
    t.number_column("Multiplier");
    if (t.publish())
      for (size_t k = 0; k < e_.multiplier_kind.size(); ++k) {
        t.set_int(0, static_cast<int32_t>(k + 1));
        t.set_text(1, nlo_active_kind_text(e_.multiplier_kind[k]));
        t.set(2, e_.multipliers[k]);
        t.row();
      }
  }
  // An empty projected gradient leaves the table out altogether.
  if (!name(NLO_TABLE_PROJ_GRAD).empty() && projected.size() > 0) {
    NloTableWriter t(e_, name(NLO_TABLE_PROJ_GRAD), 2);
    t.integer_column("Index");
    t.number_column("ProjectedGradient");
    if (t.publish())
      for (int k = 0; k < projected.size(); ++k) {
        t.set_int(0, k + 1);
        t.set(1, projected[k]);
        t.row();
      }
  }
}
