// Catalogues, message entries and the formatting helpers.
#include <cmath>
#include <cstring>
#include <limits>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "msg/catalogue.h"
#include "msg/host_strings.h"

namespace {

// Messages are looked up by catalogue and number, formatted with arguments checked against the
// entry's signature, and judged by standard error, the log entries or the return value. SetUp adds
// three entries to catalogue 688 that several tests rely on. Output is caught between
// CaptureStderr and GetCapturedStderr and stored in log before logged() is asked about it.
class HostMessages : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    // The third field is the signature: i is a 32-bit integer, l a 64-bit one, d a double, s a
    // string passed as length and pointer, and - means no arguments.
    ASSERT_TRUE(add_catalogue_entries(688, "9990 W isd Model %1: variable %2 has mean %3 (100%%).\n"
                                           "9991 T - Restrict\n"
                                           "9992 E l The step needs %1 cells.\n")
                    .empty());
  }
};

TEST_F(HostMessages, EveryCatalogueParses) {
  // The fixed count makes a catalogue that drops out of the build, or a new one, show up here.
  ASSERT_EQ(compiled_catalogue_sources().size(), 6u);
  for (const CatalogueSource& src : compiled_catalogue_sources()) {
    CatalogueParse p = parse_catalogue(src.catalogue, src.text);
    for (const std::string& e : p.errors) ADD_FAILURE() << e;
  }
  ASSERT_NE(find_message(688, 2006), nullptr);
  ASSERT_NE(find_message(129, 54), nullptr);
  ASSERT_NE(find_message(40, 1), nullptr);
}

TEST_F(HostMessages, ParserRefusesFaultyLines) {
  // Each string is a catalogue of its own. Among the faults are an unknown severity Q, an unknown
  // signature letter q, a %2 where the signature has one argument, and a number or a name used
  // twice.
  const char* bad[] = {"12 N", "x N - t", "12 Q - t", "12 N iq t", "12 N i %2 here", "12 N - a\n12 N - b",
                       "12 two_words", "12 two_words N", "12 Bad N - t", "12 9lives N - t", "12 x N - t",
                       "12 no-dash N - t", "12 dup N - a\n13 dup N - b", "12 dup Q - t"};
  for (const char* text : bad) EXPECT_FALSE(parse_catalogue(1, text).errors.empty()) << text;
  // The good text mixes a comment, a blank line, a CR LF ending, and entries without a name, with
  // a name, and with - for no name.
  CatalogueParse ok = parse_catalogue(1, "# comment\n\n7 E ss %2 then %1 %%\r\n8 step_end_2 W - x\n9 - N - y\n");
  ASSERT_TRUE(ok.errors.empty());
  ASSERT_EQ(ok.entries.size(), 3u);
  // Arguments are placed by number and not by order, so %2 comes out first, and %% becomes a
  // single percent sign.
  EXPECT_EQ(format_message(ok.entries.at(0), {std::string("a"), std::string("b")}), "b then a %");
  EXPECT_EQ(ok.entries[0].name, "");
  EXPECT_EQ(ok.entries[1].name, "step_end_2");
  EXPECT_EQ(ok.entries[1].severity, 'W');
  EXPECT_EQ(ok.entries[1].text, "x");
  EXPECT_EQ(ok.entries[2].name, "");
  EXPECT_EQ(ok.entries[2].severity, 'N');
}

