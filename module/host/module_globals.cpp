// The module-wide globals that mcn_main fills at load. They live apart from
// the load entry points, which name the procedure's main routine, so that
// every layer can reach the host without reaching the procedure.
#include "host/module_globals.h"

HostEnv* host_env = nullptr;
void* host_module_ref = nullptr;
uint32_t host_cpu_features = 0;
HxToolkit* hx_toolkit = nullptr;

HostEnv* rt_capture_cpu_features() {
  host_cpu_features = *host_env->cpu_info->feature_word;
  return host_env;
}
