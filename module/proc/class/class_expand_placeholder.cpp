// Stand-in of CLASS expansion until it exists: the input stays as parsed.
#include "proc/class/class_expand.h"

void proc_class_expand(VarListState*) {}
