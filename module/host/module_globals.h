// Module-wide globals that mcn_main fills once at load (module_globals.cpp),
// and the load entry points themselves (proc/module_entry.cpp).
#pragma once
#include <cstdint>

#include "abi/host_env.h"
#include "abi/module_records.h"

extern HostEnv* host_env;
extern void* host_module_ref;
extern uint32_t host_cpu_features;
extern HxToolkit* hx_toolkit;

extern "C" const ModuleImageInfo* mcn_main(HostEnv* env, void* module_ref);
extern "C" int32_t hxvercn1(void* buffer);

int32_t rt_dll_entry(void* module, uint32_t reason, void* reserved);
HostEnv* rt_capture_cpu_features();

extern const ModuleImageInfo module_image_info;
extern const ProcModuleHeader proc_module_header;
extern const ModuleVersionInfo module_version_info;
