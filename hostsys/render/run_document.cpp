// Gathers the run record (log, step codes, macros) and the steps' output
// documents into the JSON document.
#include "render/run_document.h"

#include "env/host_system.h"
#include "env/step_codes.h"
#include "obj/step_output.h"

namespace {

// Joins the host's step records, log entries and finished documents by step number and hands the
// result to run_json. Both public functions start from run_record; the interrupted form then adds
// the step that is still running, or a line in the run's log. A catalogue of 0 leaves the entry
// without an id.
JsonLogEntry json_entry(const LogEntry& e) {
  JsonLogEntry j;
  j.severity = severity_prefix(e.severity);
  if (e.catalogue != 0) j.id = std::to_string(e.catalogue) + "/" + std::to_string(e.number);
  j.text = e.text;
  return j;
}

struct RunRecord {
  std::vector<JsonStep> steps;
  std::vector<JsonLogEntry> log;
};

RunRecord run_record(size_t first_record) {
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
    for (const LogEntry& e : hs.log().entries())
      if (e.step == r.number) s.log.push_back(json_entry(e));
    auto d = docs.find(r.number);
    // Only a pointer is kept, so the finished documents must stay in place until run_json has read
    // them.
    if (d != docs.end()) s.output = &d->second;
    steps.push_back(std::move(s));
  }
  std::vector<JsonLogEntry> run_log;
  for (const LogEntry& e : hs.log().entries())
    if (e.step == 0) run_log.push_back(json_entry(e));
  return {std::move(steps), std::move(run_log)};
}

}  // namespace

Json run_document_json(int exit_status, size_t first_record) {
  RunRecord r = run_record(first_record);
  return run_json(r.steps, r.log, exit_status);
}

Json interrupted_run_document_json(int signal, int step, const JsonLogEntry& line) {
  RunRecord r = run_record(0);
  const int32_t code = kSignalCodeBase + signal;
  if (step > 0) {
    JsonStep s;
    s.number = step;
    s.code = code;
    s.log.push_back(line);
    // The step has no record yet, so its macros come from the host's current ones.
    s.macros = host_system().macros();
    r.steps.push_back(std::move(s));
  } else {
    r.log.push_back(line);
  }
  return run_json(r.steps, r.log, code);
}