TEST_F(HostMessages, IssueFormatsByTheRecordedSignature) {
  testing::internal::CaptureStderr();
  host_msg_issue(688, 9992, int64_t{5000000000});
  host_msg_issue(688, 9992, int32_t{5});  // a 32-bit integer where the text takes a 64-bit one
  // The string argument is a length and a pointer: 3 with "abcdef" prints abc.
  host_msg_issue(688, 9990, 42, 3, "abcdef", 1.5);
  host_msg_issue(688, 9990, 1.0, 3, "abc", 1.5);  // a double where the text takes an int
  host_msg_issue(688, 12345);
  double missing = std::numeric_limits<double>::quiet_NaN();
  // A length of -1 takes the string up to its terminating zero, and a NaN is printed as a period.
  host_msg_issue(688, 9990, 7, -1, "whole", missing);
  host_msg_issue(688, 9990, 8, 2, "xy", 0.1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged("ERROR: [688/9992] The step needs 5000000000 cells.")) << log;
  // On a mismatch the arguments are not formatted. The error shows the signature that was passed
  // and the raw text with its placeholders.
  EXPECT_TRUE(logged("ERROR: [129/9007] Message 688/9992 was given arguments of signature i, but its text takes "
                     "l: The step needs %1 cells.")) << log;
  EXPECT_TRUE(logged("WARNING: [688/9990] Model 42: variable abc has mean 1.5 (100%).")) << log;
  // In the signature of the arguments the length and the pointer count separately, so the call
  // reads dipd where a correct one reads iipd and matches isd.
  EXPECT_TRUE(logged("ERROR: [129/9007] Message 688/9990 was given arguments of signature dipd, but its text takes "
                     "isd: Model %1: variable %2 has mean %3 (100%%).")) << log;
  EXPECT_TRUE(logged("ERROR: [129/9006] Message 688/12345 is not in the host's catalogues.")) << log;
  EXPECT_TRUE(logged("Model 7: variable whole has mean . (100%).")) << log;
  EXPECT_TRUE(logged("Model 8: variable xy has mean 0.1 (100%).")) << log;
  ASSERT_FALSE(hs.log().entries().empty());
  const LogEntry& last = hs.log().entries().back();
  EXPECT_EQ(last.catalogue, 688);
  EXPECT_EQ(last.number, 9990);
  EXPECT_EQ(last.severity, LogSeverity::Warning);
}

TEST_F(HostMessages, TextCopyPadsAndReturnsLength) {
  // The buffer has one byte more than the width passed, and its # must survive: the copy pads with
  // blanks and writes no terminating zero.
  char buf[17];
  std::memset(buf, '#', sizeof buf);
  // The result 8 is the length of Restrict without the padding.
  EXPECT_EQ(host_msg_text_copy(buf, 16, 688, 9991), 8);
  EXPECT_EQ(std::string(buf, 16), "Restrict        ");
  EXPECT_EQ(buf[16], '#');
  testing::internal::CaptureStderr();
  EXPECT_LT(host_msg_text_copy(buf, 16, 688, 4242), 0);
  testing::internal::GetCapturedStderr();
  hs.settings().fails = {{"host_msg_text_copy", 1}};
  EXPECT_LT(host_msg_text_copy(buf, 16, 688, 9991), 0);

  const char* text = nullptr;
  int32_t len = -1;
  // This returns the stored text unformatted, so the placeholders and the doubled percent sign are
  // still there.
  host_msg_text(688, 9990, &text, &len);
  EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "Model %1: variable %2 has mean %3 (100%%).");
}

TEST_F(HostMessages, NameIndexedSnprintfAndLogPrintf) {
  char field[13] = {};
  host_name_indexed(4, "Restrict", 8, 12, 0, field, 12);
  // Eight characters of the name, two digits of the index 12 and two blanks fill the width of 12.
  EXPECT_EQ(std::string(field, 12), "Restrict12  ");
  char small[6];
  // The full text Test12345 has 9 characters. Five fit before the terminating zero, and the result
  // counts those 5, unlike the C library's snprintf, which would return 9.
  EXPECT_EQ(host_snprintf(small, 6, "Test%i", 12345), 5);
  EXPECT_STREQ(small, "Test1");
  EXPECT_EQ(host_snprintf(small, 6, "%g", 0.5), 3);
  EXPECT_STREQ(small, "0.5");
  testing::internal::CaptureStderr();
  host_log_printf("ERROR: bad %s at %d", "row", 7);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "ERROR: bad row at 7\n");
  // The severity of the entry follows from the ERROR: at the start of the printed text.
  EXPECT_EQ(hs.log().entries().back().severity, LogSeverity::Error);
}

