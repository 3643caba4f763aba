// Statement records as their readers outside the parser see them (the
// optimiser's option decoder): one definition, the parser's own.
#pragma once
#include "abi/parse_records.h"

// Switch bit n of a statement record.
inline bool stmt_switch(const StmtRecord& r, int n) { return stmt_bit(&r, n); }
