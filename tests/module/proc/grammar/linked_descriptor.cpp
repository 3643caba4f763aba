// A GrammarDescriptor over whichever generated tables the test links, with
// the constant fields the module's descriptor carries.
#include <cstring>

#include "table_check.h"

GrammarDescriptor linked_grammar_descriptor() {
  GrammarDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.format = kGrammarFormat;
  d.start_symbol = static_cast<int16_t>(gram_token_count + 1);
  d.token_count = gram_token_count;
  d.predict_length = gram_predict_length;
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
  d.never_cost = kGrammarNeverCost;
  d.repair_bound = kGrammarRepairBound;
  d.completion_pool_length = gram_completion_pool_length;
  d.first_sorted_token = kGrammarFirstSortedToken;
  return d;
}
