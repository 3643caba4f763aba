// Request 7: the final tables, each only when its slot is named.
#pragma once
#include <cstdint>
#include <string>

#include "nlo_engine.h"

int32_t nlo_request_print_results(NloEngine& e);
// The label of parameter i: the handed name, else "X<i+1>".
std::string nlo_param_label(const NloEngine& e, int i);
// The Kind text of an active constraint (NloActiveKind).
const char* nlo_active_kind_text(int32_t kind);
