// Hands the statement grammar to the host parser. The descriptor's two
// parser hooks and its helper are filled on first use and kept.
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/proc_run_parser.h"

#include "abi/grammar_descriptor.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_task.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"

namespace {

// Host parser entries that are only wrapped into call descriptors.
constexpr int kParserVector = 40;
constexpr int kParseHook1 = 121;
constexpr int kParseHook2 = 236;

void wrap_hook(int entry, HostCallDesc** slot) {
  if (*slot) return;
  if (host_calldesc_make(host_entry_address(kParserVector, entry), slot, host_current_task_handle(),
                         host_module_ref) != 0) {
    host_msg_issue(msg::parser_hook_refused);
    host_step_end(kStepInconsistent, 0);
  }
}

}  // namespace

void proc_run_parser(GrammarDescriptor* grammar, void* argument) {
  wrap_hook(kParseHook1, &grammar->host_hook1);
  wrap_hook(kParseHook2, &grammar->host_hook2);
  if (!grammar->parser_work) grammar->parser_work = host_parse_helper_new(grammar);
  ProcTaskRecord* task = proc_task_record();
  host_parse_run(grammar, task, proc_parser_mode(task), argument, 0, 0);
}

int32_t proc_parser_mode(const ProcTaskRecord* task) { return 2 * task->trace_syntax + task->trace_semantics; }
