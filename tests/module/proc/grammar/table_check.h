// Independent check of a set of grammar tables as the host parser sees them
// through a GrammarDescriptor. Everything is re-derived from the tables
// themselves (FIRST and FOLLOW from the right-hand sides, the lookups, the
// completion sweep), never taken from the generator, so a fault in the
// generator or a damaged table shows as a finding.
#pragma once
#include <string>

#include "abi/grammar_descriptor.h"
#include "proc/gram_tables.h"

// Element counts that the descriptor does not carry; callers take them from
// the generated tables (gram_production_count and the like).
struct GrammarTableSizes {
  int nonterminals = 0;  // N
  int productions = 0;   // P
  int actions = 0;       // A
  int rhs_pool = 0;      // words
  int action_args = 0;   // words
  int token_names = 0;   // bytes
};

struct GrammarCheckReport {
  std::string findings;          // one line per fault; empty when the tables are sound
  long lhs_rejected_cells = 0;   // cells a row reaches that belong to another row
};

GrammarCheckReport check_grammar_tables(const GrammarDescriptor* d, const GrammarTableSizes& sizes);

// The sizes of the tables linked into the program.
inline GrammarTableSizes linked_grammar_table_sizes() {
  return {gram_nonterminal_count, gram_production_count, gram_action_count,
          gram_rhs_pool_length,   gram_action_args_length, gram_token_names_length};
}

// A descriptor over the linked tables, built here rather than by the module
// so that tables generated for tests can be checked without the module.
GrammarDescriptor linked_grammar_descriptor();
