// The value lists of messages: whole values only, a list too long for the
// text ended by one cut mark, never a value cut to another one.
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "model/mdl_value_text.h"

namespace {

std::string text_of(const MdlValueText& t) { return std::string(t.text, static_cast<size_t>(t.length)); }

TEST(ValueText, NamesTheMissingValuesByGroup) {
  const int32_t declared[] = {1, 2, 3, 4};
  const int32_t found[] = {2, 4, 7};
  MdlValueText t;
  mdl_value_text_missing(t, "not in the data:", declared, 4, found, 3);
  mdl_value_text_missing(t, "not given:", found, 3, declared, 4);
  mdl_value_text_missing(t, "nothing:", found, 0, declared, 4);
  EXPECT_EQ(text_of(t), "not in the data: 1 3; not given: 7");
  EXPECT_FALSE(t.cut);
}

// Values 1000 to 1199 fill the text about twice: it keeps a run of whole
// values from the first, in order, then the mark, within its capacity.
TEST(ValueText, CutsBetweenValuesWithOneMark) {
  std::vector<int32_t> values(200);
  std::iota(values.begin(), values.end(), 1000);
  MdlValueText t;
  mdl_value_text_missing(t, "absent:", values.data(), 200, nullptr, 0);
  mdl_value_text_item(t, " later", 6);
  ASSERT_TRUE(t.cut);
  ASSERT_LE(t.length, MdlValueText::kCapacity);
  const std::string text = text_of(t);
  ASSERT_EQ(text.rfind(" ..."), text.size() - 4) << text;
  std::istringstream words(text.substr(0, text.size() - 4));
  std::string label;
  words >> label;
  EXPECT_EQ(label, "absent:");
  int32_t expected = 1000, v = 0;
  while (words >> v) EXPECT_EQ(v, expected++);
  EXPECT_GT(expected, 1050);
  EXPECT_LT(expected, 1200);
  EXPECT_EQ(text.find("..."), text.size() - 3);  // one mark, nothing after it
}

}  // namespace
