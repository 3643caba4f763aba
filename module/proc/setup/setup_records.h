// Per-model records of the one-time set-up, as far as the step driver uses
// them: the chain entry of a MODEL statement and the link holding its
// UTILITY lists. Both chains have one element per MODEL statement in
// statement order.
#pragma once
#include <cstdint>

struct ModelChainEntry {
  ModelChainEntry* next;
  int32_t spec_index;  // set to 0 by the driver before each run of the model
};

struct ModelListLink {
  ModelListLink* next;
};

struct VarListCopy;
struct OutputTarget;
