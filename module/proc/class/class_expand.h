// CLASS expansion after parsing: CLASS variables and crossings become
// numeric design columns of a work data set, which replaces the procedure's
// input, and every collected variable list is rewritten to name them.
// Memory failures of the builders come back as -1; every other failure
// ends the step inside proc_class_expand.
#pragma once
#include <cstdint>

#include "abi/host_data.h"

struct VarListState;
struct DesignColumn;

// Runs the expansion once per step; NULL or a state without CLASS (and
// without crossings) returns at once.
void proc_class_expand(VarListState* lists);

// One ClassVarRecord per taking-part name and a read list over the input
// for them (*LIST). 0, or -1 when memory runs out; a name the input does
// not hold ends the step with 112 (496/2416 for a CLASS name, 2417 else).
int32_t proc_class_resolve_vars(VarListState* lists, HostVarList** list);

// Finishes LIST, reads the input once (every BY group) through IO and
// collects the levels, then builds the main-effect columns. 0, or -1 when
// memory runs out.
int32_t proc_class_collect_levels(HostVarList* list, HostRecordIo* io, int64_t observations, VarListState* lists);

// The columns of every distinct crossing with a CLASS factor. 0, or -1
// when memory runs out or the columns would be more than a data set holds.
int32_t proc_class_effect_columns(VarListState* lists);

// Sets COLUMN's value for the current observation.
void proc_class_design_value(DesignColumn* column);

// The current observation's level of every CLASS variable, into the
// records' level_index.
void proc_class_observation_levels(VarListState* lists);
