// Whole fits at the default criteria, in process through the step runner
// (NOPRINT): the peer's ModeCanada trips as an HEV model, Electricity's
// mixed logit with six normal coefficients and 500 Halton draws, and the
// commuting-mode probit with 100 draws. One row a fit: iter (the main
// fit's iterations), passes (its passes through the data: every objective,
// gradient, Hessian and cross-product callback), per it, diff (its gradient
// passes for difference Hessians, the end point's check among them), less
// (passes per iteration without those), after (the optimiser's callbacks
// after the fit), total (every callback of the step, a preliminary fit's
// too), status (the main fit's), code (the step's) and seconds (the fastest
// run). Below them the reference fits of the five model types at the tight
// criteria their tests set, and the median of their passes per iteration:
// the figure a default fit's passes per iteration is held to. The passes
// are counted by wrapping the optimiser's entry, so the file builds on any
// checkout of the program: build it on another one to set its figures
// beside these. Skipped without the peer data.
//   build/bench/default_fits [runs]      (runs: timed repetitions, default 1)
//   bench/default_fits_beside.sh OTHER_BUILD   (this build beside another)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "abi/nlo_bridge.h"
#include "abi/nlo_records.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
#include "mnp_peer.h"
#include "nlo_entry.h"
#include "peer_hc.h"
#include "peer_modecanada.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

// What the wrapped callbacks counted, per run of the optimiser.
struct Counts {
  int64_t passes = 0;       // every callback
  int64_t run_passes = 0;   // within the last bridge_run
  int64_t after_run = 0;    // since the last bridge_run ended
  double iterations = 0;    // of the last bridge_run
  int64_t differences = 0;  // its gradient passes for difference Hessians
  int32_t status = 0;
};
Counts counts;
NloCallbacks saved;  // the module's own callbacks
NloBridgeOps ops;    // the optimiser's operations with run and setup wrapped
const NloBridgeOps* real_ops = nullptr;
int64_t run_ended_at = 0;

int32_t count_objective(NloBridge* b) { return ++counts.passes, saved.objective(b); }
int32_t count_gradient(NloBridge* b) { return ++counts.passes, saved.gradient(b); }
int32_t count_hessian(NloBridge* b) { return ++counts.passes, saved.hessian(b); }
int32_t count_crossproduct(NloBridge* b) { return ++counts.passes, saved.crossproduct(b); }

// The module fills its callbacks before every set-up: take them over then.
int32_t wrapped_setup(NloBridge* b, NloOutput* out) {
  const int32_t rc = real_ops->bridge_setup(b, out);
  NloCallbacks& cb = *b->callbacks;
  if (cb.objective != count_objective) saved.objective = cb.objective, cb.objective = count_objective;
  if (cb.gradient != count_gradient) saved.gradient = cb.gradient, cb.gradient = count_gradient;
  if (cb.hessian && cb.hessian != count_hessian) saved.hessian = cb.hessian, cb.hessian = count_hessian;
  if (cb.crossproduct && cb.crossproduct != count_crossproduct)
    saved.crossproduct = cb.crossproduct, cb.crossproduct = count_crossproduct;
  return rc;
}

int32_t wrapped_run(NloBridge* b) {
  const int64_t before = counts.passes;
  counts.status = real_ops->bridge_run(b);
  counts.run_passes = counts.passes - before;
  counts.iterations = b->results->eval_state->iterations_done;
  counts.differences = b->results->eval_state->difference_calls;
  run_ended_at = counts.passes;
  return counts.status;
}

int32_t counting_entry(NloBridge* bridge, int32_t* word) {
  const int32_t rc = nlo_entry(bridge, word);
  if (rc != 0) return rc;
  real_ops = bridge->ops;
  ops = *real_ops;
  ops.bridge_setup = wrapped_setup;
  ops.bridge_run = wrapped_run;
  bridge->ops = &ops;
  return 0;
}

struct Fit {
  const char* name;
  std::string script;
};

