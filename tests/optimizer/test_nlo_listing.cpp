// The optimiser's tables through the host's own object system and listing
// renderer: request 7 on the logistic fixture compared with a checked-in
// listing, and the iteration history listed row by row during the run.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "../hostsys/host_test_step.h"
#include "abi/nlo_option_words.h"
#include "env/host_entries_impl.h"
#include "env/module_registry.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "nlo_entry.h"
#include "nlo_harness.h"
#include "obj/step_output.h"

namespace {

// The Iter cells of the listed Iteration History, in order.
std::vector<int> listed_iterations(const std::string& listing) {
  std::vector<int> iters;
  size_t at = listing.find("Iteration History\n\n");
  if (at == std::string::npos) return iters;
  std::istringstream in(listing.substr(at));
  std::string line;
  std::getline(in, line);  // the label
  std::getline(in, line);  // the blank line under it
  std::getline(in, line);  // the column headings
  // Rows up to the blank line that ends the table, or its incomplete line.
  while (std::getline(in, line) && !line.empty() && line[0] != '(') iters.push_back(std::stoi(line));
  return iters;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class NloListing : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
    set_listing_sink([this](const std::string& s) { listing += s; });
  }
  void TearDown() override { set_listing_sink(nullptr); }

  // Inside a step: the step's table-output manager, and the module loaded
  // into the harness.
  void attach_host(NloHarness& h) {
    HostObject* root = nullptr;
    ASSERT_EQ(host_objsys_create(&root, host_env->task_holder->handle), 0);
    HostAttr it[] = {host_attr_cstr(hosta_system, "ytb"), host_attr_cstr(hosta_kind, "manager"),
                     host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_catalogue, 688)};
    ASSERT_EQ(rt_send_message(root, nullptr, hostm_create, 4, it), 0);
    HostModule* module = nullptr;
    ASSERT_EQ(host_impl::host_module_load(&module, "zyrnlobr", 3, 1, 0, 1), 0);
    h.bridge().module = module;
    manager = it[2].value.obj;
  }

  // After setup: the output settings the procedure gives.
  void name_output(NloHarness& h) {
    NloOutput& out = h.output();
    std::memcpy(out.product_name, "KUV", 3);
    out.product_length = 3;
    std::memcpy(out.procedure_name, "qrv", 3);
    out.procedure_length = 3;
    out.manager = manager;
  }

  std::string listing;
  HostObject* manager = nullptr;
};

TEST_F(NloListing, FinalTablesOfTheLogisticFit) {
  int32_t code = step([&] {
    NloHarness h;
    attach_host(h);
    NloOptions& o = h.options();
    o.technique = TECH_NEWRAP;
    nlo_absgconv(o) = 1e-10;
    ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
    name_output(h);
    NloOutput& out = h.output();
    h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
    ASSERT_GE(h.run(), 0);
    out.table_names[NLO_TABLE_PARAMETER_ESTIMATES_RESULTS] = "ParameterEstimates";
    out.table_names[NLO_TABLE_COVB] = "CovB";
    out.table_names[NLO_TABLE_CORRB] = "CorrB";
    ASSERT_EQ(h.request(NLO_REQ_PRINT_RESULTS), 0);
    h.terminate();
    host_impl::host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0) << log;
  EXPECT_EQ(listing, read_text(std::string(QRV_NLO_GOLDEN_DIR) + "/logistic_results.lst")) << listing;
}

// Each row is listed when its iteration ends: the objective, called in
// iteration k+1, finds row k in the listing when the interval shows it;
// a last row the interval skipped follows when the run ends.
TEST_F(NloListing, HistoryRowsAreListedAsTheirIterationsEnd) {
  for (int32_t interval : {-1, 4}) {
    SCOPED_TRACE("interval " + std::to_string(interval));
    listing.clear();
    auto shown = [&](int k) { return interval <= 0 || k == 1 || k % interval == 0; };
    std::vector<std::string> late;  // what iteration k+1 found instead of row k
    int last = 0;
    int32_t code = step([&] {
      NloHarness h;
      attach_host(h);
      NloOptions& o = h.options();
      o.technique = TECH_QUANEW;
      nlo_history_interval(o) = interval;
      bool running = false;
      int seen = 0;
      NloFixture fx = nlo_rosenbrock();
      fx.f = [&, f = fx.f](const double* x) {
        const int k = static_cast<int>(h.iteration().iterations_done);
        if (running && k > seen) {
          seen = k;
          std::vector<int> want;
          for (int i = 1; i <= k; ++i)
            if (shown(i)) want.push_back(i);
          if (listed_iterations(listing) != want) late.push_back("iteration " + std::to_string(k + 1) + ":\n" + listing);
        }
        return f(x);
      };
      ASSERT_EQ(h.setup(fx, true), 0);
      name_output(h);
      h.output().table_names[NLO_TABLE_ITER_HIST] = "IterHist";
      h.output().print_level = 2;
      running = true;
      ASSERT_GE(h.run(), 0);
      running = false;
      last = static_cast<int>(h.iteration().iterations_done);
      h.terminate();
      host_impl::host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
    EXPECT_TRUE(late.empty()) << late.front();
    ASSERT_GT(last, 2 * interval + 1) << "too short a run to show the interval";
    std::vector<int> want;
    for (int i = 1; i <= last; ++i)
      if (shown(i) || i == last) want.push_back(i);
    EXPECT_EQ(listed_iterations(listing), want) << listing << log;
  }
}

// A step that ends inside a callback leaves the history as far as it got,
// open: the listing gives its rows and marks it incomplete.
TEST_F(NloListing, StepEndingDuringTheFitLeavesTheHistoryIncomplete) {
  int32_t code = step([&] {
    NloHarness h;
    attach_host(h);
    NloOptions& o = h.options();
    o.technique = TECH_QUANEW;
    nlo_history_interval(o) = -1;
    bool running = false;
    NloFixture fx = nlo_rosenbrock();
    fx.f = [&, f = fx.f](const double* x) {
      if (running && h.iteration().iterations_done == 3) host_impl::host_step_end(1012, 0);
      return f(x);
    };
    ASSERT_EQ(h.setup(fx, true), 0);
    name_output(h);
    h.output().table_names[NLO_TABLE_ITER_HIST] = "IterHist";
    h.output().table_names[NLO_TABLE_ITER_STOP] = "IterStop";
    h.output().print_level = 2;
    running = true;
    h.run();
  });
  EXPECT_EQ(code, 1012) << log;
  EXPECT_EQ(listed_iterations(listing), (std::vector<int>{1, 2, 3})) << listing;
  EXPECT_NE(listing.find("(incomplete: the step ended after 3 rows, before the table was closed)\n\n"), std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("Optimization Results"), std::string::npos) << listing;
}

}  // namespace
