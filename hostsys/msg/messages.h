// Issuing catalogue messages from host code, and the host's answer to
// misuse it sees (an ERROR of catalogue 129, then the step ends with 1012).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "msg/catalogue.h"

// Logs catalogue/number with its severity (T as a note). An unknown
// message, or arguments whose signature differs from the entry's, log an
// ERROR naming it instead; the step goes on.
void host_message(int32_t catalogue, int32_t number, const std::vector<MsgArg>& args = {});

// The formatted text of catalogue/number; false (and an ERROR logged) when
// the message is unknown or the arguments do not fit it.
bool host_message_text(int32_t catalogue, int32_t number, const std::vector<MsgArg>& args, std::string& out);

// The line host_message would put on standard error (without newline);
// empty when the message is unknown or the arguments do not fit it.
std::string host_message_line(int32_t catalogue, int32_t number, const std::vector<MsgArg>& args);

// Logs 129/number and ends the step with 1012.
[[noreturn]] void host_misuse(int32_t number, const std::vector<MsgArg>& args);

// The name a failure status is about (an output variable given twice),
// kept by the service that returned it until the status is printed, so the
// printed text can name it.
void note_status_subject(int32_t status, const std::string& subject);

// "0x..." for an address in a message.
std::string address_text(const void* p);

// The text of a printf format with its arguments (host_log_printf,
// host_print_line).
std::string format_va(const char* format, va_list ap);
