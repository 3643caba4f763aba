// Host string handles for tests of the object system without the host's
// string service: a handle is the address of a kept std::string.
#pragma once
#include <deque>
#include <set>
#include <string>

#include "obj/object_system.h"

struct FakeStrings {
  std::deque<std::string> store;
  std::set<const void*> live;

  HostString* make(const std::string& s) {
    store.push_back(s);
    live.insert(&store.back());
    return reinterpret_cast<HostString*>(&store.back());
  }
  ObjectSystem::Resolver resolver() {
    return [this](const HostString* h) -> const std::string* {
      return live.count(h) ? reinterpret_cast<const std::string*>(h) : nullptr;
    };
  }
};
