// The one-time model set-up of a step.
#pragma once
#include <cstdint>

struct ProcContext;

// 0 on success, else the code it also leaves in ctx->status.
int32_t proc_setup_models(ProcContext* ctx);
