// The toy type's kind row, registered when the program loads.
#include "core/model_kind.h"
#include "est/est_model_types.h"
#include "model/mdl_technique.h"
#include "msg_names.h"
#include "toy_type.h"

namespace {

constexpr int32_t kOptNewtonRaphson = 3;

const ModelKind kToy{.type = kToyModelType,
                     .group = "AlternativeConstants",
                     .title = msg::toy_title_estimates,
                     .failure = msg::toy_not_estimated,
                     .opt_method = kOptNewtonRaphson,
                     .technique = TECH_NEWRAP,
                     .fd_hessian = 1,
                     .dimensions = toy_dimensions,
                     .layout = toy_layout,
                     .evaluate = toy_evaluate,
                     .loglik = toy_loglik,
                     .defaults = est_start_table,
                     .fd_kind = NLO_FD_FORWARD,
                     .random_tries = kEstRandomTries};

// At load; the built-in rows come first, at the first look-up.
[[maybe_unused]] const bool registered = est_model_kind(1) != nullptr && model_kind_register(&kToy) == 0;

}  // namespace
