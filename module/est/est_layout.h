// The layouts and dimensions of the built-in model types (ModelKind's
// layout and dimensions hooks), one file per type, and the naming steps
// they share (est_layout_names.cpp).
#pragma once
#include <cstdint>

#include "core/param_table.h"

struct ProcContext;

int32_t est_layout_cl(const LayoutSource* source, ParamTable* table);
int32_t est_layout_hev(const LayoutSource* source, ParamTable* table);
int32_t est_layout_nl(const LayoutSource* source, ParamTable* table);
int32_t est_layout_mxl(const LayoutSource* source, ParamTable* table);
int32_t est_layout_mnp(const LayoutSource* source, ParamTable* table);

// Sizes of ModelState the type's parameters need (param_count, xpx_dim,
// and the type's own counts); 0 or the step code with ctx->status.
int32_t est_dimensions_cl(ProcContext* ctx);
int32_t est_dimensions_hev(ProcContext* ctx);
int32_t est_dimensions_nl(ProcContext* ctx);
int32_t est_dimensions_mxl(ProcContext* ctx);
int32_t est_dimensions_mnp(ProcContext* ctx);

// The naming steps. Each adds one entry at the next estimate position
// (LayoutCursor.next) and gives 0 or a kLayout* answer.
struct LayoutCursor {
  const LayoutSource* source;
  ParamTable* table;
  int32_t next = 0;          // the next estimate position
  ParamEntry* last = nullptr;  // the entry just added
};

// The variable's own name.
int32_t est_layout_var(LayoutCursor& c, int32_t var, ParamRole role);
// The variable's name followed by suffix; kLayoutNameTooLong after message
// 688/373 when the whole would pass 32 characters.
int32_t est_layout_var_suffixed(LayoutCursor& c, int32_t var, const char* suffix, ParamRole role);
// prefix followed by one or, when v2 is given, two alternative codes.
int32_t est_layout_coded(LayoutCursor& c, const char* prefix, ParamRole role, int32_t v, int32_t v2 = INT32_MIN);
// A name the caller has formed, at estimate position estimate (-1: none).
int32_t est_layout_named(LayoutCursor& c, const char* name, int32_t length, ParamRole role, int32_t estimate);
// Every effect as a coefficient scaled by its own column's divisor.
int32_t est_layout_coefficients(LayoutCursor& c);
// Whether value is among list's count entries.
bool est_layout_listed(const int32_t* list, int32_t count, int32_t value);
