// The driver's half of the prediction file: closed after every walk of a
// BY group, so that no model's predictions outlive its group.
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "proc/proc_main.h"

void proc_prediction_file_close(ProcContext* ctx) {
  RunState* run = ctx->run;
  if (!run || !run->prediction_file) return;
  int32_t rc = host_file_close(run->prediction_file, 1);
  run->prediction_file = nullptr;
  run->predictions_written = 0;
  if (rc < 0) {
    host_status_print(nullptr, rc);
    host_step_end(kStepServiceFailed, 0);
  }
}
