// How the data services speak: catalogue 129 messages for the log, the end
// of the step when a service that returns nothing fails, and the clean-up
// that ends the step's data sets and utility files however the step ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "msg/catalogue.h"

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
  kMsgSpillCreate = 9109,     // sss: data set, directory, system error
  kMsgSpillWrite = 9110,      // sss: data set, directory, system error
  kMsgSpillRead = 9111,       // sss: data set, directory, system error
  kMsgWritten = 9112,         // ss: data set, file
  kMsgWrittenToWork = 9113,   // ss: data set, file in the temporary WORK
};

// The step code of a data service that failed, such as a step whose output
// member could not be written.
constexpr int32_t kCodeServiceFailed = 1020;
constexpr int32_t kCodeNotWritten = kCodeServiceFailed;

void data_report(int32_t number, const std::vector<MsgArg>& args);
struct Table;
// The failure of a table's temporary file, naming the data set, the
// directory and the system's reason.
void data_report_spill(const std::string& display, const Table& table);
// Ends the step with code (host_step_end); does not return.
[[noreturn]] void data_end_step(int32_t code);
// A handle that is no live object of the step: ERROR, step ends with 1012.
[[noreturn]] void data_misuse(const char* entry, const void* handle, const char* what);

// Registers, once per step, the clean-up that commits or discards the
// step's outputs and frees its data sets and utility files.
void data_ensure_step_cleanup();