// Prints the fit's row; returns its passes per iteration (0: no fit).
double report(const Fit& fit, int runs) {
  const ScriptSplit split = split_script(fit.script);
  if (!split.ok()) {
    std::printf("%-22s script split failed\n", fit.name);
    return 0;
  }
  double best = 0;
  int32_t code = 0;
  for (int r = 0; r < runs; ++r) {
    counts = Counts{};
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<StepResult> results = run_steps(split.steps);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    code = results.empty() ? -1 : results[0].code;
    if (r == 0 || s < best) best = s;
  }
  counts.after_run = counts.passes - run_ended_at;
  const double per = counts.iterations > 0 ? static_cast<double>(counts.run_passes) / counts.iterations : 0.0;
  const double per_less = counts.iterations > 0 ? static_cast<double>(counts.run_passes - counts.differences) / counts.iterations : 0.0;
  std::printf("%-22s %6.0f %7lld %7.2f %7lld %7.2f %7lld %7lld %7d %5d %8.2f\n", fit.name, counts.iterations,
              static_cast<long long>(counts.run_passes), per, static_cast<long long>(counts.differences), per_less,
              static_cast<long long>(counts.after_run), static_cast<long long>(counts.passes), counts.status, code, best);
  return per;
}

// The cells of a CSV's lines, quotes dropped (the files quote no comma).
std::vector<std::vector<std::string>> read_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::istringstream l(line); std::getline(l, cell, ',');) {
      std::erase(cell, '"');
      cells.push_back(cell);
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// travel.csv with cost (its fourth column) times SCALE.
bool write_travel(const std::string& from, const std::string& to, double scale) {
  const auto rows = read_rows(from);
  if (rows.size() < 2 || rows[0].size() != 5) return false;
  std::ostringstream out;
  out.precision(17);
  out << "id,mode,choice,cost,time\n";
  for (size_t i = 1; i < rows.size(); ++i)
    out << rows[i][0] << "," << rows[i][1] << "," << rows[i][2] << "," << std::stod(rows[i][3]) * scale << ","
        << rows[i][4] << "\n";
  return write_text(to, out.str());
}

// The heating/cooling data as the nested-logit peer tests derive it.
bool write_hc(const std::string& from, const std::string& to) {
  const std::string text = hc_csv_text(read_rows(from));
  return !text.empty() && write_text(to, text);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::string peer = QRV_PEER_DATA;
  if (!std::filesystem::exists(peer + "/modecanada_long.csv")) {
    std::printf("default_fits: peer data absent in %s\n", peer.c_str());
    return 0;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("qrv-default-fits-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string error;
  if (!write_modecanada(peer + "/modecanada_long.csv", (dir / "modecanada.csv").string(), &error) ||
      !mnp_peer::write_mode_csv(dir.string()) ||
      !write_travel(QRV_SOURCE_DIR "/examples/travel.csv", (dir / "travel_e9.csv").string(), 1e9) ||
      !write_travel(QRV_SOURCE_DIR "/examples/travel.csv", (dir / "travel_e-9.csv").string(), 1e-9) ||
      !write_hc(peer + "/hc_long.csv", (dir / "hc.csv").string())) {
    std::printf("default_fits: %s\n", error.empty() ? "the mode data cannot be written" : error.c_str());
    return 1;
  }
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &counting_entry, &nlo_step_end_hook);
  const std::string d = dir.string();
  const Fit fits[] = {
      {"HEV ModeCanada", "qrv data='" + d + "/modecanada.csv';\n  id case;\n  " + kModeCanadaModel + " noprint;\n"},
      {"MXL Electricity R=500", "qrv data='" + peer + "/electricity_long.csv';\n  id chid;\n  model choice = pf cl loc wk "
                                "tod seas / type=mxl choice=(alt) nsimul=500 mixed=(normalparm=(pf cl loc wk tod "
                                "seas)) noprint;\n"},
      {"MNP Mode R=100", "qrv data='" + d + "/mode.csv';\n  id id;\n  model choice = asc_car asc_carpool asc_rail cost "
                         "time / type=mnp choice=(mode 1 2 3 4) nsimul=100 noprint;\n"},
      {"MNP Mode UNITVAR(1 4)", "qrv data='" + d + "/mode.csv';\n  id id;\n  model choice = asc_car asc_carpool asc_rail "
                                "cost time / type=mnp choice=(mode 1 2 3 4) unitvariance=(1 4) nsimul=100 noprint;\n"},
      {"CL travel cost x 1e9", "qrv data='" + d + "/travel_e9.csv';\n  id id;\n  model choice = cost time / type=cl "
                               "choice=(mode 1 2 3) noprint;\n"},
      {"CL travel cost x 1e-9", "qrv data='" + d + "/travel_e-9.csv';\n  id id;\n  model choice = cost time / type=cl "
                                "choice=(mode 1 2 3) noprint;\n"},
      {"NL HC one inclusive", "qrv data='" + d + "/hc.csv';\n  id id;\n  model depvar = ich och icca occa inc_room "
                              "inc_cooling int_cooling / type=nl choice=(alt) samescale covest=op noprint;\n"
                              "  nest level(1) = (2 4 6 7 @ 1, 1 3 5 @ 2), level(2) = (1 2 @ 1);\n"
                              "  utility u(1,) = ich och icca occa inc_room inc_cooling int_cooling;\n"},
  };
  std::printf("%-22s %6s %7s %7s %7s %7s %7s %7s %7s %5s %8s\n", "fit", "iter", "passes", "per it", "diff",
              "less", "after", "total", "status", "code", "seconds");
  for (const Fit& f : fits) report(f, runs);
  const std::string ref = QRV_SOURCE_DIR "/tests/scripts/";
  const std::string tight = "  nloptions gconv=1e-30 absgconv=1e-10;\n";
  const Fit references[] = {
      {"ref CL", "qrv data='" + ref + "cl_reference/cl_reference.csv';\n  id pid;\n" + tight +
                     "  model choice = asc2 asc3 asc4 cost time / type=cl choice=(mode) noprint;\n"},
      {"ref NL two levels", "qrv data='" + ref + "nl_reference/nl_reference.csv';\n  id pid;\n" + tight +
                                "  model choice = cost time / type=nl choice=(alt) noprint;\n"
                                "  nest level(1) = (1 2 @ 1, 3 @ 2, 4 5 @ 3, 6 @ 4), level(2) = (1 2 3 4 @ 1);\n"
                                "  utility u(1,) = cost time;\n"},
      {"ref NL three levels", "qrv data='" + ref + "nl_reference/nl_reference.csv';\n  id pid;\n" + tight +
                                  "  model choice = cost time d_a incx / type=nl choice=(alt) noprint;\n"
                                  "  nest level(1) = (1 2 @ 1, 3 @ 2, 4 5 @ 3, 6 @ 4), level(2) = (1 2 @ 1, 3 4 @ 2), "
                                  "level(3) = (1 2 @ 1);\n"
                                  "  utility u(1,) = cost time, u(2, 1 2) = d_a, u(3, 1 2) = incx;\n"},
      {"ref HEV", "qrv data='" + ref + "hev_reference/hev_reference.csv';\n  id pid;\n" + tight +
                      "  model choice = asc2 asc3 asc4 cost time / type=hev choice=(mode) noprint;\n"},
      {"ref MXL", "qrv data='" + ref + "mxl_reference/mxl_reference.csv';\n  id id;\n" + tight +
                      "  model choice = x1 x2 x3 x4 / type=mxl choice=(alt) nsimul=50 randnum=pseudo seed=12345 "
                      "mixed=(normalparm=(x2) uniformparm=(x3) lognormalparm=(x4) normalec=(e1) uniformec=(e2)) "
                      "noprint;\n"},
      {"ref MNP", "qrv data='" + ref + "mnp_reference/mnp_reference.csv';\n  id id;\n" + tight +
                      "  model choice = asc2 asc4 asc7 cost time / type=mnp choice=(mode) nsimul=20 noprint;\n"},
  };
  std::vector<double> per;
  for (const Fit& f : references)
    if (const double p = report(f, runs); p > 0) per.push_back(p);
  if (!per.empty()) {
    std::sort(per.begin(), per.end());
    const size_t m = per.size() / 2;
    const double median = per.size() % 2 ? per[m] : (per[m - 1] + per[m]) / 2;
    std::printf("median passes per iteration of the reference fits: %.2f\n", median);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
