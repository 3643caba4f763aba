// Typed thunks into the numbered host vectors. Each thunk marks its vector as
// used in HostEnv and calls entry K of vector V with the arguments untouched;
// the list of entries and their types is abi/host_entries.def.
#pragma once
#include <cstdint>

#include "abi/host_env.h"
#include "host/module_globals.h"

template <int V, int K, typename Fn>
struct HostThunk;

template <int V, int K, typename R, typename... A>
struct HostThunk<V, K, R(A...)> {
  static R call(A... args) {
    static_assert(V >= 0 && V < kHostVectorCount);
    host_env->vector_used[V] = 1;
    auto fn = reinterpret_cast<R (*)(A...)>(host_env->vector_table[V][K]);
    return fn(args...);
  }
};

// Each entry becomes a constant function pointer with its declared type.
#define HOST_ENTRY(V, K, name, result, params, flags) \
  inline constexpr auto name = &HostThunk<V, K, result params>::call;
#include "abi/host_entries.def"
#undef HOST_ENTRY
