// Data sets named in statements: checking a name as written (a quoted path,
// LIB.MEMBER or MEMBER, a name literal) before anything is built from it,
// opening through the host's data services, and what the parser needs to
// know of an open data set (its variables, for variable lists).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "parse/lexer.h"

struct StmtVariable {
  std::string name;
  bool numeric = true;
};

struct DataSetName {
  std::string library;  // upper case, "WORK" when none was written; empty for a path
  std::string member;   // as written; the path for a quoted name
  bool quoted = false;
  std::string shown;    // for messages: LIB.MEMBER or the quoted path
};

// Checks the name: identifiers only (library at most 8 characters and
// assigned, member at most 32), a quoted string taken as a path. False with
// the reason in error; option (DATA, OUT, ...) is the keyword the name
// follows, for the advice on a file name written without quotes.
bool check_data_set_name(const Lexeme& lx, DataSetName& out, std::string& error, std::string_view option = "DATA");

// Opens a data set for the statement parser through the data services (an
// output commits when its step ends well). NULL when it cannot be opened;
// the data services have logged why, naming it.
void* open_statement_data_set(const DataSetName& name, bool output);

// The variables of an open data set in data-set order, and its name; false
// for a handle that is no open data set.
bool statement_data_set_variables(const void* handle, std::vector<StmtVariable>& vars, std::string& shown);
// "LIB.MEMBER (input)" or "'path' (output)" for dumps.
std::string statement_data_set_text(const void* handle);

// The data set the last step that ended well wrote, for DATA= defaults;
// false when no step has written one.
bool latest_written_data_set(DataSetName& out);
// The next WORK member DATAn not taken in this step or on disk.
std::string next_work_member();
