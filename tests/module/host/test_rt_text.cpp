// Text and name helpers, run against the host so that the upper-case table,
// the task allocator and the catalogue texts are the real ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/host_types.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "host_test_step.h"

namespace {

// Runs the text helpers under the host step fixture and checks results, returned lengths and the
// bytes just past each result. Buffers are filled with '#' first, so an extra terminator or an
// overrun shows. Most helpers are called directly; the assignment tests run inside a step, because
// they need the task allocator and one of them ends the step with an error. RecordingAllocator is
// placed in host_env for part of a step and passes each request on to the real allocator.
class RtText : public HostStepTest {};

// Stands in front of the task allocator and records what it is asked for.
struct RecordingAllocator {
  // Must stay the first member: self() turns the HostAllocator pointer it is given back into the
  // whole object by a plain cast.
  HostAllocator head;
  HostAllocator* real;
  std::vector<std::pair<int64_t, int32_t>> allocs;
  int64_t frees = 0;

  static RecordingAllocator* self(HostAllocator* a) { return reinterpret_cast<RecordingAllocator*>(a); }
  static void* allocate(HostAllocator* a, int64_t size, int32_t flags) {
    self(a)->allocs.push_back({size, flags});
    // The real allocator is passed as its own first argument, since its functions expect their own
    // object and not the recorder.
    return self(a)->real->ops->allocate(self(a)->real, size, flags);
  }
  static void free(HostAllocator* a, void* block, int64_t size, int32_t flags) {
    ++self(a)->frees;
    self(a)->real->ops->free(self(a)->real, block, size, flags);
  }
};
const HostAllocatorOps kRecordingOps = {&RecordingAllocator::allocate, &RecordingAllocator::free};

TEST_F(RtText, CompareNames) {
  struct Case {
    const char* a;
    int32_t la;
    const char* b;
    int32_t lb;
    int32_t want;
  };
  // The sign gives the order and the size gives the one-based position of the first difference.
  // Case is ignored and the shorter name counts as blank-filled: "A" against "AB" differs at
  // position 2 and gives -2, and a tab sorts below the blank, so "a" against "A\t" gives 2.
  const Case cases[] = {
      {"AB", 2, "ab  ", 4, 0}, {"A", 1, "AB", 2, -2}, {"AC", 2, "AB", 2, 2}, {"AB", 2, "A", 1, 2},
      {"a", 1, "A\t", 2, 2},   {"", 0, "", 0, 0},    {"x", 1, "y", 1, -1},
  };
  for (bool multibyte : {false, true}) {
    hs.set_multibyte_session(multibyte);
    HostTextCalls before = host_text_calls();
    for (const Case& c : cases)
      EXPECT_EQ(rt_compare_names(c.a, c.la, c.b, c.lb, 0), c.want) << c.a << "/" << c.b << " mb " << multibyte;
    char name[] = "abc_1";
    rt_upcase_in_place(name, 5);
    EXPECT_STREQ(name, "ABC_1");
    HostTextCalls after = host_text_calls();
    // A multibyte session makes one host collate call per comparison, while a single-byte session
    // makes none. The counters keep running, hence the differences.
    EXPECT_EQ(after.collate - before.collate, multibyte ? std::size(cases) : 0u);
    EXPECT_EQ(after.upcase - before.upcase, multibyte ? 1 : 0);
  }
  hs.set_multibyte_session(false);
}

TEST_F(RtText, ParseInt) {
  struct Case {
    const char* text;
    int32_t length;
    int32_t signs;
    int32_t state, used, value;
  };
  // State 0 is success, 1 means only blanks or nothing, 2 no digits where they were needed, 3 too
  // large. Length -1 reads to the terminator. Blanks may stand between sign and digits, so "+ 7"
  // uses 3 characters. On overflow the remaining digits are still consumed: eleven nines give used
  // 11 and value 0.
  const Case cases[] = {
      {"  -12x", 6, 1, 0, 5, -12},         {"  -12x", 6, 0, 2, 2, 0},
      {"2147483648", -1, 1, 3, 10, 0},     {"2147483647", -1, 1, 0, 10, 2147483647},
      {"", 0, 1, 1, 0, 0},                 {"+ 7", 3, 1, 0, 3, 7},
      {"  ", 2, 1, 1, 2, 0},               {"-", 1, 1, 2, 1, 0},
      {"99999999999 1", -1, 1, 3, 11, 0},
  };
  for (const Case& c : cases) {
    // Neither marker is an expected result, so both outputs must be written on failure too.
    int32_t used = -9, value = -9;
    EXPECT_EQ(rt_parse_int(c.text, c.length, c.signs, &used, &value), c.state) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(RtText, IntegerTexts) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  ASSERT_EQ(rt_int_to_zero_padded(42, buf, 5), 0);
  // Five characters and no terminator: the sixth byte is still '#'.
  EXPECT_EQ(std::string(buf, 6), "00042#");
  std::memset(buf, '#', sizeof buf);
  // Widths above ten are refused even when the number would fit.
  EXPECT_EQ(rt_int_to_zero_padded(42, buf, 11), 1);
  EXPECT_EQ(rt_int_to_zero_padded(123, buf, 2), 1);
  // The smallest int32 has eleven characters: no width up to ten holds it.
  EXPECT_EQ(rt_int_to_zero_padded(INT32_MIN, buf, 10), 1);
  // Covers the three refusals above: none of them may write to the buffer.
  EXPECT_EQ(std::string(buf, 16), std::string(16, '#'));
  ASSERT_EQ(rt_int_to_zero_padded(-12, buf, 5), 0);
  // The zeros go in front of the sign, giving 00-12 and not -0012.
  EXPECT_EQ(std::string(buf, 5), "00-12");

  std::memset(buf, '#', sizeof buf);
  // This value has no positive int32 counterpart, so simply negating it before taking digits would
  // overflow.
  ASSERT_EQ(rt_int_to_text(INT32_MIN, buf), 11);
  EXPECT_EQ(std::string(buf, 12), "-2147483648#");
  EXPECT_EQ(rt_int_to_text(0, buf), 1);
  EXPECT_EQ(buf[0], '0');
}

TEST_F(RtText, OrdinalSuffix) {
  struct Case {
    int32_t n;
    const char* s;
  };
  // The last two digits decide first: 11, 12, 13 and 111 take "th" although 21 and 101 take "st".
  // Zero and negative numbers take "th" as well.
  for (Case c : {Case{1, "st"}, Case{21, "st"}, Case{101, "st"}, Case{11, "th"}, Case{12, "th"}, Case{13, "th"},
                 Case{111, "th"}, Case{22, "nd"}, Case{3, "rd"}, Case{-1, "th"}, Case{0, "th"}}) {
    char out[2];
    rt_ordinal_suffix(c.n, out);
    EXPECT_EQ(std::string(out, 2), c.s) << c.n;
  }
}

TEST_F(RtText, Unquote) {
  // The '#' sits just past the seven characters passed in. Dropping the outer quotes and halving
  // the inner pair leaves four characters, so the terminator fits inside the original text.
  char q[] = "'it''s'#";
  EXPECT_EQ(rt_unquote(q, 7), 4);
  EXPECT_STREQ(q, "it's");
  EXPECT_EQ(q[7], '#');
  char dq[] = "\"a\"\"\"\"b\"";
  EXPECT_EQ(rt_unquote(dq, 8), 4);
  EXPECT_STREQ(dq, "a\"\"b");
  // A lone quote: an empty text, never a negative length.
  char lone[] = "'#";
  EXPECT_EQ(rt_unquote(lone, 1), 0);
  EXPECT_EQ(lone[0], '\0');
  EXPECT_EQ(lone[1], '#');
}

TEST_F(RtText, ConcatPieces) {
  TextPiece pieces[] = {{"abc", 3}, {"de", 2}};
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(rt_concat_pieces(buf, 5, ',', pieces), 5);
  EXPECT_EQ(std::string(buf, 6), "abc,d#");
  std::memset(buf, '#', sizeof buf);
  // A negative size reserves one byte for a terminator: -6 gives five characters and a zero. A
  // positive size uses all its bytes for text.
  EXPECT_EQ(rt_concat_pieces(buf, -6, ',', pieces), 5);
  EXPECT_EQ(std::string(buf, 7), std::string("abc,d\0#", 7));
  std::memset(buf, '#', sizeof buf);
  // Separator -1 joins the pieces directly. The unused room is filled with blanks, but the return
  // value counts only the five copied characters.
  EXPECT_EQ(rt_concat_pieces(buf, 7, -1, pieces), 5);
  EXPECT_EQ(std::string(buf, 8), "abcde  #");
  // A separator that takes the last byte of room stops the copy.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(rt_concat_pieces(buf, 4, '_', pieces), 4);
  EXPECT_EQ(std::string(buf, 5), "abc_#");
}

TEST_F(RtText, SearchesAndLengths) {
  EXPECT_EQ(rt_mem_find_char("0123456789", 10, '7'), 7);
  EXPECT_EQ(rt_mem_find_char("0123", 4, 'x'), -1);
  EXPECT_EQ(rt_mem_find_char(nullptr, 4, '0'), -1);
  EXPECT_EQ(rt_mem_find_text("SYN,SEM", 7, "SEM", -1), 4);
  // An empty or null search text is found at position 0, whatever length is passed with it.
  EXPECT_EQ(rt_mem_find_text("SYN", 3, "", 0), 0);
  EXPECT_EQ(rt_mem_find_text("SYN", 3, nullptr, 2), 0);
  EXPECT_EQ(rt_mem_find_text("", 0, "S", 1), -1);
  EXPECT_EQ(rt_mem_find_text("SY", 2, "SYN", 3), -1);
  EXPECT_EQ(rt_mem_all_char(' ', "   ", 3), 1);
  EXPECT_EQ(rt_mem_all_char(' ', " x ", 3), 0);
  EXPECT_EQ(rt_mem_all_char(' ', nullptr, 0), 1);
  EXPECT_EQ(rt_str_length("abc"), 3);
  EXPECT_EQ(rt_str_length(nullptr), 0);
  // Exactly sized heap buffers, so the sanitizer sees any read past them.
  for (int len : {0, 1, 7, 8, 9, 16, 33}) {
    for (int text : {0, 1, 5}) {
      if (text > len) continue;
      std::vector<char> b(static_cast<size_t>(len), ' ');
      for (int i = 0; i < text; ++i) b[static_cast<size_t>(i)] = 'x';
      EXPECT_EQ(rt_trimmed_length(len ? b.data() : nullptr, len), len ? text : 0) << len << "/" << text;
    }
  }
}

TEST_F(RtText, MessageText) {
  const char* raw = nullptr;
  int32_t raw_len = 0;
  host_msg_text(688, 2006, &raw, &raw_len);
  // The catalogue text must be longer than the eight bytes offered below, or nothing would be cut.
  ASSERT_GE(raw_len, 20);
  char buf[12];
  std::memset(buf, '#', sizeof buf);
  // With 1 as first argument the terminator takes one of the eight bytes, leaving seven
  // characters. With 0, all eight hold text and none is added.
  EXPECT_EQ(rt_message_text(1, buf, 2006, 8), 7);
  EXPECT_EQ(std::string(buf, 7), std::string(raw, 7));
  EXPECT_EQ(buf[7], '\0');
  EXPECT_EQ(buf[8], '#');
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(rt_message_text(0, buf, 2006, 8), 8);
  EXPECT_EQ(buf[8], '#');
  EXPECT_EQ(rt_message_text(1, buf, 2006, 0), 0);
  // With no room not even a terminator is written, so the first character from the previous call
  // remains.
  EXPECT_EQ(buf[0], std::string(raw, 1)[0]);
}

TEST_F(RtText, TextAssign) {
  RecordingAllocator rec{{&kRecordingOps}, nullptr, {}, 0};
  int32_t code = step([&rec] {
    rec.real = host_env->task_allocator;
    host_env->task_allocator = &rec.head;
    HostAllocator* task = host_env->task_allocator;
    char* old = static_cast<char*>(rt_alloc(task, 4, kHostAllocPlain));
    std::memcpy(old, "wxyz", 4);
    TextBuffer dest{4, 4, old};
    char src_text[] = "abcdefgh";
    // Capacity 8 but length 6: the new block is sized by the length, hence the six bytes expected
    // below.
    TextBuffer longer{8, 6, src_text};
    rt_text_assign(&longer, &dest);
    EXPECT_NE(dest.chars, old);
    EXPECT_EQ(dest.capacity, 6);
    EXPECT_EQ(dest.length, 6);
    EXPECT_EQ(std::string(dest.chars, 6), "abcdef");
    TextBuffer shorter{8, 2, src_text};
    char* block = dest.chars;
    // A text that fits keeps the block and its capacity, and the bytes after the new length are
    // blanked.
    rt_text_assign(&shorter, &dest);
    EXPECT_EQ(dest.chars, block);
    EXPECT_EQ(dest.capacity, 6);
    EXPECT_EQ(dest.length, 2);
    EXPECT_EQ(std::string(dest.chars, 6), "ab    ");
    // Restored before the step ends, so that the host finishes the step with its own allocator in
    // place.
    host_env->task_allocator = rec.real;
    host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(rec.allocs.size(), 2u);
  // Entry 0 is the test's own four-byte request; entry 1 is the one made by the assignment.
  EXPECT_EQ(rec.allocs[1], (std::pair<int64_t, int32_t>{6, kHostAllocZeroed}));
  EXPECT_EQ(rec.frees, 0);                 // the old block is not returned
  EXPECT_EQ(hs.live_counts().blocks, 0);   // the task allocator took both back at step end
}

TEST_F(RtText, TextAssignWithoutMemory) {
  // Makes the first allocation fail. The assignment must ask for 11 bytes because the destination
  // holds only 2, and it then ends the step instead of returning.
  hs.settings().fails.push_back({"alloc", 1});
  int32_t code = step([] {
    char small[2] = {' ', ' '};
    TextBuffer dest{2, 0, small};
    char src[] = "long enough";
    TextBuffer source{11, 11, src};
    rt_text_assign(&source, &dest);
    ADD_FAILURE() << "the step should have ended";
  });
  EXPECT_EQ(code, 1016);
  EXPECT_TRUE(logged("[688/2006]")) << log;
  EXPECT_TRUE(logged("11 bytes")) << log;
}

}  // namespace
