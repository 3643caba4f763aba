// A data set: its schema (variables with type, length, label, format and
// record offset) and its fixed-length byte records (doubles and
// blank-padded characters), held in memory so that record pointers handed
// to the module are plain pointers into the table. A table given a spill
// limit moves its records to a temporary file once they outgrow it; they
// are then read through a RecordWindow (record_window.h), whose pointers
// are as plain, into its buffers.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/spill_file.h"
#include "mem/record_storage.h"

enum class VarKind { Num, Char };

struct Variable {
  std::string name;
  VarKind kind = VarKind::Num;
  int32_t length = 8;
  std::string label;
  std::string format;
  int32_t offset = 0;  // byte offset in the record, set by Schema::add
};

struct Schema {
  std::vector<Variable> vars;
  int32_t record_length = 0;
  std::string label;
  std::string type = "DATA";

  // Appends a variable at the end of the record.
  void add(Variable v);
  // Index of the first variable whose name equals name case-blind (trailing
  // blanks of name ignored), or -1.
  int find(std::string_view name) const;
};

struct Table {
  Schema schema;
  RecordBytes bytes;  // the records while they are held in memory
  std::unique_ptr<SpillFile> spill;  // the records once they moved to disk
  // Bytes of records held in memory before they move to a temporary file
  // in the directory spill_place() names when the file is made; 0: always
  // in memory.
  int64_t spill_limit = 0;
  std::string (*spill_place)() = nullptr;
  std::string spill_dir;  // where the file was made, or was to be made
  std::optional<SpillFailure> create_failure;  // the file could not be made

  int64_t count() const {
    if (schema.record_length <= 0) return row_count_;
    int64_t held = spill ? spill->size() : static_cast<int64_t>(bytes.size());
    return held / schema.record_length;
  }
  // Record i of a table in memory.
  const uint8_t* row(int64_t i) const { return bytes.data() + i * schema.record_length; }
  // False when the records' file fails (failure() says how); the table then
  // takes no more records.
  bool append(const uint8_t* record);
  std::optional<SpillFailure> failure() const;
  // Every failure of the records' file, in the order create, write, read.
  std::vector<SpillFailure> failures() const;
  // Records of a schema without variables have no bytes; they are counted.
  int64_t row_count_ = 0;
};

// Two names equal case-blind, trailing blanks ignored.
bool names_equal(std::string_view a, std::string_view b);
std::string upper(std::string_view s);
// A record of the schema's missing values and blanks.
std::vector<uint8_t> empty_record(const Schema& schema);
