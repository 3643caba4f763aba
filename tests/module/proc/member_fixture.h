// Fixture for the procedure's conversions of its input inside a host step
// (CLASS expansion, the wide-to-long conversion): a library LIB and a WORK
// library in a fresh directory, blocks that live as long as the test, name
// lists filled from strings, members opened by name and a data set read
// back as names and cell texts.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host_test_step.h"

struct HostDataSet;
struct NameList;
struct OptionSlot;

class MemberTest : public HostStepTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A zero-filled block that lives until the test ends.
  void* block(size_t bytes);
  // LIST holds NAMES (blank padded to the statement name width).
  void fill_names(NameList& list, const std::vector<std::string>& names);
  // Member MEMBER of library LIB (e.g. "LIB"), opened with MODE.
  static HostDataSet* open_member(const char* lib, const std::string& member, uint32_t mode);
  // The variable names and the cells ("." and ".A".. for missing values;
  // character cells without trailing blanks) of data set DS; false when the
  // host does not know it.
  static bool read_back(HostDataSet* ds, std::vector<std::string>& names, std::vector<std::string>* labels,
                        std::vector<std::vector<std::string>>& rows);

  // Inside a step: starts the procedure with a statement record of eight
  // slots, opens LIB.MEMBER as its DATA= data set (slot 6) and current
  // input, and groups it by the variable BY when one is named (slot 0
  // given). NULL when the member cannot be opened or grouped.
  HostDataSet* begin_procedure(const std::string& member, const std::string& by, OptionSlot** slots);

  std::string dir_;

 private:
  std::deque<std::vector<char>> blocks_;
};
