// A GrammarDescriptor over whichever generated tables the test links, built
// as the module builds its own but without the task allocator.
#include "proc/grammar_descriptor.h"
#include "table_check.h"

GrammarDescriptor linked_grammar_descriptor() {
  GrammarDescriptor d;
  grammar_descriptor_template(d);
  grammar_descriptor_store_tables(d);
  return d;
}
