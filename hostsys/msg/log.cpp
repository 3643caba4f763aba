// Log lines on standard error, flushed one by one so that they interleave
// correctly with the listing on standard output.
#include "msg/log.h"

#include <cstdio>

// Formats log lines, puts them on standard error and records them. HostLog::write() builds its
// line with line(), while write_literal() prints the caller's text and works the severity out of
// its prefix. Both flush at once and then hand an entry stamped with the current step to keep(),
// which counts the errors.
const char* severity_prefix(LogSeverity s) {
  switch (s) {
    case LogSeverity::Warning: return "WARNING";
    case LogSeverity::Error: return "ERROR";
    case LogSeverity::Note: break;
  }
  return "NOTE";
}

std::string HostLog::line(LogSeverity severity, int32_t catalogue, int32_t number, const std::string& text) const {
  std::string l = std::string(severity_prefix(severity)) + ": ";
  if (ids_) l += "[" + std::to_string(catalogue) + "/" + std::to_string(number) + "] ";
  return l + text;
}

void HostLog::write(LogSeverity severity, int32_t catalogue, int32_t number, const std::string& text) {
  std::fprintf(stderr, "%s\n", line(severity, catalogue, number, text).c_str());
  std::fflush(stderr);
  keep({step_, severity, catalogue, number, text});
}

void HostLog::keep(LogEntry entry) {
  // The count is separate from the entries, so clear() empties the record without lowering it.
  if (entry.severity == LogSeverity::Error) ++errors_;
  entries_.push_back(std::move(entry));
}


void HostLog::write_literal(const std::string& line) {
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  LogSeverity sev = LogSeverity::Note;
  for (LogSeverity s : {LogSeverity::Error, LogSeverity::Warning, LogSeverity::Note}) {
    std::string p = std::string(severity_prefix(s)) + ":";
    if (text.compare(0, p.size(), p) == 0) {
      sev = s;
      // "ERROR: x" is printed whole but kept as an Error with the text "x".
      text.erase(0, p.size());
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      break;
    }
  }
  keep({step_, sev, 0, 0, text});
}
