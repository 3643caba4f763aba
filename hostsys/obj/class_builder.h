// Builds host class records in the layout the module walks: a power-of-two
// bucket array of method chains, a parent link and a generic handler block
// on every class. The builder owns every record it makes; they live as long
// as the builder.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "abi/host_objects.h"

class ClassBuilder {
 public:
  // A class with room for about `methods` messages before chains grow; the
  // generic handler is called for the generic operations (4 = close).
  HostClass* make_class(HostClass* parent, int methods, HostHandler generic, void* generic_data);

  // Adds a method for message id; a later method for the same id of the
  // same class is found first.
  void add_method(HostClass* cls, int32_t id, HostHandler handler, void* data, uint32_t constant = 0);

 private:
  struct ClassRecord {
    HostClass cls{};
    std::vector<HostMethod*> buckets;
    HostMethodBlock generic{};
  };
  std::vector<std::unique_ptr<ClassRecord>> classes_;
  std::vector<std::unique_ptr<HostMethod>> methods_;
  std::vector<std::unique_ptr<HostMethodBlock>> blocks_;
};
