// The steps of the MODEL statement's interpretation, one file each: the
// option slots it reads, the row layout and dimensions with their work
// arrays, and the parameter names. Each step leaves a failure code in
// ctx->status and returns it (0 on success).
#pragma once
#include <cstdint>

#include "abi/parse_records.h"
#include "gram_symbols.h"

struct ProcContext;
struct ModelSpec;

// MODEL option slots read by the interpretation.
using gram_model::kSlotMethod;
using gram_model::kSlotType;
using gram_model::kSlotInitial;
using gram_model::kSlotMaxIter;
using gram_model::kSlotConverge;
using gram_model::kSlotSingular;
using gram_model::kSlotUpdate;
using gram_model::kSlotLsMethod;
using gram_model::kSlotOptMethod;
using gram_model::kSlotCovest;
using gram_model::kSlotNsimul;
using gram_model::kSlotSeed;
using gram_model::kSlotAddValue;
using gram_model::kSlotAddMaxIt;
using gram_model::kSlotRandInit;
using gram_model::kSlotAddRandom;
using gram_model::kSlotRandNum;
using gram_model::kSlotHaltonStart;
using gram_model::kSlotDataScale;
using gram_model::kSlotGaussMaxIt;
using gram_model::kSlotIntOrder;
using gram_model::kSlotDist;
using gram_model::kSlotIntegrate;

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
// The coefficient kind (CoefDist) of effect var of a mixed logit: the
// first of the FIXED, NORMAL, UNIFORM and LOGNORMAL lists that holds it,
// fixed when none does. The one rule of what is random.
int32_t mdl_mxl_coef_kind(const ModelSpec* spec, int32_t var);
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
