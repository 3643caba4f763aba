// The steps of the MODEL statement's interpretation, one file each: the
// option slots it reads, the row layout and dimensions with their work
// arrays, and the parameter names. Each step leaves a failure code in
// ctx->status and returns it (0 on success).
#pragma once
#include <cstdint>

#include "abi/parse_records.h"

struct ProcContext;
struct ModelSpec;

// MODEL option slots and switch bits read by the interpretation.
enum MdlSlot : int32_t {
  kSlotMethod = 2,
  kSlotType = 3,
  kSlotInitial = 8,
  kSlotMaxIter = 9,
  kSlotConverge = 10,
  kSlotSingular = 11,
  kSlotUpdate = 12,
  kSlotLsMethod = 13,
  kSlotOptMethod = 14,
  kSlotCovest = 15,
  kSlotNsimul = 17,
  kSlotSeed = 18,
  kSlotAddValue = 20,
  kSlotAddMaxIt = 22,
  kSlotRandInit = 23,
  kSlotAddRandom = 24,
  kSlotRandNum = 25,
  kSlotHaltonStart = 28,
  kSlotDataScale = 30,
  kSlotGaussMaxIt = 42,
  kSlotIntOrder = 43,
  kSlotDist = 50,
  kSlotIntegrate = 51,
};

// The slot's number (0 when the record has no such slot).
double mdl_slot_number(const StmtRecord* model, int32_t slot);
// Its integer part; NaN or a missing value gives 0, values beyond the int32
// range the nearest bound.
int32_t mdl_slot_int(const StmtRecord* model, int32_t slot);
int32_t mdl_int_part(double v);
// A number list: its count (0 when empty) and its doubles.
int32_t mdl_slot_list(const StmtRecord* model, int32_t slot, const double** values);

// The model's specification through the run state's cursors.
const ModelSpec* mdl_spec(const ProcContext* ctx);

// A block from the per-model pool; a size of 0 or less gives NULL without
// failing; no memory leaves 1016 in ctx->status and gives NULL.
void* mdl_alloc(ProcContext* ctx, int64_t bytes, int32_t flags);

// Mixed-logit coefficient kinds (before the first pass).
int32_t mdl_mxl_kinds(ProcContext* ctx);
// Row layout, reader, INITIAL= and ADDVALUE= copies, row buffer and the
// first pass's cross-product arrays.
int32_t mdl_row_layout(ProcContext* ctx, const StmtRecord* model);
// Dimensions and K after the first pass; the DATASCALE=INFNORM arrays.
int32_t mdl_dimensions(ProcContext* ctx);
// The Gauss–Laguerre settings and arrays of a heteroscedastic extreme value model.
int32_t mdl_laguerre_setup(ProcContext* ctx, const StmtRecord* model);
// Probit index arrays and the GhkState.
int32_t mdl_probit_setup(ProcContext* ctx);
// The work arrays, with the 2^31-byte rule.
int32_t mdl_work_arrays(ProcContext* ctx);
// Parameter names and labels, response and choice names.
int32_t mdl_param_names(ProcContext* ctx);
