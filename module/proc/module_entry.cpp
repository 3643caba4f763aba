// Load entry points of the procedure module and the constant records it
// hands to the host. mcn_main only records what the host gives it: it
// allocates nothing and calls no host service.
#include <cstring>

#include "abi/version_data.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "proc/proc_main.h"

// The platform's math-library error mode has no counterpart on glibc, whose
// functions already return their default results and raise the matching
// floating-point flags; nothing is set here.

static const char legal_notice[] =
    "qrv procedure module " QRV_VERSION_TEXT ". Distributed with the qrv program.";

const ProcModuleHeader proc_module_header = {
    0, -1, 1024, 1024, {'z', 'y', 'r', 'q', 'r', 'v', ' ', ' '},
    0, &proc_main, 3, 9683, 0x0000000F2013A7C0ULL,
};

const ModuleImageInfo module_image_info = {
    "ZYR_Image_Information=",
    kModuleImageMagic,
    8,
    QRV_VERSION_TEXT,
    QRV_VERSION_TEXT " M0 " QRV_RELEASE_DATE,
    QRV_RELEASE_DATE,
    &module_image_info.headers[0],
    legal_notice,
    "001",
    {&proc_module_header, nullptr},
};

static const char version_hotfix_marker[] = "ZYR_Hotfix_Information=        ";
static const char version_image_marker[] = "ZYR_Image_Description=        ";

const ModuleVersionInfo module_version_info = {
    QRV_VERSION_TEXT,
    "qrv/module",
    "",
    QRV_RELEASE_EPOCH,
    "kuv",
    "qrv",
    "kuv",
    "qrv-" QRV_VERSION_TEXT,
    "",
    "version",
    "::",
    "",
    version_hotfix_marker,
    "linux-x64",
    version_image_marker,
    "linux-x64-gcc",
    QRV_RELEASE_DATE " 00:00:00",
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

extern "C" const ModuleImageInfo* mcn_main(HostEnv* env, void* module_ref) {
  host_env = env;
  host_module_ref = module_ref;
  rt_capture_cpu_features();
  num_lanes_fill(host_cpu_features);
  hx_toolkit = env->toolkit;
  return &module_image_info;
}

extern "C" int32_t hxvercn1(void* buffer) {
  std::memcpy(buffer, &module_version_info, sizeof(ModuleVersionInfo));
  return 0;
}

int32_t rt_dll_entry(void*, uint32_t, void*) {
  return 1;
}
