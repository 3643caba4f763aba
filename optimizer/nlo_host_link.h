// The optimisation module's only way to the host: the module handle that
// host_module_load wrote into the bridge, which carries the host vector
// table. Nothing of the host system is linked.
#pragma once
#include <string>

#include "abi/nlo_bridge.h"

// Writes one literal line to the host's log; nothing without a host link.
void nlo_host_log_line(const NloBridge* b, const std::string& line);

// Issues message `number` of host catalogue `catalogue` with one counted
// text argument; nothing without a host link.
void nlo_host_message(const NloBridge* b, int32_t catalogue, int32_t number, const std::string& text);

struct HostString;
struct HostObject;
struct HostAttr;

// A host string of text, made by the host's string vector; NULL without a host.
HostString* nlo_host_string(const NloBridge* b, const std::string& text);
// Sends message id to a host object through its class chain; the host's
// status (0x80008001 when no class handles it).
int32_t nlo_host_send(HostObject* object, int32_t id, int32_t count, HostAttr* items);
