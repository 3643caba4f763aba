// The OUTEST= data set of a conditional logit fit: its columns in order
// and the PARMS and COV rows, from records filled here in place of a fit.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "abi/missing.h"
#include "abi/parse_records.h"
#include "data/data_api.h"
#include "data/ds_object.h"
#include "est/est.h"
#include "host/host_vectors.h"
#include "lik_harness.h"

namespace {



// A file that cannot be opened gives an empty string, so the failure shows up in the caller's
// search for a row.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The records point at one another and at the vectors of the same object, so an Outest has to stay
// where it was built: a copy would still point into the original.
struct Outest {
  // The text buffers' storage, owned by the case.
  std::vector<std::unique_ptr<char[]>> store;
  // Returns a blank buffer with a length of 0. When store grows it moves the owning pointers but
  // not the character arrays, so buffers handed out earlier stay valid.
  TextBuffer text(int64_t capacity) {
    store.push_back(std::make_unique<char[]>(static_cast<size_t>(capacity)));
    TextBuffer t{capacity, 0, store.back().get()};
    std::memset(t.chars, ' ', static_cast<size_t>(capacity));
    return t;
  }

  ProcContext ctx{};
  RunState run{};
  ModelOptions mo{};
  ModelState ms{};
  // Written with parentheses because {8, 0.0} would make a vector of two elements. The same holds
  // for labels below.
  std::vector<double> cells = std::vector<double>(8, 0.0);
  std::vector<int32_t> vars{1, 2};
  std::vector<double> params{0.5, -1.25};
  // The lower triangle packed by rows: price with price 0.04, time with price 0.01, time with time
  // 0.09. The standard errors are the square roots of the diagonal, 0.2 and 0.3.
  std::vector<double> cov{0.04, 0.01, 0.09};
  std::vector<double> se{0.2, 0.3};
  std::vector<char> labels = std::vector<char>(68, ' ');
  TextBuffer response{6, 6, const_cast<char*>("choice")};

  explicit Outest(bool covout) {
    ctx.run = &run;
    ctx.mopts = &mo;
    ctx.mstate = &ms;
    mo.covout = covout ? 1 : 0;
    mo.objective = -12.5;
    run.value_cells = cells.data();
    run.value_cell_count = static_cast<int32_t>(cells.size());
    // The numbers 1 and 2 select price and time, the first two columns of the input file that
    // write() creates.
    run.outest_vars = vars.data();
    run.outest_var_count = 2;
    run.text_model = text(32);
    run.text_type = text(8);
    run.text_depvar = text(12);
    run.text_method = text(8);
    std::memcpy(run.text_method.chars, "ML", 2);
    run.text_name = text(32);
    run.status_text = text(32);
    ms.param_count = 2;
    ms.params = params.data();
    ms.covariance = cov.data();
    ms.std_errors = se.data();
    ms.response_names = &response;
    ms.response_count = 1;
    // Each label takes 34 bytes, a 2-byte length and 32 blank-padded characters, so the second
    // starts at byte 34 and two fill the 68.
    int16_t l1 = 5, l2 = 4;
    std::memcpy(&labels[0], &l1, 2);
    std::memcpy(&labels[2], "price", 5);
    std::memcpy(&labels[34], &l2, 2);
    std::memcpy(&labels[36], "time", 4);
    ms.param_names = labels.data();
  }
};

class EstOutest : public LikTest {
 protected:
  std::string write(bool covout, const std::function<void(Outest&)>& adjust = {}, const StmtRecord* model = nullptr) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before data_open reads it.
    std::ofstream(dir_ / "lib" / "d.csv") << "price,time,choice\n1,2,1\n";
    Outest o(covout);
    // Runs after the records are filled and before the columns are defined, so a change can affect
    // both the definition and the rows.
    if (adjust) adjust(o);
    o.run.data = data_open("LIB", "d", false, kDsOpenRead);
    o.run.outest = data_open("LIB", "est", false, kDsOpenCreate);
    EXPECT_NE(o.run.data, nullptr);
    est_outest_define(&o.ctx);
    EXPECT_EQ(o.ctx.status, 0);
    est_outest_write(&o.ctx, model);
    // The output is closed before its file is read back below.
    EXPECT_EQ(host_ds_close(o.run.outest, 0), 0);
    EXPECT_EQ(host_ds_close(o.run.data, 0), 0);
    data_services().end_step(0);
    return read_all(dir_ / "lib" / "est.csv");
  }
};

