// Gathers the run record (log, step codes, macros) and the steps' output
// documents into the JSON document.
#include "render/run_document.h"

#include "env/host_system.h"
#include "obj/step_output.h"

Json run_document_json(int exit_status, size_t first_record) {
  HostSystem& hs = host_system();
  const auto& records = hs.step_records();
  const auto& docs = finished_step_documents();
  std::vector<JsonStep> steps;
  for (size_t i = first_record; i < records.size(); ++i) {
    const StepRecord& r = records[i];
    JsonStep s;
    s.number = r.number;
    s.code = r.code;
    s.macros = r.macros;
    for (const LogEntry& e : hs.log().entries()) {
      if (e.step != r.number) continue;
      JsonLogEntry j;
      j.severity = severity_prefix(e.severity);
      if (e.catalogue != 0) j.id = std::to_string(e.catalogue) + "/" + std::to_string(e.number);
      j.text = e.text;
      s.log.push_back(std::move(j));
    }
    auto d = docs.find(r.number);
    if (d != docs.end()) s.output = &d->second;
    steps.push_back(std::move(s));
  }
  return run_json(steps, exit_status);
}
