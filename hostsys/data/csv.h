// Members on disk: a CSV file (RFC 4180 with a header row) and its optional
// sidecar of types, lengths, labels and formats. Reading infers the schema
// where no sidecar gives it; writing always writes both, each to a temporary
// file renamed into place, so a failure never leaves half a member.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "data/table.h"

struct DataError {
  std::string file;
  int64_t line = 0;    // 0 when the error has no place in the file
  int64_t column = 0;
  std::string reason;
  // "FILE line L, column C: REASON" (the place only where known).
  std::string text() const;
};

struct CsvReadInfo {
  bool repeated_names = false;  // some header name occurs twice (case-blind)
};

// The paths of the reader's scan of plain numeric rows: the one every
// x86-64 CPU runs, and one for CPUs with AVX2 and BMI2. Reading takes the
// widest the CPU runs; both give the same records, which tests hold by
// reading the same text on each.
enum class CsvCellPath { Sse2, Avx2 };
// Makes path the one reading takes; false, nothing changed, when the CPU lacks it.
bool csv_use_cell_path(CsvCellPath path);
CsvCellPath csv_cell_path();

// Parses CSV text into a table; sidecar_json is empty when there is none.
// file and sidecar_file name the sources in errors.
bool parse_csv_member(std::string_view text, const std::string& file, std::string_view sidecar_json,
                      const std::string& sidecar_file, Table& out, CsvReadInfo& info, DataError& err);

// Reads DIR/member.csv with its sidecar member.meta.json when present
// (sidecar_path empty: none is looked for).
bool read_csv_member(const std::string& csv_path, const std::string& sidecar_path, Table& out, CsvReadInfo& info,
                     DataError& err);

// The CSV text of a table; *nonfinite tells whether an infinity or a NaN
// that is no missing value was written as ".".
std::string csv_text(const Table& table, bool* nonfinite);
std::string sidecar_text(const Table& table);

// Writes both files through temporaries renamed into place.
bool write_csv_member(const Table& table, const std::string& csv_path, const std::string& sidecar_path,
                      bool* nonfinite, std::string& error);

// ".tmpPID": the suffix of a member's files while process PID writes them.
std::string temporary_suffix(long pid);
// Removes the temporaries under DIR that a writer killed mid-write left
// behind: files named by temporary_suffix whose process no longer runs.
void remove_stale_temporaries(const std::string& dir);

// The sidecar path of a member's CSV path: x.csv -> x.meta.json.
std::string sidecar_path_for(const std::string& csv_path);
