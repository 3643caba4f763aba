// The stand-in diagnostic of routines not yet available.
#include "host/rt_placeholder.h"

#include "host/host_vectors.h"

int32_t rt_not_available(const char* routine) {
  host_log_printf("ERROR: %s is not available in this build.", routine);
  return 1012;
}
