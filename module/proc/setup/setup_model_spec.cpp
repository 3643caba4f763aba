// The specification of one MODEL statement: model type, responses and
// effects, the alternatives from CHOICE= or NCHOICE=, the unit-scale and
// unit-variance alternatives and the random-coefficient and
// error-component lists of a mixed logit.
#include <cstring>

#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est_model_types.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_log_text.h"
#include "msg_names.h"
#include "proc/setup/setup_models.h"
#include "proc/setup/setup_values.h"
#include "proc/stmt/stmt_state.h"
#include "gram_symbols.h"

namespace {

using gram_model::kSlotType;
using gram_model::kSlotResponses;
using gram_model::kSlotAddValueCounts;
using gram_model::kSlotPanelId;
using gram_model::kSlotUnitVariance;
using gram_model::kSlotUnitScale;
using gram_model::kSlotChoiceVars;
using gram_model::kSlotChoiceValues;
using gram_model::kSlotChoiceVarMarks;
using gram_model::kSlotChoiceValueMarks;
using gram_model::kSlotNchoice;

// Integer parts of COUNT numbers of option NAME, NULL after a conversion
// message (*ok false) or when COUNT is 0.
int32_t* int_parts(const double* numbers, int32_t count, const char* name, bool* ok) {
  int32_t* out = proc_ints_alloc(count);
  // The first number that fails conversion ends the loop. A caller tells that case from an empty
  // list by *ok, not by the pointer.
  for (int32_t i = 0; i < count; ++i)
    if (proc_int_part(numbers[i], name, &out[i]) != 0) {
      *ok = false;
      return nullptr;
    }
  return out;
}

// The values of the first group that lists VAR and has a value.
bool choice_values(const StmtRecord* model, int32_t var, ChoiceEntry& entry) {
  const OptionSlot* s = model->slots;
  // Taken from the variable marks alone. The value marks are read with the same index, which holds
  // because build_choice compares the two counts before it calls here.
  int32_t groups = proc_slot_count(s[kSlotChoiceVarMarks]);
  // The marks are running end positions, and a group starts where the one before it ended. With
  // variable marks 2, 3 and value marks 3, 5, group 0 pairs variables 0 and 1 with values 0 to 2,
  // and group 1 pairs variable 2 with values 3 and 4.
  const int32_t* var_ends = proc_slot_ints(s[kSlotChoiceVarMarks]);
  const int32_t* value_ends = proc_slot_ints(s[kSlotChoiceValueMarks]);
  const int32_t* vars = proc_slot_ints(s[kSlotChoiceVars]);
  const double* values = proc_slot_numbers(s[kSlotChoiceValues]);
  int32_t var_total = proc_slot_count(s[kSlotChoiceVars]);
  int32_t value_total = proc_slot_count(s[kSlotChoiceValues]);
  entry.var = var;
  for (int32_t g = 0; g < groups; ++g) {
    int32_t v0 = g == 0 ? 0 : var_ends[g - 1], v1 = var_ends[g];
    int32_t n0 = g == 0 ? 0 : value_ends[g - 1], n1 = value_ends[g];
    // Both ranges must lie inside their lists and run forwards before they are used as offsets.
    // Groups after the one that matches are not looked at.
    if (v0 < 0 || v1 > var_total || n0 < 0 || n1 > value_total || v1 < v0 || n1 < n0) {
      rt_log_error(msg::choice_groups_mismatch);
      return false;
    }
    // A group without values is passed over even when it lists the variable, so a later group can
    // still supply them.
    if (n1 == n0 || !proc_ints_contain(vars + v0, v1 - v0, var)) continue;
    bool ok = true;
    entry.values = int_parts(values + n0, n1 - n0, "CHOICE", &ok);
    if (!ok) return false;
    // The count is taken after the repeats are gone: 3 1 3 leaves two values.
    entry.count = rt_sort_unique_ints(n1 - n0, entry.values);
    return true;
  }
  // No group had values for the variable. That is not an error: the entry keeps the null list and
  // zero count of its zeroed allocation.
  return true;
}

// The choice specification; false after its message.
bool build_choice(const StmtRecord* model, ChoiceSpec* choice, int32_t type, bool outest) {
  const OptionSlot* s = model->slots;
  bool has_choice = s[kSlotChoiceVars].given != 0, has_nchoice = s[kSlotNchoice].given != 0;
  if (!has_choice && !has_nchoice) {
    host_msg_issue(msg::choice_needed);
    return false;
  }
  if (has_choice && has_nchoice) {
    host_msg_issue(msg::choice_and_nchoice);
    return false;
  }
  auto* entries = static_cast<ChoiceEntry*>(nullptr);
  // NCHOICE=n stands for the alternatives 1 to n, so NCHOICE=3 gives 1, 2, 3. One entry is still
  // made, because proc_model_spec_build reads entries[0], but var_count and vars stay zero: there
  // is no choice variable.
  if (has_nchoice) {
    int32_t n = 0;
    if (proc_int_part(s[kSlotNchoice].value.number, "NCHOICE", &n) != 0) return false;
    if (n < 2) {
      host_msg_issue(msg::nchoice_too_small, n);
      return false;
    }
    entries = static_cast<ChoiceEntry*>(proc_alloc_or_end(host_env->proc_allocator, sizeof(ChoiceEntry), kHostAllocZeroed));
    entries->count = n;
    entries->values = proc_ints_alloc(n);
    for (int32_t i = 0; i < n; ++i) entries->values[i] = i + 1;
    choice->entries = entries;
    return true;
  }
  int32_t n = proc_slot_count(s[kSlotChoiceVars]);
  // From here on there is at least one variable, so entries[0] exists.
  if (n < 1) {
    host_msg_issue(msg::choice_empty);
    return false;
  }
  // Repeats are removed in place, so this works on a copy. The group marks count positions in the
  // list as parsed, and choice_values still needs that list unchanged.
  choice->vars = proc_ints_copy(proc_slot_ints(s[kSlotChoiceVars]), n);
  choice->var_count = rt_remove_duplicates(choice->vars, n, kElemInt32A);
  // Must come before the choice_values calls, which index both mark lists with one group number.
  if (proc_slot_count(s[kSlotChoiceVarMarks]) != proc_slot_count(s[kSlotChoiceValueMarks])) {
    rt_log_error(msg::choice_groups_mismatch);
    return false;
  }
  entries = static_cast<ChoiceEntry*>(
      proc_alloc_or_end(host_env->proc_allocator, static_cast<int64_t>(choice->var_count) * sizeof(ChoiceEntry), kHostAllocZeroed));
  choice->entries = entries;
  for (int32_t i = 0; i < choice->var_count; ++i)
    if (!choice_values(model, choice->vars[i], entries[i])) return false;
  // Only the first choice variable counts here, since its values become the model's alternatives.
  // The NCHOICE= branch has already returned and always has a count.
  if (outest && (type == MODEL_HEV || type == MODEL_MNP) &&
      (proc_slot_count(s[kSlotChoiceVarMarks]) == 0 || entries[0].count == 0)) {
    host_msg_issue(msg::outest_needs_choice);
    return false;
  }
  return true;
}

// Alternatives of an integer-list option, repeats removed; *count gets
// their number. false after a conversion message.
bool alternatives(const OptionSlot& slot, const char* name, int32_t** out, int32_t* count) {
  bool ok = true;
  // An option that is not given has no numbers and ends as a count of 0 with a true result; the
  // caller decides whether that is acceptable.
  int32_t n = proc_slot_count(slot);
  *out = int_parts(proc_slot_numbers(slot), n, name, &ok);
  *count = ok ? rt_remove_duplicates(*out, n, kElemInt32A) : 0;
  return ok;
}

// A copy of list[0..count) from the procedure allocator, NULL when empty.
int32_t* as_given(const int32_t* list, int32_t count) {
  if (count <= 0) return nullptr;
  int32_t* copy = proc_ints_alloc(count);
  std::memcpy(copy, list, static_cast<size_t>(count) * sizeof(int32_t));
  return copy;
}

// One option that makes effects of a mixed logit random. The letter is the tag under which the
// statement state holds the option's variables.
struct TaggedList {
  int32_t letter;
  HostMsgId repeat_message;
  const HostMsgId* not_effect_message;  // null: error components need not be effects
  const char* option;
};

// The order of the rows matters: build_mixed keeps its lists under the same index and copies them
// to the specification by number, 0 to 2 for coefficients, 3 and 4 for error components.
constexpr TaggedList kTagged[5] = {{'A', msg::normalparm_repeated, &msg::normalparm_not_effect, "NORMALPARM="},
                                   {'B', msg::uniformparm_repeated, &msg::uniformparm_not_effect, "UNIFORMPARM="},
                                   {'C', msg::lognormalparm_repeated, &msg::lognormalparm_not_effect, "LOGNORMALPARM="},
                                   {'D', msg::normalec_repeated, nullptr, "NORMALEC="},
                                   {'E', msg::uniformec_repeated, nullptr, "UNIFORMEC="}};
constexpr int32_t kCoefficientLists = 3;  // the first three lists give coefficients a distribution

// A coefficient in two of the distribution lists, named with both.
void two_distributions(const StmtParseState* state, int32_t var, const TaggedList& a, const TaggedList& b) {
  HostDataSet* input = state && state->var_lists ? state->var_lists->input : nullptr;
  HostVarDesc desc{};
  // If the name cannot be looked up, the length becomes 0 and the message is issued with an empty
  // name, so the user still learns which two options clash.
  if (!input || host_var_info(input, var, &desc) != 0 || !desc.name) desc.name_length = 0;
  host_msg_issue(msg::two_distributions, int32_t{desc.name_length}, desc.name_length > 0 ? desc.name : "",
                 static_cast<int32_t>(std::strlen(a.option)), a.option, static_cast<int32_t>(std::strlen(b.option)),
                 b.option);
}

// A mixed logit's effect lists: the five tagged lists and the fixed
// effects.
bool build_mixed(ModelSpec* spec, int32_t effect_count, const int32_t* effects, StmtParseState* state) {
  // An option that is absent keeps a null list and a count of 0, which the checks below treat as
  // an empty list.
  int32_t* lists[5] = {};
  int32_t counts[5] = {};
  for (int32_t t = 0; t < 5; ++t) {
    int32_t n = proc_stmt_tagged_count(state, static_cast<char>(kTagged[t].letter));
    if (n <= 0) continue;
    lists[t] = proc_ints_alloc(n);
    proc_stmt_tagged_items(lists[t], state, static_cast<char>(kTagged[t].letter));
    counts[t] = rt_remove_duplicates(lists[t], n, kElemInt32A);
    // A repeat within one option only draws a message; the set-up goes on with the shortened list.
    if (counts[t] < n) host_msg_issue(kTagged[t].repeat_message);
    if (kTagged[t].not_effect_message == nullptr) continue;
    for (int32_t i = 0; i < counts[t]; ++i)
      if (!proc_ints_contain(effects, effect_count, lists[t][i])) {
        host_msg_issue(*kTagged[t].not_effect_message);
        return false;
      }
  }
  // A coefficient has one distribution; the fit would take one of them.
  for (int32_t t = 0; t < kCoefficientLists; ++t)
    for (int32_t u = t + 1; u < kCoefficientLists; ++u)
      for (int32_t i = 0; i < counts[t]; ++i)
        if (proc_ints_contain(lists[u], counts[u], lists[t][i])) {
          two_distributions(state, lists[t][i], kTagged[t], kTagged[u]);
          return false;
        }
  // Error components are compared only with each other. A variable may stand in NORMALEC= and in
  // NORMALPARM= at once.
  for (int32_t i = 0; i < counts[3]; ++i)
    if (proc_ints_contain(lists[4], counts[4], lists[3][i])) {
      host_msg_issue(msg::component_normal_and_uniform);
      return false;
    }
  // The specification takes over the lists themselves, not copies.
  spec->normal_vars = lists[0], spec->normal_count = counts[0];
  spec->uniform_vars = lists[1], spec->uniform_count = counts[1];
  spec->lognormal_vars = lists[2], spec->lognormal_count = counts[2];
  spec->normal_ec_vars = lists[3], spec->normal_ec_count = counts[3];
  spec->uniform_ec_vars = lists[4], spec->uniform_ec_count = counts[4];
  // The subtraction is exact because the three lists hold no repeats, share no variable and
  // contain only effects, as checked above, and finish_model has already refused repeated effects.
  // Five effects with two normal and one lognormal leave two fixed.
  spec->fixed_count = effect_count - (counts[0] + counts[1] + counts[2]);
  if (spec->fixed_count <= 0) return true;
  spec->fixed_vars = proc_ints_alloc(spec->fixed_count);
  int32_t k = 0;
  // Fixed effects keep their order from the MODEL statement. The bound on k keeps the writes
  // inside the array, whatever the effect list holds.
  for (int32_t i = 0; i < effect_count && k < spec->fixed_count; ++i) {
    bool random = false;
    for (int32_t t = 0; t < 3; ++t) random = random || proc_ints_contain(lists[t], counts[t], effects[i]);
    if (!random) spec->fixed_vars[k++] = effects[i];
  }
  spec->fixed_count = k;
  return true;
}

// What a model type adds to its specification: the UNITSCALE= alternatives
// of an HEV model, the UNITVARIANCE= ones of a probit, the effect lists of
// a mixed logit.
bool build_by_type(ModelSpec* spec, const StmtRecord* model, int32_t item_count, const int32_t* items,
                   StmtParseState* state) {
  const OptionSlot* s = model->slots;
  switch (spec->model_type) {
    case MODEL_HEV:
      if (!alternatives(s[kSlotUnitScale], "UNITSCALE", &spec->unit_scale_alts, &spec->unit_scale_count)) return false;
      // A second array, so a change to one leaves the other as it is. It is taken after conversion
      // and removal of repeats: UNITSCALE=(2 2 3) is kept here as 2 3.
      spec->unit_scale_as_given = as_given(spec->unit_scale_alts, spec->unit_scale_count);
      spec->unit_scale_given_count = spec->unit_scale_count;
      return true;
    case MODEL_MNP:
      // Without UNITVARIANCE= two places are reserved, and unit_variance_given = 0 marks them as
      // not chosen by the user. The as-given list stays null.
      if (proc_slot_count(s[kSlotUnitVariance]) == 0) {
        spec->unit_variance_alts = proc_ints_alloc(2);
        spec->unit_variance_count = 2;
        spec->unit_variance_given = 0;
        return true;
      }
      if (!alternatives(s[kSlotUnitVariance], "UNITVARIANCE", &spec->unit_variance_alts, &spec->unit_variance_count))
        return false;
      // Tested after repeats are removed, so UNITVARIANCE=(2 2) is refused just like a single
      // value.
      if (spec->unit_variance_count <= 1) {
        host_msg_issue(msg::unitvariance_too_short);
        return false;
      }
      spec->unit_variance_given = 1;
      spec->unit_variance_as_given = as_given(spec->unit_variance_alts, spec->unit_variance_count);
      spec->unit_variance_given_count = spec->unit_variance_count;
      return true;
    case MODEL_MXL:
      return build_mixed(spec, item_count, items, state);
    default:
      return true;
  }
}

}  // namespace

