// The OUTEST= parameter columns (see est_outest_columns.h): the entries of
// the parameter table the model type's layout makes from the
// specification, the effects and, for a nested logit, the tree.
#include "est/est_outest_columns.h"

#include "abi/host_env.h"
#include "host/module_globals.h"
#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/setup_records.h"
#include "est/est_model_types.h"
#include "host/step_codes.h"

namespace {

// The step code of a layout's answer.
int32_t layout_code(int32_t rc) {
  switch (rc) {
    case 0:
      return 0;
    case kLayoutNameTooLong:
      return kStepSetupError;
    case kLayoutBadTree:
      return kStepDataError;
    case kLayoutNoRoom:
      return kStepNoMemory;
    default:
      return kStepInconsistent;
  }
}

}  // namespace

int32_t est_outest_layout(const OutestNaming& naming, ParamTable* table) {
  const ModelSpec* spec = naming.spec;
  // A model without a type (which its MODEL statement refuses when it
  // runs) has its effects as the columns meanwhile.
  const ModelKind* kind = est_model_kind(spec ? spec->model_type : MODEL_CL);
  if (kind == nullptr) kind = est_model_kind(MODEL_CL);
  param_table_init(table, host_env->task_allocator);
  LayoutSource source{spec,
                      naming.tree,
                      naming.regressors,
                      naming.regressor_count,
                      spec ? spec->alt_values : nullptr,
                      spec ? spec->alt_count : 0,
                      naming.var_name,
                      naming.user};
  return layout_code(kind->layout(&source, table));
}

int32_t est_outest_columns(const OutestNaming& naming, OutestColumnSink sink, void* sink_user) {
  ParamTable table;
  int32_t rc = est_outest_layout(naming, &table);
  for (int32_t i = 0; rc == 0 && i < table.count; ++i) {
    const ParamEntry& e = table.entries[i];
    rc = sink(sink_user, e.name, e.name_length, e.estimate);
  }
  param_table_free(&table);
  return rc;
}
