// Data sets named in statements: checking a name as written (a quoted path,
// LIB.MEMBER or MEMBER, a name literal), the libraries, and opening. The
// opening itself is a stand-in until the host's data services take it
// over: an input is read for its variables only, an output is recorded and
// nothing is written, so a failing step never touches an existing file.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "parse/lexer.h"

struct StmtVariable {
  std::string name;
  bool numeric = true;
};

struct StmtDataSet {
  std::string library;  // upper case; empty for a quoted path
  std::string member;   // as written
  std::string path;     // the file
  bool output = false;
  std::vector<StmtVariable> vars;  // in data-set order (inputs)
};

struct DataSetName {
  std::string library;  // "WORK" when none was written; empty for a path
  std::string member;
  std::string path;
  std::string shown;    // for messages: LIB.MEMBER or the quoted path
};

// Libraries by upper-case name, WORK included (a fresh directory made on
// first use unless set). Stands in for the run's --lib settings.
std::map<std::string, std::string>& statement_libraries();

// Checks the name: identifiers only (library at most 8 characters and
// known, member at most 32), a quoted string taken as a path. False with
// the reason in error.
bool check_data_set_name(const Lexeme& lx, DataSetName& out, std::string& error);

// Opens a data set for the statement parser; the handle is the host's
// until the step ends. NULL with the reason in error. This is the one
// place that the host's data services replace.
void* open_statement_data_set(const DataSetName& name, bool output, std::string& error);

// The data set behind a handle from open_statement_data_set, or NULL.
const StmtDataSet* statement_data_set(const void* handle);
// Test aid: registers a data set in memory and returns its handle.
void* register_statement_data_set(StmtDataSet ds);

// The data set the last step that succeeded wrote, for DATA= defaults;
// empty when none.
DataSetName& latest_written_data_set();
// The next WORK member DATAn not taken in this run or on disk.
std::string next_work_member();
// Drops the step's handles (the step's end).
void release_statement_data_sets();
