// Checked double-to-int32 conversion (see rt_convert.h).
#include "host/rt_convert.h"

int32_t rt_trunc_to_int32(double v, int32_t* out) {
  // Both bounds are exact doubles; a NaN fails both comparisons.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}
