// The rows of the built-in model types (core/model_kind.h) and the start
// rules they name.
#pragma once
#include <cstdint>

#include "core/model_kind.h"

struct ProcContext;

// Default starts: coefficients near 0, scales and inclusive values at 1.
inline constexpr double kEstCoefStart = 1e-6;
inline constexpr double kEstScaleStart = 1.0;
// Candidates of a random search, unless the type's row says fewer.
inline constexpr int32_t kEstRandomTries = 1000;

// The row of a model type, the five built-in rows registered at the first
// look-up; a type without a row gets an empty one (no evaluation).
const ModelKind& est_model_type(int32_t type);
// The registered row of type, or NULL: the MODEL statement's look-up,
// which refuses a TYPE= value without a row.
const ModelKind* est_model_kind(int32_t type);

// The start rules the rows name (est_starts.cpp).
int32_t est_start_hev(ProcContext* ctx);
void est_start_cl(ProcContext* ctx);
void est_start_nl(ProcContext* ctx);
// Every parameter at the start its layout gives (ModelState.param_table).
void est_start_table(ProcContext* ctx);
