// The host's floating-point handler: counts per kind within a step, a fresh
// count for every step, execution that continues after a raise, and one
// NOTE at the step end (in the log and the run record).
#include <cmath>

#include "abi/plat_fp.h"
#include "env/fp_events.h"
#include "host_test_step.h"
#include "num/num_blas.h"

namespace {

using HostFpEvents = HostStepTest;

TEST_F(HostFpEvents, CountsRaisesPerKindAndStep) {
  hs.begin_step(1);
  plat_fp_raise(kPlatFpOverflow);
  plat_fp_raise(kPlatFpOverflow);
  plat_fp_raise(kPlatFpInvalid);
  plat_fp_raise(0x12345678u);
  FpStepCounts c = host_fp_step_counts();
  EXPECT_EQ(c.overflow, 2);
  EXPECT_EQ(c.divide_by_zero, 0);
  EXPECT_EQ(c.invalid, 1);
  EXPECT_EQ(c.other, 1);
  EXPECT_EQ(c.total(), 4);

  hs.begin_step(2);
  EXPECT_EQ(host_fp_step_counts().total(), 0);
  // A module call that overflows inside the bracket reaches the host's
  // handler once and returns its IEEE result.
  const double x[] = {1e200, 1e200};
  EXPECT_TRUE(std::isinf(num_ddot(x, x, 2)));
  c = host_fp_step_counts();
  EXPECT_EQ(c.overflow, 1);
  EXPECT_EQ(c.total(), 1);
}

TEST_F(HostFpEvents, OneNoteAtStepEndWithTheCounts) {
  hs.log().clear();
  const int32_t code = step([&] {
    const double x[] = {1e200, 1e200};
    num_ddot(x, x, 2);
    plat_fp_raise(kPlatFpDivideByZero);
    hs.record_step_end(0);
  });
  EXPECT_EQ(code, 0);
  int notes = 0;
  for (const LogEntry& e : hs.log().entries()) {
    if (e.catalogue == 129 && e.number == 9030) {
      ++notes;
      EXPECT_EQ(e.severity, LogSeverity::Note);
      EXPECT_EQ(e.step, 1);
      EXPECT_NE(e.text.find("2 floating-point exceptions"), std::string::npos) << e.text;
      EXPECT_NE(e.text.find("overflow 1, division by zero 1, invalid operation 0"), std::string::npos) << e.text;
    }
  }
  EXPECT_EQ(notes, 1);
  EXPECT_TRUE(logged("NOTE: [129/9030] 2 floating-point exceptions")) << log;
  // The note comes before the step's closing line.
  EXPECT_LT(log.find("129/9030"), log.find("129/9000")) << log;

  // A step that raises nothing logs no note.
  hs.log().clear();
  step([&] { hs.record_step_end(0); });
  for (const LogEntry& e : hs.log().entries()) EXPECT_FALSE(e.catalogue == 129 && e.number == 9030);
}

}  // namespace
