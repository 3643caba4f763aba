// The nested-logit steps of the MODEL statement's interpretation: the
// UTILITY lists ordered by level, the parameter count from the tree, the
// nested-logit work arrays, the parameter names and the map from
// alternatives to level-1 nests. Each leaves a failure in ctx->status.
#pragma once
#include <cstdint>

struct ProcContext;
struct HostAllocator;
struct UtilitySpec;
struct NestTree;
struct NlUtilityOrder;

// Orders the UTILITY lists from head by level into an order taken from
// pool (*out, once taken): 0, or 108 (also after message 688/966). The
// order's first entry comes from response_count or the tree's levels.
int32_t mdl_nl_order_utilities(HostAllocator* pool, const UtilitySpec* head, int32_t response_count,
                               const NestTree* tree, NlUtilityOrder** out);
// The same for the model's UTILITY lists into RunState.nl_utility_order,
// the failure also in ctx->status.
int32_t mdl_nl_utility_order(ProcContext* ctx);

// K of the tree's parameter layout; also sets the tree's max_utility_params.
int32_t mdl_nl_param_count(ProcContext* ctx);

// nl_param_work, nl_alt_work, nl_util_work and nl_params: 0, or the failure code.
int32_t mdl_nl_arrays(ProcContext* ctx);

// The tree's alternative_nest: 0, or the failure code.
int32_t mdl_nl_alternative_nest(ProcContext* ctx);
