// Stand-in of the estimation driver until it exists: every fit succeeds
// without estimating anything. It lives in a file of its own so that tests
// can link a fake in its place.
#include "est/est.h"

int32_t est_ml_estimate(ProcContext*) { return 0; }