int32_t proc_model_spec_build(ModelChainEntry* entry, const StmtRecord* model, int32_t proc_type, int32_t outest_given,
                              int32_t item_count, const int32_t* items, StmtParseState* state) {
  // An entry is built once; a second call fails and leaves the first specification untouched.
  if (entry->specs) return 1;
  const OptionSlot* s = model->slots;
  // TYPE= on the MODEL statement wins; otherwise the procedure's type holds.
  int32_t type = proc_type;
  if (s[kSlotType].given && proc_int_part(s[kSlotType].value.number, "TYPE", &type) != 0) return 1;
  entry->spec_count = 1;
  HostAllocator* allocator = host_env->proc_allocator;
  auto* spec = static_cast<ModelSpec*>(proc_alloc_or_end(allocator, sizeof(ModelSpec), kHostAllocZeroed));
  auto* choice = static_cast<ChoiceSpec*>(proc_alloc_or_end(allocator, sizeof(ChoiceSpec), kHostAllocZeroed));
  // Attached before the checks, so an entry can hold a partly filled specification after a
  // failure. proc_setup_models calls the dump after a failed set-up too, so code there must cope
  // with unset fields.
  entry->specs = spec;
  spec->choice = choice;
  spec->model_type = type;
  // Has to succeed before the alternatives are copied below, because it guarantees that entries[0]
  // exists.
  if (!build_choice(model, choice, type, outest_given != 0)) return 1;

  int32_t h = proc_slot_count(s[kSlotResponses]);
  const int32_t* responses = proc_slot_ints(s[kSlotResponses]);
  // Only the tree types may have a number of responses other than one.
  if (!est_model_type(type).tree && h != 1) {
    rt_log_error(msg::one_response_needed, h);
    return 1;
  }
  if (proc_slot_count(s[kSlotAddValueCounts]) > 1) {
    host_msg_issue(msg::addvalue_repeated);
    return 1;
  }
  if (item_count < 0 || (item_count > 0 && !items)) item_count = 0;
  spec->response_count = h;
  // Responses come first and effects follow, so with one response and three effects var_count is 4
  // and the effects start at vars[1].
  spec->var_count = h + item_count;
  spec->vars = proc_ints_alloc(spec->var_count);
  if (h > 0) std::memcpy(spec->vars, responses, static_cast<size_t>(h) * sizeof(int32_t));
  if (item_count > 0) std::memcpy(spec->vars + h, items, static_cast<size_t>(item_count) * sizeof(int32_t));
  spec->first_response = h > 0 ? responses[0] : 0;
  spec->record = model;
  spec->spec_kind = 2;
  // Both pairs of fields share the array of the first choice entry. They are 0 and null when
  // CHOICE= named the variable without values.
  spec->alt_count = spec->choice_alt_count = choice->entries[0].count;
  spec->alt_values = spec->choice_alt_values = choice->entries[0].values;
  spec->choice_var_count = choice->var_count;
  spec->choice_vars = choice->vars;
  if (!build_by_type(spec, model, item_count, items, state)) return 1;
  proc_warn_unread_options(model, proc_task_record()->root, type, state);
  // Accepted, but the draws are held per choice set, never per person:
  // say so rather than fit another model than the user expects.
  if (s[kSlotPanelId].given) host_msg_issue(msg::panelid_no_effect);
  return 0;
}
