// The value of one design column for the current observation: 1 or 0 per
// CLASS factor (missing for a missing numeric factor that does not match),
// times the value of every other factor (missing when that is missing).
#include "abi/missing.h"
#include "proc/class/class_expand.h"
#include "proc/class/class_records.h"

void proc_class_design_value(DesignColumn* column) {
  double value = 1.0;
  for (int32_t f = 0; f < column->factor_count; ++f) {
    const ClassVarRecord* factor = column->factors[f];
    if (factor->is_class) {
      if (factor->level_index >= 0 && factor->level_index == column->level_numbers[f]) continue;
      bool missing_factor = factor->kind == kClassKindNumeric && is_missing(factor->value);
      value = missing_factor || is_missing(value) ? missing_value() : 0.0;
    } else if (is_missing(factor->value)) {
      value = missing_value();
    } else if (!is_missing(value)) {
      value *= factor->value;
    }
  }
  column->value = value;
}
