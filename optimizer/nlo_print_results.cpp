// The final tables: ParameterEstimates, CovB, CorrB and ActiveLinConSol.
// They print the covariance of the covariance settings, formed here (and
// kept for a covariance request at the same point).
#include "nlo_print_results.h"

#include <cmath>
#include <cstring>
#include <string>

#include "nlo_requests.h"
#include "nlo_table_writer.h"

namespace {

// Writes the closing tables of a run from state held in the engine. The request first looks up
// which table slots carry a name, then has the covariance request fill the packed matrix, standard
// errors and per-parameter flags that the tables read. Each named table declares its columns,
// publishes, and adds rows only if publishing succeeds. A null or empty slot name counts as not
// requested.
const char* slot_name(const NloEngine& e, int slot) {
  const char* s = e.output.table_names[slot];
  return s != nullptr && *s != '\0' ? s : nullptr;
}

// A 34-byte entry: int16 length, then up to 32 characters.
std::string counted_name(const void* table, int i) {
  const auto* p = static_cast<const unsigned char*>(table) + 34 * static_cast<size_t>(i);
  int16_t len;
  std::memcpy(&len, p, sizeof len);
  if (len <= 0) return "";
  // The cap keeps the read inside the entry: a stored length of 40 still yields 32 characters.
  return std::string(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(std::min<int16_t>(len, 32)));
}

}  // namespace

const char* nlo_active_kind_text(int32_t k) {
  switch (k) {
    case NLO_ACTIVE_LOWER: return "Lower BC";
    case NLO_ACTIVE_UPPER: return "Upper BC";
    case NLO_ACTIVE_FIXED: return "Fixed";
    case NLO_ACTIVE_DEPENDENT: return "Dependent";
    case NLO_ACTIVE_EQ: return "EQ";
    default: return "GE";
  }
}

namespace {

// Reads the lower triangle stored row by row, so the order of i and j does not matter: (1, 2)
// becomes a = 2, b = 1 and reads element 2 * 3 / 2 + 1 = 4.
double cov(const NloEngine& e, int i, int j) {
  const int a = std::max(i, j), b = std::min(i, j);
  return e.cov_packed[static_cast<size_t>(a) * (a + 1) / 2 + b];
}

void matrix_table(NloEngine& e, const char* name, int n, bool correlation) {
  NloTableWriter t(e, name, n + 1);
  t.text_column("Parameter");
  for (int j = 0; j < n; ++j) t.number_column(nlo_param_label(e, j));
  if (!t.publish()) return;
  for (int i = 0; i < n; ++i) {
    t.set_text(0, nlo_param_label(e, i));
    for (int j = 0; j < n; ++j) {
      double v = cov(e, i, j);
      if (correlation) {
        const double d = std::sqrt(cov(e, i, i) * cov(e, j, j));
        // A covariance of 2 with variances 4 and 9 gives 2 / 6 = 0.333. A parameter with zero
        // variance gets NAN across its row and column, diagonal included.
        v = i == j && d > 0 ? 1.0 : d > 0 ? v / d : NAN;
      }
      t.set(j + 1, v);
    }
    t.row();
  }
}

}  // namespace

std::string nlo_param_label(const NloEngine& e, int i) {
  const void* names = e.bridge->options->param_names;
  std::string s = names ? counted_name(names, i) : "";
  return s.empty() ? "X" + std::to_string(i + 1) : s;
}

int32_t nlo_request_print_results(NloEngine& e) {
  const int n = e.point.n;
  const char* estimates = slot_name(e, NLO_TABLE_PARAMETER_ESTIMATES_RESULTS);
  const char* covb = slot_name(e, NLO_TABLE_COVB);
  const char* corrb = slot_name(e, NLO_TABLE_CORRB);
  const char* active = slot_name(e, NLO_TABLE_LINCON_SOL);
  if (!estimates && !covb && !corrb && !active) return 0;
  // Must precede the tables, and also fills the multiplier variances. It reuses the kept result
  // when kind and point are unchanged.
  if (nlo_request_covariance(e) != 0) return 1;
  // Tested after the covariance, which is therefore formed and kept even when nothing is printed.
  if (!nlo_tables_enabled(e)) return 0;
  const double* x = e.bridge->options->start;
  if (estimates) {
    NloTableWriter t(e, estimates, 6);
    t.text_column("Parameter");
    t.integer_column("DF");
    t.number_column("Estimate");
    t.number_column("StdErr");
    t.number_column("tValue");
    t.number_column("Probt");
    if (t.publish()) {
      for (int i = 0; i < n; ++i) {
        // Held by the active set or without information: printed as the
        // design rank prints a dependent parameter.
        const bool fixed = (i < static_cast<int>(e.bound_status.size()) && e.bound_status[static_cast<size_t>(i)] == 2) ||
                           (i < static_cast<int>(e.cov_held.size()) && e.cov_held[static_cast<size_t>(i)]) ||
                           (i < static_cast<int>(e.cov_inestimable.size()) && e.cov_inestimable[static_cast<size_t>(i)]);
        const double se = e.cov_std_errors[static_cast<size_t>(i)];
        // The negated test catches a NAN standard error as well as zero.
        const double tv = fixed || !(se > 0) ? NAN : x[i] / se;
        t.set_text(0, nlo_param_label(e, i));
        t.set_int(1, fixed ? 0 : 1);
        t.set(2, x[i]);
        t.set(3, fixed ? NAN : se);
        t.set(4, tv);
        // Two-sided normal probability, without degrees of freedom: tv = 1.96 gives about 0.05.
        t.set(5, std::isnan(tv) ? NAN : std::erfc(std::fabs(tv) / std::sqrt(2.0)));
        t.row();
      }
    }
  }
  if (covb) matrix_table(e, covb, n, false);
  if (corrb) matrix_table(e, corrb, n, true);
  if (active && !e.multiplier_kind.empty()) {
    NloTableWriter t(e, active, 4);
    t.text_column("Label");
    t.text_column("Kind");
    t.number_column("Multiplier");
    t.number_column("StdErr");
    if (t.publish()) {
      const NloLabelRecord& labels = e.labels;
      for (size_t k = 0; k < e.multiplier_kind.size(); ++k) {
        const int i = static_cast<int>(k);
        t.set_text(0, labels.constraint_labels && i < labels.label_count ? counted_name(labels.constraint_labels, i)
                                                                         : std::to_string(i + 1));
        t.set_text(1, nlo_active_kind_text(e.multiplier_kind[k]));
        t.set(2, e.multipliers[k]);
        // The variances are empty unless the covariance settings asked for them, which prints NAN;
        // a slightly negative variance is raised to 0 before the root.
        t.set(3, k < e.multiplier_variance.size() ? std::sqrt(std::max(e.multiplier_variance[k], 0.0)) : NAN);
        t.row();
      }
    }
  }
  return 0;
}
