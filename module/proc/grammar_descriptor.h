// The grammar descriptor that hands the generated statement grammar tables
// to the host parser. The two inline parts build a descriptor over whichever
// generated tables are linked, so tests can build one over test tables
// without the module.
#pragma once
#include <cstring>

#include "abi/grammar_descriptor.h"
#include "proc/gram_tables.h"

// A new descriptor from the task allocator, left to the allocator's
// lifetime. No memory ends the step with 1016.
GrammarDescriptor* proc_grammar_descriptor();

// The constant fields, every other byte zero; the sizes are the generated
// tables' own, so a change of the grammar needs no edit here.
inline void grammar_descriptor_template(GrammarDescriptor& t) {
  std::memset(&t, 0, sizeof t);
  t.format = kGrammarFormat;
  t.start_symbol = static_cast<int16_t>(gram_token_count + 1);
  t.token_count = gram_token_count;
  t.predict_length = gram_predict_length;
  t.never_cost = kGrammarNeverCost;
  t.repair_bound = kGrammarRepairBound;
  t.completion_pool_length = gram_completion_pool_length;
  t.first_sorted_token = kGrammarFirstSortedToken;
}

inline void grammar_descriptor_store_tables(GrammarDescriptor& d) {
  d.rhs_pool = gram_rhs_pool;
  d.rhs_offset = gram_rhs_offset;
  d.lhs = gram_lhs;
  d.predict = gram_predict;
  d.predict_base = gram_predict_base;
  d.action_code = gram_action_code;
  d.action_args_offset = gram_action_args_offset;
  d.action_args = gram_action_args;
  d.token_names = gram_token_names;
  d.token_name_offset = gram_token_name_offset;
  d.token_number = gram_token_number;
  d.delete_cost = gram_delete_cost;
  d.insert_cost = gram_insert_cost;
  d.completion_offset = gram_completion_offset;
  d.completion_pool = gram_completion_pool;
}
