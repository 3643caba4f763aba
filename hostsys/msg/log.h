// The log: NOTE:, WARNING: and ERROR: lines on standard error, written line
// by line, and kept in the run record (the JSON writer reads them from
// there). With --ids a catalogue message carries [catalogue/number].
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class LogSeverity { Note, Warning, Error };

struct LogEntry {
  int step = 0;            // 0 outside any step
  LogSeverity severity = LogSeverity::Note;
  int32_t catalogue = 0;   // 0 for a literal line
  int32_t number = 0;
  std::string text;        // without the severity prefix
};

const char* severity_prefix(LogSeverity s);

class HostLog {
 public:
  void set_ids(bool ids) { ids_ = ids; }
  void set_step(int step) { step_ = step; }
  // The line write() puts on standard error, without its newline.
  std::string line(LogSeverity severity, int32_t catalogue, int32_t number, const std::string& text) const;
  // A catalogue message.
  void write(LogSeverity severity, int32_t catalogue, int32_t number, const std::string& text);
  // A literal line; its own "ERROR:" or "WARNING:" prefix gives the
  // severity, else it counts as a note.
  void write_literal(const std::string& line);
  const std::vector<LogEntry>& entries() const { return entries_; }
  // ERROR lines logged so far; a step compares the counts at its start
  // and its end.
  int64_t errors() const { return errors_; }
  void clear() { entries_.clear(); }

 private:
  bool ids_ = false;
  int step_ = 0;
  std::vector<LogEntry> entries_;
  int64_t errors_ = 0;
  void keep(LogEntry entry);
};
