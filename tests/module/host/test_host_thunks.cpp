// The thunks generated from abi/host_entries.def, against a host whose every
// slot is a recorder: each thunk marks exactly its vector, reaches entry K of
// vector V, and passes its arguments (doubles and variable ones included)
// unchanged.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host/host_vectors.h"

namespace {

// The vector and entry of the last recorder that ran; -1 means none since the last reset.
int last_v = -1, last_k = -1;

// Yields one function per vector and entry, with that entry's exact signature, so the address in a
// slot identifies the slot.
template <int V, int K, typename Fn>
struct Recorder;
template <int V, int K, typename R, typename... A>
struct Recorder<V, K, R(A...)> {
  static R fn(A...) {
    last_v = V, last_k = K;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
// A signature ending in an ellipsis is a distinct function type and does not match the
// specialization above, so it needs its own.
template <int V, int K, typename R, typename... A>
struct Recorder<V, K, R(A..., ...)> {
  static R fn(A..., ...) {
    last_v = V, last_k = K;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

// The argument types are deduced from the thunk's type, and A{} passes zero or null for each. The
// recorders ignore their arguments.
template <int V, int K, typename R, typename... A>
void call_with_defaults(const HostThunk<V, K, R(A...)>& t) { t(A{}...); }
template <int V, int K, typename R, typename... A>
void call_with_defaults(const HostThunk<V, K, R(A..., ...)>& t) { t(A{}...); }

// The vectors point into the tables and env points at the members, so the object must stay where
// it was built and its tables must not be resized.
struct FakeHost {
  std::vector<std::vector<void*>> tables = std::vector<std::vector<void*>>(kHostVectorCount);
  std::vector<void*> vectors = std::vector<void*>(kHostVectorCount, nullptr);
  std::vector<uint8_t> used = std::vector<uint8_t>(kHostVectorCount, 0);
  uint32_t features = 0;
  HostCpuInfo cpu{};
  HostEnv env{};
  FakeHost() {
    for (int v = 0; v < kHostVectorCount; ++v) {
      // Entry numbers must stay below 512, as the slots are filled without a range check.
      tables[v].assign(512, nullptr);
      vectors[v] = tables[v].data();
    }
    cpu.feature_word = &features;
    env.vector_table = reinterpret_cast<void* const* const*>(vectors.data());
    env.vector_used = used.data();
    env.cpu_info = &cpu;
// params carries its own parentheses, so result and params written side by side form a function
// type such as int32_t(int32_t).
#define HOST_ENTRY(V, K, name, result, params, flags) \
  tables[V][K] = reinterpret_cast<void*>(&Recorder<V, K, result params>::fn);
#include "abi/host_entries.def"
#undef HOST_ENTRY
    // Hands the finished environment to the module, so the thunks called afterwards go through
    // this host.
    mcn_main(&env, nullptr);
  }
  void*& slot(int v, int k) { return tables[v][k]; }
};

TEST(HostThunks, EachMarksItsVectorAndReachesItsEntry) {
  FakeHost h;
  int count = 0;
// The body is repeated for each entry in the list. Marks and recorder state are cleared first, so
// a mark left by the previous thunk can neither hide a missing one nor count as an extra one.
#define HOST_ENTRY(V, K, name, result, params, flags)                                   \
  std::fill(h.used.begin(), h.used.end(), 0);                                           \
  last_v = last_k = -1;                                                                 \
  call_with_defaults(name);                                                             \
  EXPECT_EQ(last_v, V) << #name;                                                        \
  EXPECT_EQ(last_k, K) << #name;                                                        \
  for (int v = 0; v < kHostVectorCount; ++v) EXPECT_EQ(h.used[v], v == V ? 1 : 0) << #name << " vector " << v; \
  ++count;
#include "abi/host_entries.def"
#undef HOST_ENTRY
  // Guards against a list that expands to few entries or none, with which the checks above would
  // pass without testing much.
  EXPECT_GT(count, 30);
}

// Taking an address must return the slot's content and leave all usage marks at 0, unlike a call
// through a thunk.
TEST(HostThunks, EntryAddressMarksNothing) {
  FakeHost h;
  EXPECT_EQ(host_entry_address(40, 277), h.slot(40, 277));
  EXPECT_EQ(host_entry_address(0, 85), h.slot(0, 85));
  for (uint8_t u : h.used) EXPECT_EQ(u, 0);
}

double seen_double;
int32_t seen_args[6];
std::string seen_varargs;

// This and the next functions are put into slots through casts, so the compiler does not check
// them: their signatures must match the entries by hand.
void mem_available(int32_t*, int32_t, double bytes) { seen_double = bytes; }
void macro_set(HostMacroScope*, const char*, int32_t, double value, int32_t kind, int32_t zero) {
  seen_double = value;
  seen_args[0] = kind, seen_args[1] = zero;
}
int32_t module_load(HostModule**, const char*, int32_t a3, int32_t a4, int32_t a5, int32_t a6) {
  seen_args[2] = a3, seen_args[3] = a4, seen_args[4] = a5, seen_args[5] = a6;
  return 0;
}
// Reads the variable arguments as the host does: by the recorded signature.
void msg_issue(int32_t catalogue, int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  seen_varargs = std::to_string(catalogue) + "/" + std::to_string(number) + " " + host_vararg_signature + ":";
  // Each letter decides the type fetched: i an int, d a double, p a string. A letter without a
  // branch here would consume nothing and shift what follows, so issue only these three when the
  // text is checked.
  for (const char* c = host_vararg_signature; *c; ++c) {
    if (*c == 'i') seen_varargs += " " + std::to_string(va_arg(ap, int));
    else if (*c == 'd') seen_varargs += " " + std::to_string(va_arg(ap, double));
    else if (*c == 'p') seen_varargs += std::string(" ") + va_arg(ap, const char*);
  }
  va_end(ap);
}

TEST(HostThunks, DoublesAndVariableArgumentsArriveUnchanged) {
  FakeHost h;
  // The slots are replaced after the module was given the host, so a thunk has to look up its
  // entry when it is called.
  h.slot(0, 378) = reinterpret_cast<void*>(&mem_available);
  h.slot(49, 32) = reinterpret_cast<void*>(&macro_set);
  h.slot(0, 85) = reinterpret_cast<void*>(&module_load);
  h.slot(39, 70) = reinterpret_cast<void*>(&msg_issue);
  int32_t kb = 0;
  host_mem_available(&kb, 0, 1234.5e6);
  EXPECT_EQ(seen_double, 1234.5e6);
  host_macro_set(nullptr, "SYSRANDOM", 9, 0.1234567890123, 0x46, 0);
  // A value with this many digits would change if it passed through a float on the way.
  EXPECT_EQ(seen_double, 0.1234567890123);
  EXPECT_EQ(seen_args[0], 0x46);
  EXPECT_EQ(seen_args[1], 0);
  HostModule* m = nullptr;
  host_module_load(&m, "zyrnlobr", 3, 1, 0, 1);
  EXPECT_EQ(seen_args[2], 3);
  EXPECT_EQ(seen_args[3], 1);
  EXPECT_EQ(seen_args[4], 0);
  EXPECT_EQ(seen_args[5], 1);
  host_msg_issue(688, 17, 42, 3, "abc", 1.5);
  // Two ints, a string and a double give iipd; std::to_string prints the double with six decimals.
  EXPECT_EQ(seen_varargs, "688/17 iipd: 42 3 abc 1.500000");
  int64_t big = int64_t{1} << 40;
  // The 64-bit integer is recorded as l, and the float, promoted to double as a variable argument,
  // as d. msg_issue has no branch for l, so only the signature is compared.
  host_msg_issue(688, 18, big, 2.0f);
  EXPECT_STREQ(host_vararg_signature, "ld");
}

// A message name stands for its catalogue and number: the entry gets the
// same arguments and signature as with the two numbers written out.
TEST(HostThunks, MessageNameArrivesAsItsTwoNumbers) {
  FakeHost h;
  h.slot(39, 70) = reinterpret_cast<void*>(&msg_issue);
  constexpr HostMsgId kNamed{688, 17};
  host_msg_issue(kNamed, 42, 3, "abc", 1.5);
  EXPECT_EQ(seen_varargs, "688/17 iipd: 42 3 abc 1.500000");
  EXPECT_STREQ(host_vararg_signature, "iipd");
  // Without variable arguments the signature must be empty, not left over from the call before;
  // the blank before the colon comes from the fixed text.
  host_msg_issue(HostMsgId{496, 2417});
  EXPECT_EQ(seen_varargs, "496/2417 :");
  EXPECT_STREQ(host_vararg_signature, "");
  // Only the entries that take (catalogue, number) take a name.
  static_assert(std::is_invocable_v<decltype(host_str_from_msg), HostMsgId>);
  // Checked at compile time: a name must not be accepted with an extra argument, nor by an entry
  // whose parameters are not a catalogue and a number.
  static_assert(!std::is_invocable_v<decltype(host_str_from_msg), HostMsgId, int32_t>);
  static_assert(!std::is_invocable_v<decltype(host_ds_close), HostMsgId, int32_t>);
}

}  // namespace
