// Tables and fact lists through the table-output manager the procedure
// hands in NloOutput: create, columns, publish under the template
// lower(product).procedure.name, rows from the value cells, close, release.
// A failed message ends the table quietly: output never stops a fit.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nlo_engine.h"

struct HostObject;

// True when tables may be printed: a manager, not quiet, notes allowed.
bool nlo_tables_enabled(const NloEngine& e);
// The template of table `name`.
std::string nlo_table_template(const NloEngine& e, const std::string& name);

class NloTableWriter {
 public:
  NloTableWriter(NloEngine& e, const std::string& name, int columns);
  ~NloTableWriter();
  NloTableWriter(const NloTableWriter&) = delete;
  NloTableWriter& operator=(const NloTableWriter&) = delete;

  void text_column(const std::string& name);
  void number_column(const std::string& name);
  void integer_column(const std::string& name);
  // Ends the columns and publishes; false when the table cannot be made.
  bool publish();
  void set(int column, double v);
  void set_int(int column, int32_t v);
  void set_text(int column, const std::string& v);
  void row();
  // Closes and releases (also done by the destructor, unless an exception
  // unwinds it).
  void close();

 private:
  struct Cell {
    double number = 0;
    int32_t integer = 0;
    char text[257] = {};
  };
  void column(const std::string& name, int32_t type, void* cell);

  NloEngine& e_;
  std::string name_;
  HostObject* table_ = nullptr;
  HostObject* published_ = nullptr;
  std::unique_ptr<Cell[]> cells_;
  int capacity_;
  int used_ = 0;
  bool failed_ = false;
  bool closed_ = false;
};

// A fact list of (label, text) rows.
void nlo_fact_list(NloEngine& e, const std::string& name, const std::vector<std::pair<std::string, std::string>>& facts);