// A floating conversion of a missing value writes its literal, so that a
// formatted missing value always begins with a period; other conversions
// are the C library's.
TEST_F(HostMessages, SnprintfWritesMissingValuesAsLiterals) {
  // The literal replaces the number but keeps the field width: %4g gives three blanks and a
  // period, %-3g a period and two blanks. A precision as in %.3f adds nothing to .Z.
  struct Case {
    double value;
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {missing_value(), "%g", "."},
      {missing_with_code(kMissingCodeA), "%g", ".A"},
      {missing_with_code(kMissingCodeZ), "%.3f", ".Z"},
      {missing_with_code(kMissingCodeUnderscore), "%e", "._"},
      {missing_value(), "[%4g|%-3g]", "[   .|.  ]"},
      {1.0000001, "%g", "1"},
      {-2.0, "%g", "-2"},
      {1e300, "%g", "1e+300"},
  };
  for (const Case& c : cases) {
    char out[32];
    std::string want = c.text;
    // The bar marks the one format with two conversions, which needs the value passed twice.
    if (std::string(c.format).find('|') != std::string::npos) {
      EXPECT_EQ(host_snprintf(out, 32, c.format, c.value, c.value), static_cast<int32_t>(want.size()));
    } else {
      EXPECT_EQ(host_snprintf(out, 32, c.format, c.value), static_cast<int32_t>(want.size())) << c.format;
    }
    EXPECT_EQ(std::string(out), want) << c.format;
  }
  char out[40];
  // The star takes the 3 as its width and the long long takes 64 bits; if either were read
  // wrongly, the arguments after it would shift.
  host_snprintf(out, 40, "%s=%5.2f %lld %*d %%", "x", 3.14159, 1LL << 40, 3, 7);
  EXPECT_STREQ(out, "x= 3.14 1099511627776   7 %");
}

// A failed entry is named with what it served when its status is printed,
// once: the same status printed again is not put on it.
TEST_F(HostMessages, StatusPrintNamesTheFailedEntry) {
  hs.settings().fails = {{"host_utility_open", 1}};
  DsOpenDesc d{};
  // These are fixed-width fields filled with blanks, not strings ending in zero; UTILITY is padded
  // to 8.
  std::memset(d.library, ' ', 8);
  std::memset(d.member, ' ', 32);
  std::memcpy(d.member_type, "UTILITY ", 8);
  d.open_mode = kDsOpenUtility;
  HostFile* f = nullptr;
  const int32_t status = host_utility_open(&f, &d);
  ASSERT_LT(status, 0);
  testing::internal::CaptureStderr();
  // Only the first print may name host_utility_open and the file. The second gets the general
  // message 9024, although the status, 0xFFFFFFE1 or -31, is the same.
  host_status_print(nullptr, status);
  host_status_print(nullptr, status);
  log = testing::internal::GetCapturedStderr();
  hs.settings().fails.clear();
  EXPECT_TRUE(logged("ERROR: [129/9020] The host service host_utility_open failed for a new utility file with "
                     "status 0xFFFFFFE1: the failure was injected with --fail.\n"))
      << log;
  EXPECT_TRUE(logged("ERROR: [129/9024] A host service failed with status 0xFFFFFFE1: the failure was injected with "
                     "--fail.\n"))
      << log;
}

TEST_F(HostMessages, StatusPrintAndHostStrings) {
  testing::internal::CaptureStderr();
  // The first status is one the host knows and has its own text; the second is unknown and must be
  // printed in hexadecimal.
  host_status_print(nullptr, static_cast<int32_t>(0x8001F874u));
  host_status_print(nullptr, static_cast<int32_t>(0x80123456u));
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged("ERROR: [129/9021] The variable does not exist in the data set.")) << log;
  EXPECT_TRUE(logged("ERROR: [129/9024] A host service failed with status 0x80123456: the status is not one of "
                     "the host's own.")) << log;

  HostString* a = host_str_from_text("Estimate", -1);
  // The length 8 cuts the final s, so both handles read Estimate.
  HostString* b = host_str_from_text("Estimates", 8);
  HostString* c = host_str_from_msg(688, 9991);
  HostString* d = host_str_from_msg_fmt(688, 9990, 1, 1, "x", 2.25);
  EXPECT_EQ(*host_string_text(a), "Estimate");
  EXPECT_EQ(*host_string_text(b), "Estimate");
  EXPECT_EQ(*host_string_text(c), "Restrict");
  EXPECT_EQ(*host_string_text(d), "Model 1: variable x has mean 2.25 (100%).");
  // An address that is not a handle gives null, and it does not add to the four live strings
  // counted below.
  int foreign = 0;
  EXPECT_EQ(host_string_text(reinterpret_cast<HostString*>(&foreign)), nullptr);
  EXPECT_EQ(hs.live_counts().strings, 4);
}

}  // namespace
