// proc_copy_var_defs against fake host entries: the listing mark (flag
// 0x400) is on every fetchable listed descriptor while the host copies the
// definitions and off again before the descriptors are let go; with the
// switch off no descriptor is fetched at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "host/host_vectors.h"
#include "host_test_step.h"
#include "proc/proc_copy_var_defs.h"

namespace {

int32_t mark_switch = 0;
int32_t unfetchable = 0;  // a variable number host_var_info refuses
std::map<int32_t, HostVarDesc*> handed_out;  // number -> descriptor filled
std::vector<int32_t> marked_during_copy;     // numbers with 0x400 at copy time
std::vector<int32_t> copied_numbers;
int32_t copied_count = -1;
bool still_marked_at_free = false;
void* real_xoinfo = nullptr;

int32_t fake_xoinfo(HostDataSet* ds, int32_t item, void* value) {
  if (item == kXoMarkListed) {
    *static_cast<int32_t*>(value) = mark_switch;
    return 0;
  }
  if (item == kXoVariables) {
    *static_cast<int32_t*>(value) = 4;
    return 0;
  }
  return reinterpret_cast<int32_t (*)(HostDataSet*, int32_t, void*)>(real_xoinfo)(ds, item, value);
}

int32_t fake_var_info(HostDataSet*, int32_t number, HostVarDesc* desc) {
  if (number == unfetchable) return kStatusNoSuchVariable;
  *desc = HostVarDesc{};
  desc->number = number;
  handed_out[number] = desc;
  return 0;
}

int32_t fake_copy_vars(HostOutDef*, HostDataSet*, const int32_t* numbers, int32_t count, void*) {
  for (auto& [number, desc] : handed_out)
    if (desc->flags & kVarDescListed) marked_during_copy.push_back(number);
  copied_numbers.assign(numbers ? numbers : nullptr, numbers ? numbers + count : nullptr);
  copied_count = count;
  return 7;  // a status the caller must see unchanged
}

// The procedure allocator during the tests: notes whether a descriptor
// was still marked when its block went back.
void* test_allocate(HostAllocator*, int64_t size, int32_t) { return std::calloc(1, static_cast<size_t>(size)); }
void test_free(HostAllocator*, void* block, int64_t, int32_t) {
  for (auto& [number, desc] : handed_out)
    if (desc->flags & kVarDescListed) still_marked_at_free = true;
  handed_out.clear();
  std::free(block);
}
const HostAllocatorOps kTestOps = {&test_allocate, &test_free};
HostAllocator test_allocator = {&kTestOps};

class CopyVarDefs : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    real_xoinfo = hs.entry_slot(212, 50);
    saved_[0] = hs.entry_slot(48, 42);
    saved_[1] = hs.entry_slot(212, 68);
    hs.entry_slot(212, 50) = reinterpret_cast<void*>(&fake_xoinfo);
    hs.entry_slot(48, 42) = reinterpret_cast<void*>(&fake_var_info);
    hs.entry_slot(212, 68) = reinterpret_cast<void*>(&fake_copy_vars);
    saved_allocator_ = host_env->proc_allocator;
    host_env->proc_allocator = &test_allocator;
    handed_out.clear();
    marked_during_copy.clear();
    copied_numbers.clear();
    copied_count = -1;
    still_marked_at_free = false;
  }
  void TearDown() override {
    hs.entry_slot(212, 50) = real_xoinfo;
    hs.entry_slot(48, 42) = saved_[0];
    hs.entry_slot(212, 68) = saved_[1];
    host_env->proc_allocator = saved_allocator_;
  }
  void* saved_[2];
  HostAllocator* saved_allocator_ = nullptr;
  // Handles the fakes never look into.
  HostOutDef* def_ = reinterpret_cast<HostOutDef*>(0x10);
  HostDataSet* source_ = reinterpret_cast<HostDataSet*>(0x20);
};

TEST_F(CopyVarDefs, MarksEveryListedDescriptorDuringTheCopy) {
  mark_switch = 1;
  unfetchable = 0;
  const int32_t numbers[] = {3, -1, 4};
  EXPECT_EQ(proc_copy_var_defs(def_, source_, numbers, 3, nullptr), 7);
  EXPECT_EQ(marked_during_copy, (std::vector<int32_t>{1, 3, 4}));  // the absolute value counts
  EXPECT_EQ(copied_numbers, (std::vector<int32_t>{3, -1, 4}));     // the list goes to the host unchanged
  EXPECT_FALSE(still_marked_at_free);
  EXPECT_TRUE(handed_out.empty()) << "the descriptors' block went back";
}

TEST_F(CopyVarDefs, NullListMeansEveryVariableAndUnfetchableOnesArePassedOver) {
  mark_switch = 5;
  unfetchable = 2;
  EXPECT_EQ(proc_copy_var_defs(def_, source_, nullptr, 4, nullptr), 7);
  EXPECT_EQ(marked_during_copy, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(copied_count, 4);
  EXPECT_FALSE(still_marked_at_free);
}

TEST_F(CopyVarDefs, SwitchOffTouchesNoDescriptor) {
  mark_switch = 0;
  unfetchable = 0;
  const int32_t numbers[] = {1, 2};
  EXPECT_EQ(proc_copy_var_defs(def_, source_, numbers, 2, nullptr), 7);
  EXPECT_TRUE(handed_out.empty());
  EXPECT_TRUE(marked_during_copy.empty());
  EXPECT_EQ(copied_count, 2);
}

}  // namespace
