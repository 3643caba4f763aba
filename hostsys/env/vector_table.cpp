// Fills the host's vector table from the shared entry list. Each entry gets
// its implementation, or, while the host has none, a trap of its type that
// logs "host entry V/K (name) is not implemented" and ends the step with
// 1012. Slots no entry names (all of vectors 164 and 206) hold untyped traps.
#include <string>
#include <utility>

#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "msg/messages.h"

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
template <int V, int K, typename Fn, typename Get>
void install_entry(HostSystem& hs, Get get) {
  if constexpr (host_entry_unbuilt(V, K))
    install<V, K>(hs, &Trap<V, K, Fn>::fn);
  else
    install<V, K>(hs, get(0));
}

}  // namespace

void host_install_entries(HostSystem& hs) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fill_untyped<kHostVectors[I]>(hs, std::make_index_sequence<kHostVectorSlots>{}), ...);
  }(std::make_index_sequence<kHostVectors.size()>{});
#define HOST_ENTRY(V, K, name, result, params, flags) \
  install_entry<V, K, result params>(hs, [](auto) { return static_cast<result(*) params>(&host_impl::name); });
#include "abi/host_entries.def"
#undef HOST_ENTRY
}
