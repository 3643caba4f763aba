// Fills the host's vector table from the shared entry list, checking that
// every implementation has exactly the type the module's thunk declares.
#include <type_traits>

#include "env/host_entries_impl.h"
#include "env/host_system.h"
#include "step/step_end.h"

namespace host_impl {

int32_t host_step_end(int32_t code, int32_t) {
  host_system().record_step_end(code);
  if (code != 0) throw StepEndSignal{code};
  return 0;
}

}  // namespace host_impl

void host_install_entries(HostSystem& hs) {
#define HOST_ENTRY(V, K, name, result, params, flags)                                  \
  static_assert(std::is_same_v<decltype(&host_impl::name), result(*) params>,          \
                "host implementation of " #name " does not have the declared type"); \
  static_assert(K >= 0 && K < kHostVectorSlots);                                       \
  hs.entry_slot(V, K) = reinterpret_cast<void*>(&host_impl::name);
#include "abi/host_entries.def"
#undef HOST_ENTRY
}
