// The grammar descriptor the module builds for the host parser: its bytes
// at their offsets, the table addresses, and the step end when the task
// allocator has no memory for it.
#include <cstring>

#include "host/host_vectors.h"
#include "host_test_step.h"
#include "mem/memory_book.h"
#include "proc/grammar_descriptor.h"
#include "table_check.h"

namespace {

using GrammarDescriptorTest = HostStepTest;

int16_t word_at(const uint8_t* b, size_t at) {
  int16_t v;
  std::memcpy(&v, b + at, sizeof v);
  return v;
}

const void* pointer_at(const uint8_t* b, size_t at) {
  const void* v;
  std::memcpy(&v, b + at, sizeof v);
  return v;
}

TEST_F(GrammarDescriptorTest, ConstantsAndTablesAtTheirOffsetsAndZeroElsewhere) {
  int32_t code = step([] {
    GrammarDescriptor* d = proc_grammar_descriptor();
    ASSERT_NE(d, nullptr);
    // 328 bytes of the task allocator, left there for the step.
    const auto* task = reinterpret_cast<const TrackedAllocator*>(host_env->task_allocator);
    ASSERT_TRUE(task->blocks.count(d));
    EXPECT_EQ(task->blocks.at(d), 328);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(d);
    bool covered[328] = {};
    auto word = [&](size_t at, int16_t want) {
      EXPECT_EQ(word_at(b, at), want) << "offset 0x" << std::hex << at;
      covered[at] = covered[at + 1] = true;
    };
    word(0x00, 1);
    word(0x02, static_cast<int16_t>(gram_token_count + 1));
    word(0x04, gram_token_count);
    word(0x06, gram_predict_length);
    word(0x80, 127);
    word(0x82, 63);
    word(0x84, gram_completion_pool_length);
    word(0xC0, 19);
    const void* tables[15] = {gram_rhs_pool,      gram_rhs_offset,          gram_lhs,
                              gram_predict,       gram_predict_base,        gram_action_code,
                              gram_action_args_offset, gram_action_args,    gram_token_names,
                              gram_token_name_offset,  gram_token_number,   gram_delete_cost,
                              gram_insert_cost,   gram_completion_offset,   gram_completion_pool};
    for (size_t i = 0; i < 15; ++i) {
      size_t at = 0x08 + 8 * i;
      EXPECT_EQ(pointer_at(b, at), tables[i]) << "table " << i;
      for (size_t j = 0; j < 8; ++j) covered[at + j] = true;
    }
    // The host fields at 0x88, 0x90 and 0xf8 are zero until the parser
    // driver fills them, like every byte without a constant.
    for (size_t i = 0; i < sizeof covered; ++i) {
      if (!covered[i]) {
        EXPECT_EQ(b[i], 0) << "byte 0x" << std::hex << i;
      }
    }
    // Every call makes a block of its own.
    EXPECT_NE(proc_grammar_descriptor(), d);
    EXPECT_EQ(check_grammar_tables(d, linked_grammar_table_sizes()).findings, "");
    host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0) << log;
}

TEST_F(GrammarDescriptorTest, NoMemoryEndsTheStepWith1016) {
  hs.settings().fails = {{"alloc", 1}};
  bool returned = false;
  int32_t code = step([&] {
    proc_grammar_descriptor();
    returned = true;
  });
  EXPECT_EQ(code, 1016) << log;
  EXPECT_FALSE(returned);
}

}  // namespace
