// Log lines on standard error, flushed one by one so that they interleave
// correctly with the listing on standard output.
#include "msg/log.h"

#include <cstdio>

const char* severity_prefix(LogSeverity s) {
  switch (s) {
    case LogSeverity::Warning: return "WARNING";
    case LogSeverity::Error: return "ERROR";
    case LogSeverity::Note: break;
  }
  return "NOTE";
}

void HostLog::write(LogSeverity severity, int32_t catalogue, int32_t number, const std::string& text) {
  if (ids_)
    std::fprintf(stderr, "%s: [%d/%d] %s\n", severity_prefix(severity), static_cast<int>(catalogue),
                 static_cast<int>(number), text.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", severity_prefix(severity), text.c_str());
  std::fflush(stderr);
  entries_.push_back({step_, severity, catalogue, number, text});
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
      text.erase(0, p.size());
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      break;
    }
  }
  entries_.push_back({step_, sev, 0, 0, text});
}
