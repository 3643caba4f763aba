// The run's JSON document from the host's run record: for each step that
// ended, its code, its log entries, its output document and its macro
// variables, then the exit status.
#pragma once
#include <cstddef>

#include "render/json_doc.h"

// Steps from the first_record-th ended step on (tests skip earlier ones).
Json run_document_json(int exit_status, size_t first_record = 0);
