// CLASS expansion after parsing: CLASS effects become design columns of a
// work data set, which becomes the procedure's input.
#pragma once

struct VarListState;

void proc_class_expand(VarListState* lists);
