// Fixture for CLASS expansion inside a host step: an input member written
// from CSV text, a procedure statement with its DATA= and BY slots, the
// variable-list state as the statement actions would leave it (CLASS
// names, lists of plain variables and crossings written "a*b"), and what
// the expansion left: the installed data set's variables, labels and
// cells, and the rewritten lists by variable name.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "member_fixture.h"

struct VarListState;
struct HostDataSet;

struct ClassCase {
  std::string csv;                        // the input LIB.IN
  std::string sidecar;                    // its sidecar, or empty
  std::vector<std::string> class_names;   // CLASS names; empty: no CLASS statement
  bool class_seen = true;                 // a CLASS statement (also without names)
  std::vector<std::string> lists;         // one text per list: "x COLOR a*b"
  std::string out;                        // OUT= member of LIB, or empty
  std::string by;                         // BY variable, or empty
  bool close = true;                      // close the statement data sets as the step's end does
};

struct ClassResult {
  int32_t code = -1;
  std::vector<std::string> names;                 // variables of the installed data set
  std::vector<std::string> labels;
  std::vector<std::vector<std::string>> rows;     // cells as text ("." missing)
  std::vector<std::vector<std::string>> lists;    // rewritten lists by name
  bool installed = false;                         // DATA= slot and task handles hold it
  int64_t groups = 0;                             // BY groups of the installed data set
  bool work_member = false;                       // WORK._CLSS_ is an output of the step
  bool made_by_procedure = false;                 // the state marks the member as the procedure's
  bool work_member_after_close = false;           // WORK._CLSS_ still an output after the close
  // Column index by name (first match), -1 when absent.
  int column(const std::string& name) const;
  // The cells of column NAME, top to bottom.
  std::vector<std::string> cells(const std::string& name) const;
};

class ClassExpandTest : public MemberTest {
 protected:
  ClassResult expand(const ClassCase& c);
  std::string read_lib(const std::string& file) const;

 private:
  VarListState* build_state(const ClassCase& c, HostDataSet* input);
};
