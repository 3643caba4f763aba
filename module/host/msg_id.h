// A message of the host's catalogues as the module names it: the
// generated msg_names.h holds one per named catalogue line (msg::name), so a
// call names its message and a wrong name does not compile.
#pragma once
#include <cstdint>

struct HostMsgId {
  int32_t catalogue;
  int32_t number;
};
