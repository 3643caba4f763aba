// Stand-in of the OUTPUT writer until it exists. The writer never sets the
// status; like its own failures, the stand-in ends the step (1012).
#include "est/est.h"
#include "host/host_vectors.h"
#include "host/rt_placeholder.h"

void est_output_write(ProcContext*, const StmtRecord*) { host_step_end(rt_not_available("est_output_write"), 0); }
