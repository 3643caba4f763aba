// The statement grammar tables, generated at build time from
// module/proc/grammar/*.grammar into gram_tables.cpp. The host parser reads
// them through the GrammarDescriptor; the counts and lengths below are the
// tables' own, so nothing that depends on the grammar is typed in elsewhere.
#pragma once
#include <cstdint>

extern const int16_t gram_rhs_pool[];
extern const int16_t gram_rhs_offset[];
extern const int16_t gram_lhs[];
extern const int16_t gram_predict[];
extern const int16_t gram_predict_base[];
extern const int16_t gram_action_code[];
extern const int16_t gram_action_args_offset[];
extern const int16_t gram_action_args[];
extern const uint8_t gram_token_names[];
extern const int16_t gram_token_name_offset[];
extern const int16_t gram_token_number[];
extern const uint8_t gram_delete_cost[];
extern const uint8_t gram_insert_cost[];
extern const int16_t gram_completion_offset[];
extern const int16_t gram_completion_pool[];

extern const int16_t gram_token_count;        // T
extern const int16_t gram_nonterminal_count;  // N
extern const int16_t gram_production_count;   // P
extern const int16_t gram_action_count;       // A
extern const int16_t gram_rhs_pool_length;
extern const int16_t gram_predict_length;
extern const int16_t gram_action_args_length;
extern const int16_t gram_token_names_length;
extern const int16_t gram_completion_pool_length;
