// Data-service messages go to the log as catalogue 129 entries; a service
// that cannot go on ends the step through host_step_end.
#include "data/data_report.h"

#include <cstdio>

#include "env/host_entries_impl.h"

void data_report(int32_t number, const std::vector<DataMsgArg>& args) {
  std::string text;
  for (const DataMsgArg& a : args) {
    if (!text.empty()) text += " | ";
    if (auto* s = std::get_if<std::string>(&a)) text += *s;
    else if (auto* i = std::get_if<int32_t>(&a)) text += std::to_string(*i);
    else text += std::to_string(std::get<double>(a));
  }
  std::fprintf(stderr, "[129/%d] %s\n", number, text.c_str());
}

void data_end_step(int32_t code) {
  host_impl::host_step_end(code, 0);
  throw;  // not reached: host_step_end throws for a nonzero code
}
