// The per-model records that the step driver touches: the model's working
// state (its random-number state is carried from statement to statement),
// its switches, its fit statistics and the step's options record. Only the
// fields the driver and the procedure set-up use are here; the model
// set-up fills in the rest.
#pragma once
#include <cstdint>

struct ModelState {
  int32_t rand_state;  // generator state after the model's last draw
};

struct ModelFlags {
  uint8_t output_follows;  // copied from RunState.output_follows
};

struct FitStats {
  double loglik;
};

// One per step, from the procedure allocator, kept for the whole step.
struct ModelOptions {
  uint8_t debug;   // procedure statement switch bit 39
  uint8_t covout;  // procedure statement switch bit 2, cleared without OUTEST=
};
