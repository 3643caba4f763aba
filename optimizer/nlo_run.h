// The minimisation run behind bridge_run.
#pragma once
#include <cstdint>

#include "nlo_engine.h"

// Minimises from the start vector; returns the run status.
int32_t nlo_run(NloEngine& e);
