// How the data services speak: catalogue 129 messages for the log, and the
// end of the step when a service that returns nothing fails.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

using DataMsgArg = std::variant<int32_t, double, std::string>;

// Catalogue 129 numbers of the data and utility-file services.
enum DataMsg : int32_t {
  kMsgOpenFailed = 9100,      // ss: data set, reason
  kMsgRepeatedNames = 9101,   // ss: data set, names
  kMsgNotSorted = 9102,       // ssi: data set, variable, observation
  kMsgServiceMisuse = 9103,   // ss: data set, what
  kMsgRecordFailed = 9104,    // si: data set, status
  kMsgNotCommitted = 9105,    // s: data set
  kMsgNonfinite = 9106,       // s: data set
  kMsgWriteFailed = 9107,     // ss: data set, reason
  kMsgUtilityFailed = 9108,   // s: what
};

void data_report(int32_t number, const std::vector<DataMsgArg>& args);
// Ends the step with code (host_step_end); does not return.
[[noreturn]] void data_end_step(int32_t code);
