// The JSON document of a run: per step its code, log entries, output items
// and macro variables. Cells are typed: numbers in shortest round-trip
// form, the missing value, NaN and infinities null, a special missing value
// its text (".A").
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/document.h"

using Json = nlohmann::ordered_json;

struct JsonLogEntry {
  std::string severity;           // NOTE, WARNING, ERROR
  std::optional<std::string> id;  // "688/3"; none for a literal line
  std::string text;
};

struct JsonStep {
  int number = 0;
  int32_t code = 0;
  std::vector<JsonLogEntry> log;
  const StepDocument* output = nullptr;
  std::map<std::string, double> macros;
};

Json cell_json(const DocCell& c);
Json item_json(const DocItem& item);
Json document_json(const StepDocument& doc);
// The run's document: its steps, the log entries outside any step (a
// script that could not be run says why there) and the exit status.
Json run_json(const std::vector<JsonStep>& steps, const std::vector<JsonLogEntry>& run_log, int exit_status);

// Writes text to a temporary file beside path and renames it into place;
// on failure nothing is left and error says why.
bool write_file_replacing(const std::string& path, const std::string& text, std::string& error);

// Whether a file can be made beside path (tried with a temporary that is
// removed again); error says why not.
bool json_target_writable(const std::string& path, std::string& error);
