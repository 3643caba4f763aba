// Typed thunks into the numbered host vectors. Each thunk marks its vector as
// used in HostEnv and calls entry K of vector V with the arguments untouched;
// the list of entries and their types is abi/host_entries.def.
//
// A variadic entry's thunk is a template: every variable argument must be an
// integer, a double or a pointer, and the thunk stores their signature in
// host_vararg_signature (abi/host_varargs.h) for the host to read them by.
#pragma once
#include <cstdint>
#include <type_traits>

#include "abi/host_data.h"
#include "abi/host_env.h"
#include "abi/host_types.h"
#include "abi/host_varargs.h"
#include "host/module_globals.h"
#include "host/msg_id.h"

namespace host_thunk_detail {

template <typename X>
consteval char vararg_code() {
  using T = std::decay_t<X>;
  static_assert(std::is_integral_v<T> || std::is_enum_v<T> || std::is_floating_point_v<T> || std::is_pointer_v<T>,
                "a variable host argument must be an integer, a double or a pointer");
  static_assert(!std::is_floating_point_v<T> || sizeof(T) <= sizeof(double), "long double cannot reach the host");
  if constexpr (std::is_pointer_v<T>) return 'p';
  else if constexpr (std::is_floating_point_v<T>) return 'd';
  else if constexpr (sizeof(T) <= 4) return 'i';
  else return 'l';
}

template <typename... X>
inline constexpr char vararg_signature[] = {vararg_code<X>()..., '\0'};

template <int V, int K>
inline void* entry() {
  static_assert(V >= 0 && V < kHostVectorCount);
  host_env->vector_used[V] = 1;
  return host_env->vector_table[V][K];
}

// An entry whose parameters are (catalogue, number) also takes a HostMsgId
// in their place.
template <typename... A>
inline constexpr bool takes_message = std::is_same_v<void(A...), void(int32_t, int32_t)>;

}  // namespace host_thunk_detail

template <int V, int K, typename Fn>
struct HostThunk;

template <int V, int K, typename R, typename... A>
struct HostThunk<V, K, R(A...)> {
  R operator()(A... args) const {
    auto fn = reinterpret_cast<R (*)(A...)>(host_thunk_detail::entry<V, K>());
    return fn(args...);
  }
  R operator()(HostMsgId id) const
    requires host_thunk_detail::takes_message<A...>
  {
    return (*this)(id.catalogue, id.number);
  }
};

template <int V, int K, typename R, typename... A>
struct HostThunk<V, K, R(A..., ...)> {
  template <typename... X>
  R operator()(A... args, X... rest) const {
    host_vararg_signature = host_thunk_detail::vararg_signature<X...>;
    auto fn = reinterpret_cast<R (*)(A..., ...)>(host_thunk_detail::entry<V, K>());
    return fn(args..., rest...);
  }
  template <typename... X>
  R operator()(HostMsgId id, X... rest) const
    requires host_thunk_detail::takes_message<A...>
  {
    return (*this)(id.catalogue, id.number, rest...);
  }
};

// Each entry becomes a constant function object with its declared type.
#define HOST_ENTRY(V, K, name, result, params, flags) inline constexpr HostThunk<V, K, result params> name{};
#include "abi/host_entries.def"
#undef HOST_ENTRY

// The address of entry K of vector V, for entries that are only wrapped
// (into call descriptors), never called: marks no vector.
inline void* host_entry_address(int v, int k) { return host_env->vector_table[v][k]; }

// The printf-style entries get the compiler's format check: the check
// call sits in a branch that is never evaluated, so arguments run once.
[[gnu::format(printf, 1, 2)]] inline void host_printf_format_check(const char*, ...) {}
#define host_snprintf(dest, capacity, ...) \
  (false ? (host_printf_format_check(__VA_ARGS__), 0) : host_snprintf(dest, capacity, __VA_ARGS__))
#define host_log_printf(...) \
  (false ? host_printf_format_check(__VA_ARGS__) : host_log_printf(__VA_ARGS__))
#define host_print_line(...) \
  (false ? host_printf_format_check(__VA_ARGS__) : host_print_line(__VA_ARGS__))
