// Class records, bucket arrays and method chains for the host's classes.
#include "obj/class_builder.h"

// Builds class records and hangs methods on them for a dispatcher that finds a chain by masking
// the message id. The bucket count is rounded up to a power of two, so 5 methods give 8 buckets
// and mask 7. make_class() must come first, as add_method() writes into the class's bucket array.
HostClass* ClassBuilder::make_class(HostClass* parent, int methods, HostHandler generic, void* generic_data) {
  auto rec = std::make_unique<ClassRecord>();
  size_t n = 1;
  while (n < static_cast<size_t>(methods > 0 ? methods : 1)) n *= 2;
  rec->buckets.assign(n, nullptr);
  rec->generic.handler = generic;
  rec->generic.constant = host_generic_close_op;
  rec->cls.parent = parent;
  rec->cls.buckets = rec->buckets.data();
  rec->cls.generic_block = &rec->generic;
  rec->cls.generic_data = generic_data;
  rec->cls.bucket_mask = static_cast<int32_t>(n - 1);
  classes_.push_back(std::move(rec));
  return &classes_.back()->cls;
}

void ClassBuilder::add_method(HostClass* cls, int32_t id, HostHandler handler, void* data, uint32_t constant) {
  auto block = std::make_unique<HostMethodBlock>();
  block->handler = handler;
  block->constant = constant;
  auto m = std::make_unique<HostMethod>();
  m->id = id;
  m->data = data;
  m->block = block.get();
  // A reference to the bucket itself, so the assignment below changes the chain's head. With mask
  // 7, ids 3 and 11 share bucket 3.
  HostMethod*& head = cls->buckets[id & cls->bucket_mask];
  m->next = head;
  head = m.get();
  blocks_.push_back(std::move(block));
  methods_.push_back(std::move(m));
}
