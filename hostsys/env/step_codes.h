// What a step code says: 0 success, 1 to 4 a warning, any other value a
// failure; and the exit statuses of a run (step/step_runner.h).
#pragma once
#include <cstdint>

constexpr int32_t kWorstWarningCode = 4;

inline bool step_code_warns(int32_t code) { return code >= 1 && code <= kWorstWarningCode; }
inline bool step_code_fails(int32_t code) { return code < 0 || code > kWorstWarningCode; }

// Exit statuses: every step clean; a step ended with a warning code; a step
// failed or logged an ERROR, or the script could not be run. An interrupted
// run ends by its signal, which a shell reports as 128 + the signal number;
// its step ends with that code too.
constexpr int kExitClean = 0;
constexpr int kExitWarned = 1;
constexpr int kExitFailed = 2;
constexpr int32_t kSignalCodeBase = 128;
