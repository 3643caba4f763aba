// The run's JSON document from the host's run record: for each step that
// ended, its code, its log entries, its output document and its macro
// variables, then the exit status.
#pragma once
#include <cstddef>

#include "render/json_doc.h"

// Steps from the first_record-th ended step on (tests skip earlier ones).
Json run_document_json(int exit_status, size_t first_record = 0);

// The document of a run interrupted by signal during step (0: outside any
// step), as it stands when the step begins: the steps that ended, then the
// interrupted one with line as its log, and the exit status 128 + signal.
Json interrupted_run_document_json(int signal, int step, const JsonLogEntry& line);
