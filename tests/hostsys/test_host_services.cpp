// Text, clock, settings, macro, module and task services, and the trap of
// an entry the host does not build.
#include <cstring>
#include <stdexcept>
#include "env/module_registry.h"
#include "host/host_task.h"
#include "host/host_vectors.h"
#include "host_test_step.h"

namespace {

// Calls the host's service entries directly and compares their results, with HostStepTest
// supplying hs, step, logged and log. Changes made through hs.settings() steer what the services
// return, and host_env exposes the environment they work on. Calls that need a step, or are
// expected to end one, go through step(), whose status is checked as 0 or 1012. After a failing
// step the text in log is searched for the message.
class HostServices : public HostStepTest {};

TEST_F(HostServices, TextToInt) {
  struct Case {
    const char* text;
    int32_t rc, value;
  };
  // Status 1 goes with value 0: 2147483647 is the largest int32_t and passes, one more is refused,
  // and so are a sign, empty text and a trailing letter. Leading zeros are accepted.
  const Case cases[] = {{"10", 0, 10},          {"2147483647", 0, 2147483647}, {"2147483648", 1, 0},
                        {"-1", 1, 0},           {"", 1, 0},                    {"1a", 1, 0},
                        {"00007", 0, 7},        {"99999999999", 1, 0}};
  for (const Case& c : cases) {
    // No case expects -99, so a refused text is also shown to store 0 and not to leave the output
    // alone.
    int32_t v = -99;
    EXPECT_EQ(host_text_to_int(c.text, static_cast<int32_t>(std::strlen(c.text)), 0, nullptr, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST_F(HostServices, CollateUpcaseAndCompare) {
  struct Case {
    const char* a;
    const char* b;
    int32_t r;
  };
  // The size of the result is the 1-based position of the first difference and its sign tells the
  // order, with the shorter text blank padded. "A" against "AB" compares a blank with B at
  // position 2, giving -2; "A\t" against "A" also gives -2, since a tab sorts below a blank.
  const Case cases[] = {{"AB", "ab  ", 0}, {"A", "AB", -2}, {"AC", "AB", 2},
                        {"ab  ", "AB", 0}, {"AB", "A", 2},  {"A\t", "A", -2}};
  for (const Case& c : cases)
    EXPECT_EQ(host_collate_compare(c.a, static_cast<int32_t>(std::strlen(c.a)), c.b,
                                   static_cast<int32_t>(std::strlen(c.b)), 0),
              c.r)
        << c.a << "/" << c.b;
  char t[] = "sysrandom_\xc3\xa9x";
  // The length leaves out the closing NUL. The two bytes above 0x7F must come through unchanged
  // while the x after them is still raised.
  host_text_upcase(t, static_cast<int32_t>(sizeof t - 1));
  EXPECT_STREQ(t, "SYSRANDOM_\xc3\xa9X");
  EXPECT_EQ(host_env->upcase_table['q'], 'Q');
  EXPECT_EQ(host_env->upcase_table[0xE9], 0xE9);
  EXPECT_EQ(host_env->encoding->multibyte, nullptr);
  EXPECT_EQ(host_mem_compare("INTERCEP", "INTERCEP", 8), 0);
  EXPECT_NE(host_mem_compare("INTERCEX", "INTERCEP", 8), 0);
}

TEST_F(HostServices, ClockOptionsMemoryAndMacros) {
  hs.settings().clock_ms = 5.25;
  EXPECT_EQ(host_time_ms(), 5.25);
  hs.settings().clock_ms.reset();
  EXPECT_GT(host_time_ms(), 1.7e12);
  hs.settings().options["DEBUG"] = "syn";
  int32_t len = -1;
  const char* v = host_option_text("debug", &len);
  ASSERT_NE(v, nullptr);
  // The text is built from the returned length, so the check does not depend on a closing NUL.
  EXPECT_EQ(std::string(v, static_cast<size_t>(len)), "syn");
  EXPECT_EQ(host_option_text("NOSUCH", &len), nullptr);
  hs.settings().mem_kb = 1000;
  int32_t kb = 0;
  host_mem_available(&kb, 0, 1e9);
  EXPECT_EQ(kb, 1000);

  EXPECT_EQ(step([] {
              HostMacroScope* scope = host_macro_scope(host_current_task_handle());
              // The name is passed with its length, 9, and is found below under its upper-case
              // spelling. 0.625 is exact in binary, so plain equality is enough.
              host_macro_set(scope, "sysranend", 9, 0.625, 0x46, 0);
              host_step_end(0, 0);
            }),
            0);
  ASSERT_FALSE(hs.step_records().empty());
  EXPECT_EQ(hs.step_records().back().macros.at("SYSRANEND"), 0.625);
  EXPECT_EQ(hs.macros().at("SYSRANEND"), 0.625);
}

TEST_F(HostServices, ModuleLoading) {
  // A non-null start value shows that a failed load clears the handle.
  HostModule* m = reinterpret_cast<HostModule*>(&hs);
  EXPECT_NE(host_module_load(&m, "nosuch", 3, 1, 0, 1), 0);
  EXPECT_EQ(m, nullptr);
  host_register_module_fn("zyrqrv", &mcn_main);
  EXPECT_NE(host_module_load(&m, "ZYRQRV", 3, 1, 0, 1), 0);  // names are exact
  // The count starts here: the two loads above do not use it up, so the next call fails and the
  // one after it succeeds.
  hs.settings().fails = {{"host_module_load", 1}};
  EXPECT_NE(host_module_load(&m, "zyrqrv", 3, 1, 0, 1), 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(host_module_load(&m, "zyrqrv", 3, 1, 0, 1), 0);  // only the first call fails
  EXPECT_NE(m, nullptr);
  void* entry = nullptr;
  EXPECT_NE(host_module_entry(nullptr, &entry), 0);
}

TEST_F(HostServices, TaskRecordsAndCurrentTaskRules) {
  HostTask* simple = host_current_task();
  EXPECT_EQ(simple, host_env->task_holder);
  EXPECT_EQ(host_current_task_full(), simple);
  EXPECT_EQ(simple->first_word, 1u);
  EXPECT_EQ(host_env->task_slot, nullptr);
  EXPECT_EQ(host_env->threaded, 0u);
  void** slot = host_task_proc_slot(simple);
  // Both sides are compared as char pointers so that 0xA0 counts bytes.
  EXPECT_EQ(reinterpret_cast<char*>(slot), reinterpret_cast<char*>(simple->link->proc_link) + 0xA0);
  EXPECT_EQ(*slot, nullptr);

  HostListSettings* ls = host_list_settings(nullptr, nullptr);
  for (uint8_t b : ls->bytes) EXPECT_EQ(b, 0);
  HostListSettings* filled = nullptr;
  EXPECT_EQ(host_list_settings(host_current_task_handle(), &filled), ls);
  EXPECT_EQ(filled, ls);
  host_proc_attach(host_current_task_handle());
  host_proc_start_hook(0, -2);
  EXPECT_EQ(host_task_info_a(0), 0u);
  EXPECT_EQ(host_task_info_b(0), 0u);
  EXPECT_EQ(host_task_info_c(0), 0u);
  EXPECT_EQ(hs.step().attach_calls, 1);
  EXPECT_EQ(hs.step().start_hook_args[1], -2);

  // A host that sets the task slot: the full rule follows the word it
  // points to, the simple rule keeps the holder.
  HostTask other{};
  // There are two levels: task_slot points to word, and word holds the task's address. With the
  // value 1 in word, the full rule falls back to the holder.
  uintptr_t word = reinterpret_cast<uintptr_t>(&other);
  host_env->task_slot = &word;
  EXPECT_EQ(host_current_task_full(), &other);
  EXPECT_EQ(host_current_task(), simple);
  word = 1;
  EXPECT_EQ(host_current_task_full(), simple);
  // word is a local variable, so the slot must not keep its address after this test, nor during
  // the step below.
  host_env->task_slot = nullptr;

  int foreign = 0;
  EXPECT_EQ(step([&] { host_proc_attach(&foreign); }), 1012);
  EXPECT_TRUE(logged("[129/9016] The host service host_proc_attach was given the task handle")) << log;
}

TEST_F(HostServices, UnbuiltEntryTraps) {
  // The address is fetched and called inside the step, so the trap ends that step with 1012 and
  // the test can go on to read the log.
  EXPECT_EQ(step([] { reinterpret_cast<void (*)()>(host_entry_address(164, 3))(); }), 1012);
  EXPECT_TRUE(logged("host entry 164/3 (unlisted) is not implemented.")) << log;
}

}  // namespace
