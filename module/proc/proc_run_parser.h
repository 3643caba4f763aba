// The hand-over of the statement grammar to the host parser.
#pragma once
#include <cstdint>

struct GrammarDescriptor;
struct ProcTaskRecord;

// Wraps the host's parser hooks into the descriptor where they are missing
// (a refused call descriptor: message 129/54, the step ends with 1012),
// makes its helper, and runs the host parser in the trace mode of the task
// record. The parse-tree root and the error count land in the task record.
void proc_run_parser(GrammarDescriptor* grammar, void* argument);

// The trace mode: 2 x trace_syntax + trace_semantics, 0 to 3.
int32_t proc_parser_mode(const ProcTaskRecord* task);
