// The naming steps every layout shares (est_layout.h): names are formed on
// a 32-character blank buffer, as OUTEST= and the labels hold them.
#include <cstdint>
#include <cstring>

#include "est/est.h"
#include "est/est_layout.h"
#include "est/est_model_types.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "msg_names.h"

namespace {

// The entry with the name's text; NULL without room.
ParamEntry* add(LayoutCursor& c, const char* name, int32_t length, ParamRole role, int32_t estimate) {
  ParamEntry* e = param_table_add(c.table);
  if (e == nullptr) return nullptr;
  const int32_t n = rt_min_int(length, kParamNameWidth);
  if (n > 0) std::memcpy(e->name, name, static_cast<size_t>(n));
  e->name_length = n;
  e->estimate = estimate;
  e->role = role;
  // A default only: layouts that need another start, a bound or a scaling set it through c.last
  // after the step returns 0. After a failure c.last still points at the entry before, so the code
  // must be tested first.
  e->start = kEstCoefStart;
  c.last = e;
  return e;
}

// The variable's name: its length with *chars set, or -1.
int32_t name_of(const LayoutCursor& c, int32_t var, const char** chars) {
  // Cutting the length to the name width lets callers copy the name into a buffer of that width.
  const int32_t length = c.source->var_name(c.source->user, var, chars);
  return length < 0 ? -1 : rt_min_int(length, kParamNameWidth);
}

}  // namespace

bool est_layout_listed(const int32_t* list, int32_t count, int32_t value) {
  return list && count > 0 && rt_count_equal(list, count, &value, kElemInt32A) > 0;
}

// Unlike the other steps this leaves c.next alone, since the caller supplies the position.
int32_t est_layout_named(LayoutCursor& c, const char* name, int32_t length, ParamRole role, int32_t estimate) {
  return add(c, name, length, role, estimate) ? 0 : kLayoutNoRoom;
}

int32_t est_layout_var(LayoutCursor& c, int32_t var, ParamRole role) {
  const char* chars = nullptr;
  const int32_t length = name_of(c, var, &chars);
  if (length < 0) return kLayoutNoName;
  return add(c, chars, length, role, c.next++) ? 0 : kLayoutNoRoom;
}

int32_t est_layout_var_suffixed(LayoutCursor& c, int32_t var, const char* suffix, ParamRole role) {
  const char* chars = nullptr;
  const int32_t length = name_of(c, var, &chars);
  if (length < 0) return kLayoutNoName;
  char name[kParamNameWidth];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, chars, static_cast<size_t>(length));
  const auto extra = static_cast<int32_t>(std::strlen(suffix));
  // With the width of 32, a name of 30 characters still takes "_M" but not "_STD", which would
  // make 34. It is refused rather than cut.
  if (length + extra > kParamNameWidth) {
    host_msg_issue(msg::name_too_long, length, name);
    return kLayoutNameTooLong;
  }
  std::memcpy(name + length, suffix, static_cast<size_t>(extra));
  return add(c, name, length + extra, role, c.next++) ? 0 : kLayoutNoRoom;
}

int32_t est_layout_coded(LayoutCursor& c, const char* prefix, ParamRole role, int32_t v, int32_t v2) {
  char name[kParamNameWidth];
  std::memset(name, ' ', sizeof name);
  auto at = static_cast<int32_t>(std::strlen(prefix));
  std::memcpy(name, prefix, static_cast<size_t>(at));
  at = est_append_int(v, name, at, kParamNameWidth);
  // INT32_MIN marks the second code as absent. Prefix "RHO_" with codes 3 and 1 gives RHO_31.
  if (v2 != INT32_MIN) at = est_append_int(v2, name, at, kParamNameWidth);
  return add(c, name, at, role, c.next++) ? 0 : kLayoutNoRoom;
}

int32_t est_layout_coefficients(LayoutCursor& c) {
  const LayoutSource& s = *c.source;
  for (int32_t i = 0; i < s.regressor_count; ++i) {
    if (int32_t rc = est_layout_var(c, s.regressors[i], ParamRole::kCoefficient); rc != 0) return rc;
    c.last->scaling = ParamScaling::kDivisor;
    // The divisor is the effect's place in the regressor list, so the third effect takes divisor
    // 2.
    c.last->divisor = i;
  }
  return 0;
}
