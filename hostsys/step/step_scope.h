// Clean-ups at the end of the current step. Whoever opens something that
// must be closed however the step ends (data sets, utility files, WORK
// members, objects) registers a clean-up here; the runner calls them newest
// first after the step ended by host_step_end, by a normal return or by an
// exception, then frees the step's memory, strings and descriptors.
#pragma once
#include <cstdint>
#include <functional>

// Returns an id for step_remove_cleanup. A clean-up may end the step again
// (host_step_end); the step keeps its first code.
uint64_t step_add_cleanup(std::function<void()> run);

// For a resource closed normally before the step ends. Unknown ids are
// passed over.
void step_remove_cleanup(uint64_t id);
