// What a failed host entry was about: the entry, the data set or file it
// served and its status, kept from its return until host_status_print
// prints that status, so that the printed line names them.
#pragma once
#include <cstdint>
#include <string>

#include "abi/host_data.h"

struct EntryFailure {
  int32_t status = 0;
  std::string entry;    // "xoinfo"
  std::string subject;  // "data set WORK.E"; empty when unknown
};

// Keeps the failure for the next host_status_print (the newest wins).
void note_entry_failure(const char* entry, int32_t status, std::string subject);
// The failure kept, which is then forgotten.
EntryFailure take_entry_failure();

// What a handle an entry was given stands for: "data set X", "the output
// definition of data set X", "a utility file"; empty for anything else.
std::string entry_handle_subject(const void* handle);
// The data set or utility file an open descriptor names.
std::string entry_open_subject(const DsOpenDesc* desc);
// The input file of a sort request.
std::string entry_sort_subject(const SortRequest* request);
