// bridge_request's codes after a run: the Hessian, the covariance projected
// on the active set, and the active rows and bounds.
#pragma once
#include <cstdint>

#include "nlo_engine.h"

int32_t nlo_request_hessian(NloEngine& e);
int32_t nlo_request_covariance(NloEngine& e);
int32_t nlo_request_active_rows(NloEngine& e);
int32_t nlo_request_active_bounds(NloEngine& e);
