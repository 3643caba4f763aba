// The optimisation bridge as the procedure and the optimisation module both
// see it: the bridge record, its operation table, the callback table the
// procedure fills, the request codes and the run status classes. The records
// the bridge points at are in nlo_records.h.
#pragma once
#include <cstddef>
#include <cstdint>

struct NloBridge;
struct NloOptions;
struct NloOutput;
struct NloOutputHolder;
struct NloResults;
struct StmtRecord;

// Callbacks return 0, or 1 on failure.
using NloCallback = int32_t (*)(NloBridge*);
using NloConstraintCallback = int32_t (*)(NloBridge*, int32_t index, double* row, double* constant);

struct NloCallbacks {
  NloConstraintCallback constraints;  // 0x00: slot 0
  NloCallback objective;              // 0x08: slot 1
  NloCallback gradient;               // 0x10: slot 2
  NloCallback hessian;                // 0x18: slot 3
  void* unused_4;                     // 0x20: slot 4, never set
  NloCallback crossproduct;           // 0x28: slot 5
};
static_assert(offsetof(NloCallbacks, constraints) == 0x00);
static_assert(offsetof(NloCallbacks, objective) == 0x08);
static_assert(offsetof(NloCallbacks, gradient) == 0x10);
static_assert(offsetof(NloCallbacks, hessian) == 0x18);
static_assert(offsetof(NloCallbacks, unused_4) == 0x20);
static_assert(offsetof(NloCallbacks, crossproduct) == 0x28);
static_assert(sizeof(NloCallbacks) == 0x30);

struct NloBridgeOps {
  void (*bridge_terminate)(NloBridge*);                                      // slot 0
  int32_t (*bridge_run)(NloBridge*);                                         // slot 1
  void (*bridge_reset)(NloBridge*);                                          // slot 2
  int32_t (*bridge_apply_options)(NloBridge*, NloOptions*, const StmtRecord*);  // slot 3
  int32_t (*bridge_setup)(NloBridge*, NloOutput*);                           // slot 4
  void* unused_5_9[5];                                                       // slots 5..9: NULL
  int32_t (*bridge_request)(NloBridge*);                                     // slot 10
};
static_assert(offsetof(NloBridgeOps, bridge_terminate) == 0 * 8);
static_assert(offsetof(NloBridgeOps, bridge_run) == 1 * 8);
static_assert(offsetof(NloBridgeOps, bridge_reset) == 2 * 8);
static_assert(offsetof(NloBridgeOps, bridge_apply_options) == 3 * 8);
static_assert(offsetof(NloBridgeOps, bridge_setup) == 4 * 8);
static_assert(offsetof(NloBridgeOps, unused_5_9) == 5 * 8);
static_assert(offsetof(NloBridgeOps, bridge_request) == 10 * 8);
static_assert(sizeof(NloBridgeOps) == 11 * 8);

// 184 bytes, allocated zero-filled by the procedure and filled by the
// module's entry function.
struct NloBridge {
  NloCallbacks* callbacks;          // 0x00
  uint8_t reserved_0x08[0x10];
  NloOutputHolder* output_holder;   // 0x18: its +0x10 is the NloOutput
  NloOptions* options;              // 0x20: the current option block
  uint8_t reserved_0x28[0x08];
  void* module;                     // 0x30: module handle written by host_module_load
  uint8_t reserved_0x38[0x10];
  NloResults* results;              // 0x48
  uint8_t reserved_0x50[0x10];
  const NloBridgeOps* ops;          // 0x60
  void* engine;                     // 0x68: the module's own state
  uint8_t reserved_0x70[0x48];
};
static_assert(offsetof(NloBridge, callbacks) == 0x00);
static_assert(offsetof(NloBridge, output_holder) == 0x18);
static_assert(offsetof(NloBridge, options) == 0x20);
static_assert(offsetof(NloBridge, module) == 0x30);
static_assert(offsetof(NloBridge, results) == 0x48);
static_assert(offsetof(NloBridge, ops) == 0x60);
static_assert(offsetof(NloBridge, engine) == 0x68);
static_assert(sizeof(NloBridge) == 184);

// The module's entry function: fills the bridge, returns 0 (nonzero on
// failure, with nothing left allocated).
using NloEntry = int32_t (*)(NloBridge*, int32_t* word);

// Technique codes of the option block's technique word (TECHNIQUE= of an
// NLOPTIONS statement). The procedure refuses 7, 8, 16, 20 and 21, which do
// not fit a likelihood; 11 is the procedure's own quasi-Newton default.
enum NloTechniqueCode : int32_t {
  TECH_NONE = 1,
  TECH_TRUREG = 2,
  TECH_NEWRAP = 3,
  TECH_NRRIDG = 4,
  TECH_OLDRAP = 6,
  TECH_REFUSED_7 = 7,  // no keyword names it
  TECH_LEVMAR = 8,
  TECH_DBLDOG = 9,
  TECH_QUANEW = 10,
  TECH_QUANEW_PROC = 11,
  TECH_HYQUAN = 12,
  TECH_CONGRA = 13,
  TECH_NMSIMP = 14,
  TECH_NMSIM2 = 15,
  TECH_QUADAS = 16,
  TECH_LICOMP = 20,
  TECH_VMCWD = 21,
};

// Covariance kinds of the bridge's covariance settings (NloCovarianceSettings
// covariance_kind): the sandwich H+ (G'G) H+, the inverse Hessian, the
// inverse of the cross-product of the per-set gradients.
enum NloCovarianceKind : int32_t {
  NLO_COV_SANDWICH = 1,
  NLO_COV_HESSIAN = 2,
  NLO_COV_OUTER_PRODUCT = 5,
};

// Derivative kinds of the option block (NloOptions derivative_kind): the
// Hessian by forward or by central differences of the analytic gradient;
// any other value takes the Hessian callback when there is one, else
// central differences.
enum NloDerivativeKind : int32_t {
  NLO_FD_FORWARD = 5,
  NLO_FD_CENTRAL = 6,
};

// Request codes stored in NloResults.request for bridge_request.
enum : int32_t {
  NLO_REQ_HESSIAN = 1,
  NLO_REQ_COVARIANCE = 2,
  NLO_REQ_PRINT_RESULTS = 7,
  NLO_REQ_ACTIVE_CONSTRAINTS = 8,
  NLO_REQ_ACTIVE_BOUNDS = 9,
};

// Run statuses.
enum : int32_t {
  NLO_STATUS_ABSGCONV = 0,
  NLO_STATUS_GCONV = 1,
  NLO_STATUS_GCONV2 = 2,
  NLO_STATUS_FCONV = 3,
  NLO_STATUS_FCONV2 = 4,
  NLO_STATUS_ABSFCONV = 5,
  NLO_STATUS_XCONV = 6,
  NLO_STATUS_ABSXCONV = 7,
  NLO_STATUS_ABSCONV = 8,
  NLO_STATUS_NONE = 10,
  NLO_STATUS_START_FAILED = -1,
  NLO_STATUS_CONSTRAINTS = -2,
  NLO_STATUS_BREAKDOWN = -4,
  NLO_STATUS_STOPPED = -5,
  NLO_STATUS_ITERATION_LIMIT = -8,
};

inline bool nlo_status_converged(int32_t s) { return s >= 0; }
inline bool nlo_status_restartable(int32_t s) { return s == -5 || s == -8; }
inline bool nlo_status_failed(int32_t s) { return s < 0 && !nlo_status_restartable(s); }
