// The signature of the variable arguments of the last variadic host call:
// one letter per argument, 'i' a 32-bit (or narrower) integer, 'l' a 64-bit
// integer, 'd' a double, 'p' a pointer. The module's thunk stores it just
// before the call; the host reads the arguments by it and by nothing else.
#pragma once

inline thread_local const char* host_vararg_signature = nullptr;
