// Splits a statement script into steps. A step begins with a statement whose
// first word is QRV and runs to the next such statement or the end of the
// script; nothing but comments may stand before the first step.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct ScriptStep {
  std::string text;  // from the QRV keyword to the start of the next step
  int first_line;    // 1-based line of the QRV keyword
};

struct ScriptSplit {
  std::vector<ScriptStep> steps;
  int error_line = 0;   // 0 when the split succeeded
  std::string error;    // what went wrong, without file name or line
  bool ok() const { return error.empty(); }
};

ScriptSplit split_script(std::string_view text);
