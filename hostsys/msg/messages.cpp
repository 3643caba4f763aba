// Catalogue messages issued by host code, and the misuse answer.
#include "msg/messages.h"

#include <cstdio>

#include "env/host_system.h"
#include "step/step_end.h"

namespace {

// Turns a catalogue number and its arguments into a log entry or a line of text. host_message()
// and host_message_line() both go through host_message_text(), which checks the arguments'
// signature against the entry before formatting, and they take only the severity from the entry
// themselves. host_misuse() logs in the same way and then leaves by throwing.
LogSeverity severity_of(char s) {
  return s == 'E' ? LogSeverity::Error : s == 'W' ? LogSeverity::Warning : LogSeverity::Note;
}

}  // namespace

bool host_message_text(int32_t catalogue, int32_t number, const std::vector<MsgArg>& args, std::string& out) {
  out.clear();
  const CatalogueEntry* e = find_message(catalogue, number);
  if (e == nullptr) {
    // This report passes through this same function again, so entry 129/9006 must exist and take
    // two integers.
    host_message(129, 9006, {catalogue, number});
    return false;
  }
  std::string sig = signature_of(args);
  if (sig != e->signature) {
    host_message(129, 9007, {catalogue, number, sig.empty() ? std::string("-") : sig,
                             e->signature.empty() ? std::string("-") : e->signature, e->text});
    return false;
  }
  out = format_message(*e, args);
  return true;
}

void host_message(int32_t catalogue, int32_t number, const std::vector<MsgArg>& args) {
  const CatalogueEntry* e = find_message(catalogue, number);
  std::string text;
  if (!host_message_text(catalogue, number, args, text)) return;
  // A true result above means the entry was found, so e is not null here.
  host_system().log().write(severity_of(e->severity), catalogue, number, text);
}

std::string host_message_line(int32_t catalogue, int32_t number, const std::vector<MsgArg>& args) {
  const CatalogueEntry* e = find_message(catalogue, number);
  std::string text;
  if (!host_message_text(catalogue, number, args, text)) return text;
  return host_system().log().line(severity_of(e->severity), catalogue, number, text);
}

void host_misuse(int32_t number, const std::vector<MsgArg>& args) {
  host_message(129, number, args);
  host_system().record_step_end(1012);
  throw StepEndSignal{1012};
}

std::string address_text(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}
