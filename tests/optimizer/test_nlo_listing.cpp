// Request 7 on the logistic fixture through the host's own object system
// and listing renderer, compared with a checked-in listing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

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
  std::string listing;
};

TEST_F(NloListing, FinalTablesOfTheLogisticFit) {
  int32_t code = step([&] {
    HostObject* root = nullptr;
    ASSERT_EQ(host_objsys_create(&root, host_env->task_holder->handle), 0);
    HostAttr it[] = {host_attr_cstr(hosta_system, "ytb"), host_attr_cstr(hosta_kind, "manager"),
                     host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_catalogue, 688)};
    ASSERT_EQ(rt_send_message(root, nullptr, hostm_create, 4, it), 0);
    HostModule* module = nullptr;
    ASSERT_EQ(host_impl::host_module_load(&module, "zyrnlobr", 3, 1, 0, 1), 0);
    NloHarness h;
    h.bridge().module = module;
    NloOptions& o = h.options();
    o.technique = 3;
    nlo_absgconv(o) = 1e-10;
    ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
    NloOutput& out = h.output();
    std::memcpy(out.product_name, "KUV", 3);
    out.product_length = 3;
    std::memcpy(out.procedure_name, "qrv", 3);
    out.procedure_length = 3;
    out.manager = it[2].value.obj;
    h.results().cov_state->covariance_kind = 2;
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

}  // namespace
