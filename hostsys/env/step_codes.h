// What a step code says: 0 success, 1 to 4 a warning (exit status 1), any
// other value a failure (exit status 2).
#pragma once
#include <cstdint>

constexpr int32_t kWorstWarningCode = 4;

inline bool step_code_warns(int32_t code) { return code >= 1 && code <= kWorstWarningCode; }
inline bool step_code_fails(int32_t code) { return code < 0 || code > kWorstWarningCode; }