TEST_F(EstOutest, ParmsAndCovRows) {
  std::string csv = write(true);
  std::istringstream lines(csv);
  std::string header, parms, cov1, cov2;
  std::getline(lines, header);
  std::getline(lines, parms);
  std::getline(lines, cov1);
  std::getline(lines, cov2);
  EXPECT_EQ(header, "_MODEL_,_TYPE_,_STATUS_,_DEPVAR_,_METHOD_,_NAME_,_LIKLHD_,_STDERR_,price,time") << csv;
  // A PARMS row has an empty _NAME_ and a missing _STDERR_. The fragments start at _TYPE_, so
  // _MODEL_ is not compared here.
  EXPECT_NE(parms.find("PARMS,0 Converged,choice,ML,,-12.5,.,0.5,-1.25"), std::string::npos) << csv;
  EXPECT_NE(cov1.find("COV,0 Converged,choice,ML,price,-12.5,0.2,0.04,0.01"), std::string::npos) << csv;
  // The stored 0.01 appears in both COV rows, as the packed triangle is written out as a full
  // symmetric matrix.
  EXPECT_NE(cov2.find("COV,0 Converged,choice,ML,time,-12.5,0.3,0.01,0.09"), std::string::npos) << csv;
}

// A MODEL label of 40 characters: _MODEL_ holds its first 32.
TEST_F(EstOutest, LongModelLabelKeepsItsFirst32Characters) {
  const std::string label = "first_thirty_two_characters_here_and_mor";
  // The label is stored as a 2-byte length followed by its characters, with no terminator.
  std::vector<char> block(2 + label.size());
  const uint16_t length = static_cast<uint16_t>(label.size());
  std::memcpy(block.data(), &length, 2);
  std::memcpy(block.data() + 2, label.data(), label.size());
  // The label goes in slot 49, so the array needs at least 50 entries.
  std::vector<OptionSlot> slots(50);
  slots[49].given = 2;
  slots[49].elements = block.data();
  StmtRecord model{};
  model.slots = slots.data();
  model.slot_count = 50;
  std::string csv = write(false, {}, &model);
  std::istringstream lines(csv);
  std::string header, parms;
  std::getline(lines, header);
  std::getline(lines, parms);
  EXPECT_EQ(parms.rfind(label.substr(0, 32) + ",PARMS,", 0), 0u) << csv;
}

TEST_F(EstOutest, WithoutCovoutNoStdErrOrCovRows) {
  std::string csv = write(false);
  std::istringstream lines(csv);
  std::string header, parms, more;
  std::getline(lines, header);
  std::getline(lines, parms);
  EXPECT_EQ(header, "_MODEL_,_TYPE_,_STATUS_,_DEPVAR_,_METHOD_,_NAME_,_LIKLHD_,price,time") << csv;
  // Passes at the end of the file and also on a blank last line.
  EXPECT_FALSE(std::getline(lines, more) && !more.empty()) << csv;
}

// A covariance that could not be formed (the bridge's request failed), and
// the entries it left out, are missing in the COV rows.
TEST_F(EstOutest, CovRowsWithoutCovarianceAreMissing) {
  // Only the covariances turn missing; the standard error 0.2 is still written.
  std::string failed = write(true, [](Outest& o) { o.ms.cov_request_failed = 1; });
  EXPECT_NE(failed.find("COV,0 Converged,choice,ML,price,-12.5,0.2,.,.\n"), std::string::npos) << failed;
  EXPECT_NE(failed.find("COV,0 Converged,choice,ML,time,-12.5,0.3,.,.\n"), std::string::npos) << failed;
  // The second parameter is left out, so time's column is missing in the price row and time's own
  // row has no covariance, while 0.04 stays. Each write() builds a new Outest, so the failure flag
  // set above does not carry over.
  std::vector<double> included{1.0, 0.0};
  std::string partial = write(true, [&](Outest& o) { o.ms.cov_included = included.data(); });
  EXPECT_NE(partial.find("COV,0 Converged,choice,ML,price,-12.5,0.2,0.04,.\n"), std::string::npos) << partial;
  EXPECT_NE(partial.find("COV,0 Converged,choice,ML,time,-12.5,0.3,.,.\n"), std::string::npos) << partial;
}

TEST(EstAppendInt, WritesBoundedDigits) {
  char name[8];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, "INC_L", 5);
  EXPECT_EQ(est_append_int(2, name, 5, 8), 6);
  // Only two places are left between position 6 and the limit 8, so 12345 is cut to its leading
  // digits 12 and the returned end is 8.
  EXPECT_EQ(est_append_int(12345, name, 6, 8), 8);
  // The array is full and has no terminator, so the length is given explicitly.
  EXPECT_EQ(std::string(name, 8), "INC_L212");
}

}  // namespace
