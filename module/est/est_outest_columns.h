// The parameter columns of the OUTEST= data set, by model type: one walk
// that both the definition (names) and the rows (which estimate each
// column holds) go through, so the two never disagree.
#pragma once
#include <cstdint>

struct ModelSpec;
struct NestTree;
struct ParamTable;

struct OutestNaming {
  const ModelSpec* spec;
  const NestTree* tree;        // a nested logit's tree, NULL or empty without levels
  const int32_t* regressors;   // the MODEL statement's effects, statement order
  int32_t regressor_count;
  // Input variable VAR's name: its length with *chars set, or -1 after the
  // host's message.
  int32_t (*var_name)(void* user, int32_t var, const char** chars);
  void* user;
};

// One column: its name and the position of its value in the estimates,
// -1 for a column that stays missing. 0 to go on.
using OutestColumnSink = int32_t (*)(void* user, const char* name, int32_t length, int32_t param);

// Walks the parameter columns in order. 0; 1008 after message 688/373 when
// a name would pass 32 characters; 1012 when a variable name cannot be
// read; 108 when a nested-logit node needing inclusive values has no child
// node among its members; or the sink's nonzero result.
int32_t est_outest_columns(const OutestNaming& naming, OutestColumnSink sink, void* sink_user);
// The table of those columns, its entries from the task allocator (free it
// with param_table_free); the same answers but the sink's.
int32_t est_outest_layout(const OutestNaming& naming, ParamTable* table);
