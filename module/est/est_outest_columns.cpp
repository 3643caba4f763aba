// The OUTEST= parameter columns by model type (see est_outest_columns.h).
// Names are built on a 32-character blank buffer; the nested-logit names
// come from the builders the model set-up names its parameters with.
#include "est/est_outest_columns.h"
#include "host/step_codes.h"
#include "msg_names.h"

#include <cstring>

#include "core/model_records.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "model/mdl_nest_param_names.h"
#include "model/nest_tree.h"

namespace {

constexpr int32_t kNameWidth = 32;

struct Walk {
  const OutestNaming& in;
  OutestColumnSink sink;
  void* user;
  int32_t next_param = 0;  // estimates are in column order but for the nested logit
  char name[kNameWidth] = {};
};

int32_t emit(Walk& w, int32_t length, int32_t param) { return w.sink(w.user, w.name, length, param); }

// The variable's name into w.name; its length, or -1.
int32_t put_var(Walk& w, int32_t var) {
  const char* chars = nullptr;
  int32_t length = w.in.var_name(w.in.user, var, &chars);
  if (length < 0) return -1;
  length = rt_min_int(length, kNameWidth);
  std::memset(w.name, ' ', kNameWidth);
  std::memcpy(w.name, chars, static_cast<size_t>(length));
  return length;
}

// The variable's name followed by SUFFIX; refused with 688/373 when the
// whole name would pass 32 characters.
int32_t suffixed(Walk& w, int32_t var, const char* suffix) {
  int32_t length = put_var(w, var);
  if (length < 0) return kStepInconsistent;
  int32_t extra = static_cast<int32_t>(std::strlen(suffix));
  if (length + extra > kNameWidth) {
    host_msg_issue(msg::name_too_long, length, w.name);
    return kStepSetupError;
  }
  std::memcpy(w.name + length, suffix, static_cast<size_t>(extra));
  return emit(w, length + extra, w.next_param++);
}

int32_t plain(Walk& w, int32_t var) {
  int32_t length = put_var(w, var);
  if (length < 0) return kStepInconsistent;
  return emit(w, length, w.next_param++);
}

// PREFIX followed by one or two alternative values.
int32_t coded(Walk& w, const char* prefix, int32_t v, int32_t v2 = INT32_MIN) {
  std::memset(w.name, ' ', kNameWidth);
  int32_t at = static_cast<int32_t>(std::strlen(prefix));
  std::memcpy(w.name, prefix, static_cast<size_t>(at));
  at = est_append_int(v, w.name, at, kNameWidth);
  if (v2 != INT32_MIN) at = est_append_int(v2, w.name, at, kNameWidth);
  return emit(w, at, w.next_param++);
}

int32_t regressors(Walk& w) {
  for (int32_t i = 0; i < w.in.regressor_count; ++i)
    if (int32_t rc = plain(w, w.in.regressors[i]); rc != 0) return rc;
  return 0;
}

bool listed_in(const int32_t* list, int32_t count, int32_t value) {
  return list && count > 0 && rt_count_equal(list, count, &value, kElemInt32A) > 0;
}

// SCALE<v> for every alternative not in UNITSCALE=, or all but the first.
int32_t hev(Walk& w, const ModelSpec& s) {
  for (int32_t a = 0; a < s.alt_count; ++a) {
    int32_t v = s.alt_values[a];
    bool fixed = s.unit_scale_count > 0 ? listed_in(s.unit_scale_alts, s.unit_scale_count, v) : a == 0;
    if (fixed) continue;
    if (int32_t rc = coded(w, "SCALE", v); rc != 0) return rc;
  }
  return 0;
}

// STD_<v> and RHO_<v_i><v_k>, the reference alternative left out.
int32_t probit(Walk& w, const ModelSpec& s) {
  const int32_t J = s.alt_count;
  const int32_t* v = s.alt_values;
  const bool listed = s.unit_variance_given && s.unit_variance_count > 0;
  for (int32_t a = 0; a < J; ++a) {
    bool free = listed ? !listed_in(s.unit_variance_alts, s.unit_variance_count, v[a]) : a < J - 2;
    if (free)
      if (int32_t rc = coded(w, "STD_", v[a]); rc != 0) return rc;
  }
  if (J < 3) return 0;
  int32_t reference = listed ? s.unit_variance_alts[s.unit_variance_count - 1] : v[J - 1];
  for (int32_t i = 1; i < J; ++i)
    for (int32_t k = 0; k < i; ++k) {
      if (v[i] == reference || v[k] == reference) continue;
      if (int32_t rc = coded(w, "RHO_", v[i], v[k]); rc != 0) return rc;
    }
  return 0;
}

// Fixed coefficients by name, random ones as _M and _S, then the normal
// and the uniform error components as _STD.
int32_t mixed(Walk& w, const ModelSpec& s) {
  for (int32_t i = 0; i < w.in.regressor_count; ++i) {
    int32_t var = w.in.regressors[i];
    bool fixed = listed_in(s.fixed_vars, s.fixed_count, var);
    int32_t rc = fixed ? plain(w, var) : suffixed(w, var, "_M");
    if (rc == 0 && !fixed) rc = suffixed(w, var, "_S");
    if (rc != 0) return rc;
  }
  for (int32_t i = 0; i < s.normal_ec_count; ++i)
    if (int32_t rc = suffixed(w, s.normal_ec_vars[i], "_STD"); rc != 0) return rc;
  for (int32_t i = 0; i < s.uniform_ec_count; ++i)
    if (int32_t rc = suffixed(w, s.uniform_ec_vars[i], "_STD"); rc != 0) return rc;
  return 0;
}

// An estimate position the tree's layout really has, else -1 (missing).
int32_t within(const NestTree* tree, int32_t param) {
  return param >= 0 && param < mdl_nest_param_total(tree, tree->level_count) ? param : -1;
}

// The utility columns of one node: var_L<l>[G<id>] from the node's offset.
int32_t nest_utilities(Walk& w, int32_t l, int32_t j) {
  const NestTree* tree = w.in.tree;
  const NestLevel* lv = mdl_nest_level(tree, l);
  const NestNode& node = lv->nodes[j];
  if (lv->shared_utility && !node.holds_shared_utility) return 0;
  int32_t offset = mdl_nest_param_offset(tree, l, j);
  for (int32_t k = 0; k < node.utility_count; ++k) {
    int32_t column = node.utility_columns ? node.utility_columns[k] : 0;
    if (column < 1 || column > w.in.regressor_count) return kStepInconsistent;
    const char* chars = nullptr;
    int32_t length = w.in.var_name(w.in.user, w.in.regressors[column - 1], &chars);
    if (length < 0) return kStepInconsistent;
    if (mdl_nest_utility_name(chars, length, l, lv->shared_utility ? -1 : node.id, w.name) < 0) return kStepSetupError;
    int32_t rc = emit(w, static_cast<int32_t>(rt_trimmed_length(w.name, kNameWidth)), within(tree, offset + k));
    if (rc != 0) return rc;
  }
  return 0;
}

// The inclusive-value columns of one node of level l >= 2. A node marked
// no_iv is named like any other, only its values stay missing.
int32_t nest_ivs(Walk& w, int32_t l, int32_t j, int32_t* members) {
  const NestTree* tree = w.in.tree;
  NestNode& node = mdl_nest_level(tree, l)->nodes[j];
  const uint8_t no_iv = node.no_child_iv;
  node.no_child_iv = 0;
  int32_t count = mdl_nest_iv_name_members(tree, l, j, tree->shared_iv, tree->degenerate_nests, members);
  node.no_child_iv = no_iv;
  bool any_child = false;
  for (int32_t m = 0; m < node.member_count && !any_child; ++m)
    any_child = mdl_nest_find_node(tree, l - 1, j, node.members[m]) >= 0;
  if (count > 0 && !any_child) return kStepDataError;
  for (int32_t c = 0; c < count; ++c) {
    int32_t child = -1;
    if (members[c] >= 0) {
      child = mdl_nest_find_node(tree, l - 1, j, members[c]);
    } else {
      for (int32_t m = 0; m < node.member_count && child < 0; ++m)
        child = mdl_nest_find_node(tree, l - 1, j, node.members[m]);
    }
    int32_t param = no_iv || child < 0 ? -1 : within(tree, mdl_nest_iv_param_index(tree, l - 1, child));
    int32_t length = mdl_nest_iv_name(l, node.id, members[c], w.name);
    if (length < 0) return kStepSetupError;
    if (int32_t rc = emit(w, length, param); rc != 0) return rc;
  }
  return 0;
}

int32_t nested(Walk& w) {
  const NestTree* tree = w.in.tree;
  int32_t widest = 0;
  for (int32_t l = 1; l <= tree->level_count; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    for (int32_t j = 0; lv && j < lv->node_count; ++j) widest = rt_max_int(widest, lv->nodes[j].member_count);
  }
  auto* members = static_cast<int32_t*>(rt_alloc(host_env->task_allocator, rt_max_int(widest, 1) * 4, 0));
  if (!members) return kStepInconsistent;
  int32_t rc = 0;
  for (int32_t l = 1; l <= tree->level_count && rc == 0; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    for (int32_t j = 0; lv && j < lv->node_count && rc == 0; ++j) {
      if (lv->nodes[j].member_count <= 0) continue;
      rc = nest_utilities(w, l, j);
      if (rc == 0 && l >= 2) rc = nest_ivs(w, l, j, members);
    }
  }
  rt_free(host_env->task_allocator, members);
  return rc;
}

}  // namespace

int32_t est_outest_columns(const OutestNaming& naming, OutestColumnSink sink, void* sink_user) {
  Walk w{naming, sink, sink_user};
  const ModelSpec* spec = naming.spec;
  int32_t type = spec ? spec->model_type : MODEL_CL;
  switch (type) {
    case MODEL_MXL:
      return mixed(w, *spec);
    case MODEL_NL:
      if (naming.tree && naming.tree->level_count > 0) return nested(w);
      return regressors(w);
    case MODEL_HEV:
      if (int32_t rc = regressors(w); rc != 0) return rc;
      return hev(w, *spec);
    case MODEL_MNP:
      if (int32_t rc = regressors(w); rc != 0) return rc;
      return probit(w, *spec);
    default:
      return regressors(w);
  }
}
