// Routines that a later part of the procedure supplies stand in with a log
// line that names them and the code 1012.
#pragma once
#include <cstdint>

// Logs that ROUTINE is not available yet and returns 1012.
int32_t rt_not_available(const char* routine);
