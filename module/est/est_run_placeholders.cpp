// Stand-ins of the estimation services that the per-model run driver calls,
// until they exist: nothing is printed and the results step succeeds. They live in a file of their own so that
// tests can link fakes in their place.
#include "est/est.h"

void est_print_fit_summary(ProcContext*, int32_t) {}

int32_t est_results_and_tests(ProcContext*) { return 0; }

void est_release_problem(ProcContext*, int32_t) {}
