// A data set in memory: its schema (variables with type, length, label,
// format and record offset) and its fixed-length byte records (doubles and
// blank-padded characters), so that record pointers handed to the module
// are plain pointers into the table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  RecordBytes bytes;  // count() records of schema.record_length bytes

  int64_t count() const {
    return schema.record_length > 0 ? static_cast<int64_t>(bytes.size() / schema.record_length) : row_count_;
  }
  const uint8_t* row(int64_t i) const { return bytes.data() + i * schema.record_length; }
  void append(const uint8_t* record);
  // Records of a schema without variables have no bytes; they are counted.
  int64_t row_count_ = 0;
};

// Two names equal case-blind, trailing blanks ignored.
bool names_equal(std::string_view a, std::string_view b);
std::string upper(std::string_view s);
// A record of the schema's missing values and blanks.
std::vector<uint8_t> empty_record(const Schema& schema);
