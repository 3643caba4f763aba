// The optimisation technique, the covariance estimator and the iteration
// limit of a model, chosen on the bridge's current option block.
#pragma once
#include <cstdint>

#include "abi/nlo_bridge.h"

struct ModelOptions;
struct NloOptions;
struct NloCovarianceSettings;

// Picks the technique T from the block (refused codes fall back to the
// default, with message 688/40 unless OPTMETHOD= was given), the default by
// K (small_technique, the model type's, below 40 parameters), or
// OPTMETHOD=; writes T into the block and options;
// settles covest (and the bridge's covariance kind, when cov is given and
// COVEST= was not).
void mdl_choose_technique(ModelOptions* mo, NloOptions* block, NloCovarianceSettings* cov, int32_t param_count,
                          int32_t small_technique);

// The iteration limit from MAXITER= (max_iter_option, negative when not
// given), the block and T; written into the block and mo->max_iter.
void mdl_choose_max_iter(ModelOptions* mo, NloOptions* block, int32_t max_iter_option, bool own_block);
