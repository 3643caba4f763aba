// Stand-in of the simulation draws until they exist: nothing is drawn.
#include "model/mdl_run.h"

int32_t mdl_draws_prepare(ProcContext*) { return 0; }
