// Stand-ins of the fit summary and the results step while the estimation
// driver is a stand-in that fits nothing: printing a summary or asking the
// optimiser for results of a problem it never held would report a fit that
// did not happen. The real routines are est_fit_summary.cpp and
// est_results.cpp; they replace this file once the driver fits.
#include "est/est.h"

void est_print_fit_summary(ProcContext*, int32_t) {}

int32_t est_results_and_tests(ProcContext*) { return 0; }

// The restricted fits form their matrices with it; it fails, as nothing
// was fitted.
int32_t est_covariance(ProcContext*, double*, int32_t, double*) { return 1; }
