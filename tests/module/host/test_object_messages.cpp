// rt_send_message and the generic close over classes made by the host's
// class builder: the chain walk, the parent chain, the unhandled status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_messages.h"
#include "obj/class_builder.h"

namespace {

// Sends messages to objects of classes built by ClassBuilder and checks which handler ran and with
// what arguments. Every method and generic slot is the same function, record, which appends its
// arguments to the shared list calls and returns the constant registered with the method. A test
// can therefore tell the chosen method from the return value, and its class from the data pointer.
// The fixture empties the list before each of its tests.
struct Call {
  HostObject* object;
  void* data;
  uint32_t constant;
  int32_t count;
  HostAttr* items;
};
std::vector<Call> calls;

int32_t record(HostObject* o, void* data, uint32_t constant, int32_t count, HostAttr* items) {
  calls.push_back({o, data, constant, count, items});
  return static_cast<int32_t>(constant);
}

struct Classes : ::testing::Test {
  void SetUp() override { calls.clear(); }
  ClassBuilder b;
  // Only the addresses matter: each one marks which class, or the generic slot, supplied the
  // handler.
  int parent_data = 0, child_data = 0, generic_data = 0;
};

TEST_F(Classes, ParentHandlesForTheChildObject) {
  HostClass* parent = b.make_class(nullptr, 4, &record, &generic_data);
  HostClass* child = b.make_class(parent, 4, &record, &generic_data);
  b.add_method(parent, 422, &record, &parent_data, 11);
  b.add_method(child, 147, &record, &child_data, 22);
  HostObject obj{child};
  HostAttr items[2] = {host_attr_int(383, 688), host_attr_cstr(143, "ytb")};

  // The child has no method 422, so the search goes on to the parent, yet the handler still
  // receives the original object and the caller's own item array.
  EXPECT_EQ(rt_send_message(&obj, nullptr, 422, 2, items), 11);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].object, &obj);
  EXPECT_EQ(calls[0].data, &parent_data);
  EXPECT_EQ(calls[0].count, 2);
  EXPECT_EQ(calls[0].items, items);

  // A start class skips the classes below it.
  calls.clear();
  // 147 exists only on the child, so a search that starts at the parent must miss it although the
  // object is a child.
  EXPECT_EQ(rt_send_message(&obj, parent, 147, 0, nullptr), host_status_unhandled);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(rt_send_message(&obj, nullptr, 147, 0, nullptr), 22);
  EXPECT_EQ(calls.at(0).data, &child_data);
}

TEST_F(Classes, UnhandledIdCallsNothing) {
  HostClass* parent = b.make_class(nullptr, 2, &record, &generic_data);
  HostClass* child = b.make_class(parent, 2, &record, &generic_data);
  b.add_method(parent, 298, &record, &parent_data, 1);
  HostObject obj{child};
  EXPECT_EQ(rt_send_message(&obj, nullptr, 299, 0, nullptr), static_cast<int32_t>(0x80008001u));
  // The top bit of 0x80008001 is set, so the status is negative as an int32 and differs from the
  // positive constants used here.
  EXPECT_LT(host_status_unhandled, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Classes, OneBucketTwoIds) {
  HostClass* cls = b.make_class(nullptr, 8, &record, &generic_data);
  // Adding mask + 1 leaves the masked bits unchanged. With a mask of 7, for example, the ids would
  // be 147 and 155, both in bucket 3.
  int32_t other = 147 + (cls->bucket_mask + 1);
  ASSERT_EQ(147 & cls->bucket_mask, other & cls->bucket_mask);
  int data_a = 0, data_b = 0;
  b.add_method(cls, 147, &record, &data_a, 1);
  b.add_method(cls, other, &record, &data_b, 2);
  HostObject obj{cls};
  EXPECT_EQ(rt_send_message(&obj, nullptr, 147, 0, nullptr), 1);
  EXPECT_EQ(rt_send_message(&obj, nullptr, other, 0, nullptr), 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].data, &data_a);
  EXPECT_EQ(calls[1].data, &data_b);
}

TEST_F(Classes, GenericCloseCallsOperationFour) {
  HostClass* cls = b.make_class(nullptr, 1, &record, &generic_data);
  HostObject obj{cls};
  // No method is added: the call goes to the generic handler given to make_class, which gets 4 as
  // its constant and returns it.
  EXPECT_EQ(hostm_generic_close(&obj), 4);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].object, &obj);
  EXPECT_EQ(calls[0].data, &generic_data);
  EXPECT_EQ(calls[0].constant, 4u);
  EXPECT_EQ(calls[0].count, 0);
  EXPECT_EQ(calls[0].items, nullptr);
}

TEST(HostAttrBuilders, FieldsAtTheirOffsets) {
  HostAttr f = host_attr_flag(286, 7);
  int32_t at12;
  // Reads the raw bytes at offset 12, so a moved field fails here even if the builder and the
  // struct still agree with each other.
  std::memcpy(&at12, reinterpret_cast<const char*>(&f) + 12, 4);
  EXPECT_EQ(at12, 7);
  EXPECT_EQ(f.type, hostt_flag);
  HostAttr t = host_attr_cstr(146, "factoid");
  EXPECT_EQ(t.type, hostt_text);
  EXPECT_EQ(t.text_length, 7);
  EXPECT_EQ(std::string(t.text, 7), "factoid");
  HostAttr d = host_attr_double(364, -0.5);
  EXPECT_EQ(d.id, 364);
  EXPECT_EQ(d.value.f64, -0.5);
}

}  // namespace
