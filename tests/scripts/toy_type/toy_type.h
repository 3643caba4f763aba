// A model type that only the tests register: every alternative but the
// last has a constant of its own, the last is the reference (utility 0),
// and nothing else enters the utility, so the estimates are
// ln(share_j / share_J) of the chosen shares. It shows what a new type
// needs: one kind row, one layout, one likelihood.
#pragma once
#include <cstdint>

#include "core/param_table.h"

struct ProcContext;

// The TYPE= value of the test grammar's "ASC".
inline constexpr int32_t kToyModelType = 6;

int32_t toy_layout(const LayoutSource* source, ParamTable* table);
int32_t toy_dimensions(ProcContext* ctx);
int32_t toy_evaluate(ProcContext* ctx, uint32_t mask);
double toy_loglik(ProcContext* ctx);
