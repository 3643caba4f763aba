// Stand-ins of the fit measures, the response and goodness-of-fit tables
// and the hypothesis tests until they exist: they compute and print
// nothing, so a fit reports its estimates without them.
#include "est/est.h"

void est_fit_measures(ProcContext*) {}

void est_print_response_profile(ProcContext*) {}

void est_print_goodness_of_fit(ProcContext*) {}

void est_dependency_note(ProcContext*) {}

void est_compute_tests(ProcContext*) {}

void est_print_test_results(ProcContext*) {}
