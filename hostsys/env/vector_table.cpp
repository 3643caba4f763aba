// Fills the host's vector table from the shared entry list. Each entry gets
// its implementation behind a guard, or, while the host has none, a trap of
// its type that logs "host entry V/K (name) is not implemented" and ends the
// step with 1012. Slots no entry names (all of vectors 164 and 206) hold
// untyped traps.
//
// The guard is where every call from the module enters the host: it acts on
// a recorded interrupt first, and for an entry that can fail it keeps what a
// negative status was about, so that the status line can name the entry and
// its data set or file. Variadic entries cannot be forwarded; they call the
// interrupt check themselves.
#include <string>
#include <type_traits>
#include <utility>

#include "env/entry_failure.h"
#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "msg/messages.h"
#include "step/interrupt.h"

namespace {

// Entries the host does not build yet (none at present).
constexpr bool host_entry_unbuilt(int, int) { return false; }

const char* entry_name(int v, int k) {
#define HOST_ENTRY(V, K, name, result, params, flags) \
  if (v == V && k == K) return #name;
#include "abi/host_entries.def"
#undef HOST_ENTRY
  return "unlisted";
}

[[noreturn]] void trap(int v, int k) { host_misuse(9005, {int32_t{v}, int32_t{k}, std::string(entry_name(v, k))}); }

template <int V, int K, typename Fn>
struct Trap;
template <int V, int K, typename R, typename... A>
struct Trap<V, K, R(A...)> {
  static R fn(A...) { trap(V, K); }
};
template <int V, int K, typename R, typename... A>
struct Trap<V, K, R(A..., ...)> {
  static R fn(A..., ...) { trap(V, K); }
};

template <typename T>
std::string arg_subject(T a) {
  if constexpr (std::is_same_v<T, const DsOpenDesc*>)
    return entry_open_subject(a);
  else if constexpr (std::is_same_v<T, SortRequest*>)
    return entry_sort_subject(a);
  else if constexpr (std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>)
    return entry_handle_subject(a);
  else
    return std::string();
}

// The first argument that names a data set or file.
template <typename... A>
std::string failure_subject(A... a) {
  std::string s;
  ((s.empty() ? void(s = arg_subject(a)) : void()), ...);
  return s;
}

template <int V, int K, auto Impl, bool CanFail, typename Fn>
struct Guard;
template <int V, int K, auto Impl, bool CanFail, typename R, typename... A>
struct Guard<V, K, Impl, CanFail, R(A...)> {
  static R fn(A... a) {
    host_interrupt_check();
    if constexpr (CanFail && std::is_same_v<R, int32_t>) {
      const R r = Impl(a...);
      if (r < 0) note_entry_failure(entry_name(V, K), r, failure_subject(a...));
      return r;
    } else {
      return Impl(a...);
    }
  }
};
template <int V, int K, auto Impl, bool CanFail, typename R, typename... A>
struct Guard<V, K, Impl, CanFail, R(A..., ...)> {
  static constexpr auto fn = Impl;
};

template <int V, int K, typename Fn>
void install(HostSystem& hs, Fn* impl) {
  static_assert(K >= 0 && K < kHostVectorSlots);
  hs.entry_slot(V, K) = reinterpret_cast<void*>(impl);
}

template <int V, size_t... K>
void fill_untyped(HostSystem& hs, std::index_sequence<K...>) {
  ((hs.entry_slot(V, static_cast<int>(K)) = reinterpret_cast<void*>(&Trap<V, static_cast<int>(K), void()>::fn)), ...);
}

// The implementation is named only inside get, which an unbuilt entry
// never instantiates, so it needs no definition.
template <int V, int K, typename Fn, bool CanFail, typename Get>
void install_entry(HostSystem& hs, Get) {
  if constexpr (host_entry_unbuilt(V, K)) {
    install<V, K>(hs, &Trap<V, K, Fn>::fn);
  } else {
    constexpr Fn* impl = Get{}(0);
    install<V, K>(hs, Guard<V, K, impl, CanFail, Fn>::fn);
  }
}

}  // namespace

void host_install_entries(HostSystem& hs) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fill_untyped<kHostVectors[I]>(hs, std::make_index_sequence<kHostVectorSlots>{}), ...);
  }(std::make_index_sequence<kHostVectors.size()>{});
#define HOST_ENTRY(V, K, name, result, params, flags) \
  install_entry<V, K, result params, ((flags) & HOST_CAN_FAIL) != 0>(                     \
      hs, [](auto) { return static_cast<result(*) params>(&host_impl::name); });
#include "abi/host_entries.def"
#undef HOST_ENTRY
}
