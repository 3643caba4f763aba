// Catalogue texts that the step writes as plain lines rather than issuing
// as messages: an error line of the log ("ERROR: " and the text) or a line
// of the listing. The texts live in the catalogues like every other.
#pragma once
#include <cstdint>

#include "host/host_vectors.h"
#include "host/msg_id.h"

inline constexpr int32_t kRtLogTextCapacity = 512;

// An error of the catalogue issued as a message, so that it shows its id
// and counts as the step's ERROR like any other.
template <typename... X>
void rt_log_error(HostMsgId id, X... args) {
  host_msg_issue(id, args...);
}

// The formatted text of id as one line of the listing.
template <typename... X>
void rt_print_text(HostMsgId id, X... args) {
  char text[kRtLogTextCapacity];
  const int32_t n = host_msg_text_copy(text, kRtLogTextCapacity, id.catalogue, id.number, args...);
  if (n >= 0) host_print_line("%.*s", static_cast<int>(n), text);
}
