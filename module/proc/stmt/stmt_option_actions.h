// The QRVDATA and CLASS actions: '5' output data sets, '8' options, ':'
// the end of a QRVDATA statement, ';' its start. Each returns 1 handled,
// 0 declined.
#pragma once
#include <cstdint>

#include "proc/stmt/stmt_state.h"

int32_t stmt_output_action(StmtParseState* state, const ParseToken* token, int16_t sub);
int32_t stmt_option_action(StmtParseState* state, const ParseToken* token, int16_t sub);
int32_t stmt_flat_end_action(StmtParseState* state);
int32_t stmt_flat_begin_action(StmtParseState* state, int16_t sub);
