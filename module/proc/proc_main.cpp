// Procedure entry. For now a step only ends with code 0; the real driver
// (parse, set-up, BY-group loop) replaces this.
#include "proc/proc_main.h"

#include "host/host_vectors.h"

int proc_main() {
  return host_step_end(0, 0);
}
