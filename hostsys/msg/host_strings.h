// Host strings: step-owned tagged records behind the opaque HostString
// handles that the module passes into object messages.
#pragma once
#include <string>

#include "abi/host_types.h"

HostString* host_string_make(std::string text);

// The text of a live handle of this step; NULL for a foreign or stale one.
const std::string* host_string_text(const HostString* handle);
