// The host's objects behind the module's data-set, read-list and output-
// definition handles, and the per-step registry that owns them, keeps the
// outputs of the step and commits or discards them when the step ends.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_data.h"
#include "data/record_window.h"
#include "data/table.h"

struct ByVar {
  int index;  // into the schema
  bool descending;
};

// An output of the step: readable once closed, committed at step end.
struct PendingMember {
  std::shared_ptr<Table> table;
  std::string display;  // "LIB.MEMBER" or the quoted path
  std::string csv_path, sidecar_path;
  bool work = false;
  bool closed = false;
  bool deleted = false;
};

struct DataSetObject {
  static constexpr uint32_t kTag = 0x44534F42;  // "DSOB"
  HostDataSet head{};                            // the module's handle points here
  uint32_t tag = kTag;
  bool output = false;
  bool closed = false;
  std::string display;
  std::string key;  // the registry key of the member

  // Input: the records and the BY groups.
  std::shared_ptr<const Table> table;
  std::vector<ByVar> by;
  bool notsorted = false;
  bool groups_ready = false;
  std::vector<int64_t> group_starts;  // group g is [starts[g], starts[g+1])
  int64_t group = -1;                 // -1 before the first group
  int64_t pos = 0;
  std::vector<uint8_t> blank_record;
  RecordWindow window;     // the records read
  RecordWindow reference;  // the first record of the group, as a reference
  std::string label_override;
  bool has_label_override = false;

  // Output: the member being written and its current record.
  std::shared_ptr<Table> out;
  std::vector<uint8_t> record;
  bool defined = false;
  bool nonfinite_noted = false;

  const Schema& schema() const { return output ? out->schema : table->schema; }
  int64_t group_count() const { return static_cast<int64_t>(group_starts.size()) - 1; }
};

// A read list as the moves it makes: entries whose variables lie side by
// side in the record and whose places lie side by side at one destination
// make one run, so a row of many numbers is a few copies, not one per
// variable.
struct MoveRun {
  int32_t from;    // offset in the record
  int32_t to;      // offset at the destination
  void* dest;      // NULL: the destination given at move time
  int32_t bytes;   // copied from the record
  int32_t pad;     // blanks after them (a character value longer than its variable)
  bool missing;    // a number read from a character variable: 8 bytes of missing value
};

struct VarListObject {
  static constexpr uint32_t kTag = 0x56524C53;  // "VRLS"
  HostVarList head{};
  uint32_t tag = kTag;
  DataSetObject* ds = nullptr;
  std::vector<MoveRun> runs;
  // Every run a copy to the destination given at move time: no missing
  // value, no blanks, no destination of its own (the numbers' usual list).
  bool plain = true;
  bool freed = false;
};

struct OutVar {
  Variable var;
  const void* value = nullptr;  // pointer-bound: read at write time
  int source_var = -1;          // source-bound: schema index in the source
};

struct OutDefObject {
  static constexpr uint32_t kTag = 0x4F554446;  // "OUDF"
  HostOutDef head{};
  uint32_t tag = kTag;
  DataSetObject* target = nullptr;
  DataSetObject* source = nullptr;
  std::vector<OutVar> vars;
  bool ended = false;
  bool freed = false;
};

// The records an output data set keeps in memory before they move to a
// temporary file: far above a model's usual data, well below the memory of
// a long data set with many thousands of alternatives.
inline constexpr int64_t kOutputSpillBytes = int64_t{64} << 20;

class DataServices {
 public:
  // Every read and move through the entries: set by tests, or by the host
  // setting DSPATH=ENTRIES (--option).
  bool entries_path = false;
  bool through_entries() const;

  DataSetObject* find(HostDataSet* h);
  VarListObject* find(HostVarList* h);
  OutDefObject* find(HostOutDef* h);

  DataSetObject* add_data_set(std::unique_ptr<DataSetObject> d);
  VarListObject* add_list(std::unique_ptr<VarListObject> l);
  OutDefObject* add_def(std::unique_ptr<OutDefObject> d);

  std::map<std::string, PendingMember>& pending() { return pending_; }

  // Outputs holding more than this many bytes of records keep them in a
  // temporary file in WORK (kOutputSpillBytes; tests set less).
  void set_spill_limit(int64_t bytes) { spill_limit_ = bytes; }
  int64_t spill_limit() const { return spill_limit_; }
  int64_t open_data_sets() const;

  // Commits (code 0 or 4) or discards the step's outputs, then frees every
  // handle of the step.
  void end_step(int32_t code);
  const std::string& last_committed() const { return last_committed_; }

 private:
  std::vector<std::unique_ptr<DataSetObject>> data_sets_;
  std::vector<std::unique_ptr<VarListObject>> lists_;
  std::vector<std::unique_ptr<OutDefObject>> defs_;
  static constexpr int kKindDataSet = 1, kKindList = 2, kKindDef = 3;
  bool live(const void* h, int kind);
  std::map<const void*, int> live_;  // handle -> kind
  std::array<const void*, kKindDef + 1> last_found_{};  // by kind
  std::map<std::string, PendingMember> pending_;
  std::string last_committed_;
  int64_t spill_limit_ = kOutputSpillBytes;
};

DataServices& data_services();
