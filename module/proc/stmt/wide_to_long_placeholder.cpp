// Stand-in of the wide-to-long conversion until it exists: reports success
// without writing anything, so that a QRVDATA statement parses through.
#include "proc/stmt/stmt_state.h"

int32_t proc_wide_to_long(FlatDataSpec*) { return 0; }
