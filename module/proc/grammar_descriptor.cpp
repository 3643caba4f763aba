// Builds the grammar descriptor: 328 bytes from the task allocator, a copy
// of the constant template, then the addresses of the fifteen tables.
#include "host/step_codes.h"
#include "proc/grammar_descriptor.h"

#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"

namespace {

GrammarDescriptor make_template() {
  GrammarDescriptor t;
  grammar_descriptor_template(t);
  return t;
}

// The sizes are constant-initialised in the generated file, so they hold
// their values before this is built.
const GrammarDescriptor descriptor_template = make_template();

}  // namespace

GrammarDescriptor* proc_grammar_descriptor() {
  auto* d = static_cast<GrammarDescriptor*>(
      rt_alloc(host_env->task_allocator, sizeof(GrammarDescriptor), kHostAllocBlock));
  if (!d) {
    proc_no_memory(sizeof(GrammarDescriptor));
    host_step_end(kStepNoMemory, 0);
    return nullptr;
  }
  std::memcpy(d, &descriptor_template, sizeof *d);
  grammar_descriptor_store_tables(*d);
  return d;
}
