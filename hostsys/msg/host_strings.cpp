// Host strings are kept in the step state and freed when the step ends.
#include "msg/host_strings.h"

#include <memory>

#include "env/host_system.h"

HostString* host_string_make(std::string text) {
  auto rec = std::make_unique<HostStringRec>();
  rec->text = std::move(text);
  HostStringRec* p = rec.get();
  host_system().step().strings.emplace(p, std::move(rec));
  return reinterpret_cast<HostString*>(p);
}

const std::string* host_string_text(const HostString* handle) {
  auto& s = host_system().step().strings;
  auto it = s.find(handle);
  if (it == s.end() || it->second->tag != HostStringRec::kTag) return nullptr;
  return &it->second->text;
}
