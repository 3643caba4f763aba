// Texts of the optimisation module's notes.
#include "nlo_messages.h"

#include <charconv>
#include <cmath>

#include "nlo_host_link.h"

namespace {

// Turns message numbers into lines of text and writes them to the host's log as notes. A number
// picks a template from a constant table, the caller's strings replace its placeholders, and the
// finished line goes out through the engine's bridge. Nothing is kept between calls.
struct Entry {
  int number;
  const char* text;
};

constexpr Entry kCatalogue[] = {
    {NLO_MSG_ITERATION_LIMIT, "Optimization stopped: the limit of %1 iterations was reached."},
    {NLO_MSG_FUNCTION_LIMIT, "Optimization stopped: the limit of %1 function calls was reached."},
    {NLO_MSG_TIME_LIMIT, "Optimization stopped: the time limit of %1 seconds was reached."},
    {NLO_MSG_NO_PROGRESS, "Optimization stopped: no step from the current point lowers the objective."},
    {NLO_MSG_BREAKDOWN, "Optimization stopped: the %1 technique broke down."},
    {NLO_MSG_TECHNIQUE_REPLACED, "Technique code %1 cannot be used here; the quasi-Newton technique runs instead."},
    {NLO_MSG_NO_EFFECT, "NLOPTIONS: %1 stored without effect."},
    {NLO_MSG_SOCKET_REFUSED, "NLOPTIONS: SOCKET= is not supported; the options are refused."},
    {NLO_MSG_NOT_NLOPTIONS, "The optimizer was handed a %1 statement in place of NLOPTIONS; it is refused."},
    {NLO_MSG_UPDATE_REPLACED, "UPDATE= code %1 does not belong to technique %2; its default update is used."},
    {NLO_MSG_NO_MEMORY, "The optimizer ran out of memory in %1."},
    {NLO_MSG_BAD_VALUE, "NLOPTIONS: the value %1 of %2 is out of range; the option is ignored."},
};

}  // namespace

// Without a precision argument std::to_chars gives the shortest text that reads back exactly, at
// most 24 characters for a double, so 32 suffice. It writes no terminating zero; the end comes
// from r.ptr.
std::string nlo_number_text(double v) {
  if (std::isnan(v)) return ".";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string nlo_message_text(int number, std::initializer_list<std::string> args) {
  const char* text = nullptr;
  for (const Entry& e : kCatalogue)
    if (e.number == number) text = e.text;
  if (!text) return "optimizer message " + std::to_string(number);
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      // %1 maps to index 0. A placeholder beyond the arguments given leaves nothing behind, and
      // only one digit is read, so %10 would be argument 1 followed by 0.
      size_t k = static_cast<size_t>(p[1] - '1');
      if (k < args.size()) out += *(args.begin() + k);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void nlo_note(const NloEngine& e, int number, std::initializer_list<std::string> args) {
  nlo_host_log_line(e.bridge, "NOTE: " + nlo_message_text(number, args));
}
