// The wide-to-long conversion of a QRVDATA statement: one input observation
// per decision maker becomes one row per alternative, with the VARLIST
// groups as columns, and the written data set replaces the input.
#include <cmath>
#include <cstring>

#include "abi/missing.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/proc_copy_var_defs.h"
#include "proc/proc_member_data_set.h"
#include "proc/stmt/stmt_helpers.h"
#include "proc/stmt/stmt_state.h"

namespace {

constexpr int32_t kOutDefCode = 33;
constexpr char kDefaultMember[] = "_TSCS_";
constexpr int32_t kDefaultMemberLength = 6;

[[noreturn]] void end_step() {
  host_step_end(kStepStatementError, 0);
  __builtin_unreachable();
}

void* alloc(FlatDataSpec* flat, int64_t bytes) {
  return proc_alloc_or_end(flat->allocator, bytes > 0 ? bytes : 1, kHostAllocCleared);
}

// The default output WORK._TSCS_ when OUT= named none.
int32_t open_default_output(FlatDataSpec* flat) {
  if (flat->output && flat->out_member_length <= 0) proc_refuse_path_output(flat->output, "QRVDATA");
  if (flat->output) return 0;
  std::memcpy(flat->out_library, "WORK    ", 8);
  std::memset(flat->out_member, ' ', sizeof flat->out_member);
  std::memcpy(flat->out_member, kDefaultMember, kDefaultMemberLength);
  flat->out_member_length = kDefaultMemberLength;
  HostDataSet* out = nullptr;
  if (proc_member_open(flat->out_library, flat->out_member, kDefaultMemberLength, kDsOpenCreate, &out) != 0) {
    host_msg_issue(msg::output_ds_bad_name, kDefaultMemberLength, kDefaultMember);
    end_step();
  }
  if (!out) return -1;
  flat->output = out;
  flat->output_opened = 1;
  flat->made_by_procedure = 1;
  return 0;
}

// A generated column; name points into the conversion specification and stays valid.
struct Column {
  const char* name;
  int32_t length;
};

Column column_name(const FlatName& given, const char* fallback) {
  if (given.length > 0) return {given.text, static_cast<int32_t>(given.length)};
  return {fallback, static_cast<int32_t>(std::strlen(fallback))};
}

bool is_member(const FlatDataSpec* flat, const char* name, int32_t length) {
  const NameList& m = flat->members;
  for (int32_t i = 0; i < m.count; ++i)
    if (rt_compare_names(m.names[i], m.lengths[i], name, length, 0) == 0) return true;
  return false;
}

bool is_select(const FlatDataSpec* flat, const char* name, int32_t length) {
  return flat->select.length > 0 && rt_compare_names(flat->select.text, static_cast<int32_t>(flat->select.length), name, length, 0) == 0;
}

// The generated names in column order after the carried variables.
int32_t generated_names(const FlatDataSpec* flat, int32_t alternatives, Column* out) {
  int32_t n = 0;
  if (flat->select.length > 0) out[n++] = {flat->select.text, static_cast<int32_t>(flat->select.length)};
  for (int32_t j = 0; j < alternatives; ++j) out[n++] = {flat->members.names[j], flat->members.lengths[j]};
  for (int32_t g = 0; g < flat->groups.count; ++g) out[n++] = {flat->groups.names[g], flat->groups.lengths[g]};
  out[n++] = column_name(flat->id, "_indid_");
  out[n++] = column_name(flat->alt, "_alter_");
  out[n++] = column_name(flat->dec, "_decvar_");
  return n;
}

// What a generated column is, for the message that names a clash.
const char* column_role(const FlatDataSpec* flat, int32_t alternatives, int32_t c) {
  if (flat->select.length > 0 && c-- == 0) return "SELECT=";
  if (c < alternatives) return "a VARLIST member";
  if (c < alternatives + flat->groups.count) return "a VARLIST group";
  c -= alternatives + flat->groups.count;
  return c == 0 ? "ID=" : c == 1 ? "ALT=" : "DEC=";
}

// Two generated columns of one name (DEC=cost beside the group cost, ID=
// naming a member, ID=x ALT=x, a group named twice) are refused naming the
// name and both roles. The one-letter columns and the groups are few, so
// each is compared with every column; two members of one name are left to
// the output definition, which names the variable.
void refuse_clashes(const FlatDataSpec* flat, int32_t alternatives, const Column* generated, int32_t n) {
  const int32_t first_group = (flat->select.length > 0 ? 1 : 0) + alternatives;
  auto few = [&](int32_t c) { return c < first_group - alternatives || c >= first_group; };
  for (int32_t a = 0; a < n; ++a) {
    if (!few(a)) continue;
    for (int32_t b = 0; b < n; ++b) {
      if (b == a || (few(b) && b < a)) continue;
      if (rt_compare_names(generated[a].name, generated[a].length, generated[b].name, generated[b].length, 0) != 0) continue;
      const char* ra = column_role(flat, alternatives, a < b ? a : b);
      const char* rb = column_role(flat, alternatives, a < b ? b : a);
      host_msg_issue(msg::generated_name_twice, generated[a].length, generated[a].name, static_cast<int32_t>(std::strlen(ra)), ra,
                     static_cast<int32_t>(std::strlen(rb)), rb);
      end_step();
    }
  }
}

// The carried variables: every input variable that is neither a member nor
// the SELECT= variable, in input order. Counted before the list is made, so
// absent members and a missing SELECT= only make the list longer. A carried
// name that a generated column repeats would leave two columns of one name.
int32_t carried_list(FlatDataSpec* flat, HostDataSet* input, int32_t var_count, const Column* generated,
                     int32_t generated_count, int32_t** list) {
  auto* keep = static_cast<uint8_t*>(alloc(flat, var_count));
  if (!keep) return -1;
  int32_t count = 0;
  for (int32_t v = 1; v <= var_count; ++v) {
    HostVarDesc desc{};
    if (host_var_info(input, v, &desc) != 0 || !desc.name) continue;
    if (is_member(flat, desc.name, desc.name_length) || is_select(flat, desc.name, desc.name_length)) continue;
    for (int32_t c = 0; c < generated_count; ++c)
      if (rt_compare_names(generated[c].name, generated[c].length, desc.name, desc.name_length, 0) == 0) {
        host_msg_issue(msg::generated_name_clash, generated[c].length, generated[c].name, flat->proc_name_length,
                       static_cast<const char*>(flat->proc_name));
        end_step();
      }
    keep[v - 1] = 1;
    ++count;
  }
  *list = static_cast<int32_t*>(alloc(flat, int64_t{count} * 4));
  if (!*list) return -1;
  int32_t k = 0;
  for (int32_t v = 1; v <= var_count; ++v)
    if (keep[v - 1]) (*list)[k++] = v;
  flat->allocator->ops->free(flat->allocator, keep, var_count > 0 ? var_count : 1, 0);
  return count;
}

// Members in the value matrix; SELECT= into its value or buffer.
HostVarList* read_list(FlatDataSpec* flat, HostDataSet* input, int32_t* select_type, int32_t* select_length) {
  HostVarList* list = nullptr;
  if (host_ds_readlist_new(input, flat->members.count + 1, &list) != 0 || !list) end_step();
  for (int32_t i = 0; i < flat->members.count; ++i) {
    int32_t number = 0;
    HostVarDesc desc{};
    if (host_ds_var_lookup(input, flat->members.names[i], flat->members.lengths[i], &number, 0) != 0 || number <= 0 ||
        host_var_info(input, number, &desc) != 0)
      continue;
    if (desc.type != kVarNumeric && desc.type != kVarNumericAlt) {
      host_msg_issue(msg::varlist_character, flat->members.lengths[i], static_cast<const char*>(flat->members.names[i]));
      end_step();
    }
    host_ds_readlist_add(list, number, 0, &flat->values[i], 8, kReadNumericFixed, 0, 0);
  }
  *select_type = 0;
  if (flat->select.length > 0 && flat->select_var > 0) {
    HostVarDesc desc{};
    if (host_var_info(input, flat->select_var, &desc) != 0) end_step();
    if (desc.type == kVarChar) {
      *select_type = kVarChar;
      *select_length = desc.length > 0 ? desc.length : 1;
      flat->select_value = alloc(flat, *select_length);
      if (!flat->select_value) return nullptr;
      std::memset(flat->select_value, ' ', static_cast<size_t>(*select_length));
      host_ds_readlist_add(list, flat->select_var, 0, flat->select_value, *select_length, kReadChar, 0, 0);
    } else {
      *select_type = kVarNumeric;
      *select_length = 8;
      flat->select_value = alloc(flat, 8);
      if (!flat->select_value) return nullptr;
      host_ds_readlist_add(list, flat->select_var, 0, flat->select_value, 8, kReadNumericFixed, 0, 0);
    }
  }
  host_ds_readlist_end(list);
  return list;
}

void add_column(HostOutDef* def, FlatDataSpec* flat, const Column& c, int32_t type, int32_t length, void* value) {
  HostVarDef vd;
  host_ds_vardef_init(&vd);
  int32_t n = c.length > kStmtNameWidth ? kStmtNameWidth : c.length;
  std::memcpy(flat->name_buffer, c.name, static_cast<size_t>(n));
  flat->name_buffer[n] = '\0';
  std::memset(vd.name, ' ', sizeof vd.name);
  std::memcpy(vd.name, flat->name_buffer, static_cast<size_t>(n));
  vd.name_length = static_cast<int16_t>(n);
  vd.type = type;
  vd.length = length;
  if (int32_t rc = host_ds_outdef_add(def, &vd, 0, value, length, 0, nullptr); rc != 0) {
    host_status_print(nullptr, rc);  // names a variable given twice
    end_step();
  }
}

// The chosen alternative from 0, or -1. A character value is matched on its
// leading word, upper-cased in place, against the first group's members; a
// numeric one chooses alternative k when it is a whole number 1..J.
int32_t chosen(FlatDataSpec* flat, int32_t select_type, int32_t select_length, int32_t alternatives) {
  if (select_type == kVarNumeric) {
    double x;
    std::memcpy(&x, flat->select_value, 8);
    if (is_missing(x) || !std::isfinite(x) || x != std::floor(x) || x < 1 || x > alternatives) return -1;
    return static_cast<int32_t>(x) - 1;
  }
  if (select_type != kVarChar) return -1;
  char* text = static_cast<char*>(flat->select_value);
  int32_t start = 0;
  while (start < select_length && text[start] == ' ') ++start;
  int32_t end = start;
  while (end < select_length && text[end] != ' ') ++end;
  rt_upcase_in_place(text + start, end - start);
  for (int32_t m = 0; m < flat->members.count; ++m)
    if (flat->members.lengths[m] == end - start &&
        std::memcmp(flat->members.names[m], text + start, static_cast<size_t>(end - start)) == 0)
      return m < alternatives ? m : -1;
  return -1;
}

}  // namespace

int32_t proc_wide_to_long(FlatDataSpec* flat) {
  const int32_t groups = flat->groups.count;
  const int32_t members = flat->members.count;
  // Without groups the alternatives cannot be counted; refused before any
  // data set is opened.
  if (groups <= 0 || members / groups < 1) {
    host_msg_issue(msg::varlist_none, flat->proc_name_length, static_cast<const char*>(flat->proc_name));
    end_step();
  }
  HostDataSet* input = flat->source ? flat->source : static_cast<HostDataSet*>(proc_task_record()->input_handles[0]);
  if (!input) end_step();
  const int32_t alternatives = members / groups;
  for (int32_t i = 0; i < members; ++i) rt_upcase_in_place(flat->members.names[i], flat->members.lengths[i]);
  if (flat->select.length > 0) rt_upcase_in_place(flat->select.text, static_cast<int32_t>(flat->select.length));

  const int32_t generated_max = 1 + alternatives + groups + 3;
  auto* generated = static_cast<Column*>(alloc(flat, int64_t{generated_max} * static_cast<int64_t>(sizeof(Column))));
  if (!generated) return -1;
  const int32_t generated_count = generated_names(flat, alternatives, generated);
  refuse_clashes(flat, alternatives, generated, generated_count);

  int32_t var_count = 0;
  if (xoinfo(input, kXoVariables, &var_count) != 0 || var_count < 0) end_step();
  int32_t* carried = nullptr;
  // Refusals of names come before the output is made.
  int32_t carried_count = carried_list(flat, input, var_count, generated, generated_count, &carried);
  if (carried_count < 0) return -1;
  if (open_default_output(flat) != 0) return -1;

  int32_t prepared = 0;
  host_ds_prepare(input, &prepared);
  HostOutDef* def = nullptr;
  if (host_ds_outdef_new(flat->output, var_count + alternatives + groups + 3, kOutDefCode, &def) != 0 || !def)
    end_step();
  if (proc_copy_var_defs(def, input, carried, carried_count, nullptr) != 0) end_step();
  flat->allocator->ops->free(flat->allocator, carried, carried_count > 0 ? int64_t{carried_count} * 4 : 1, 0);
  host_ds_ready(input);

  flat->values = static_cast<double*>(alloc(flat, int64_t{members} * 8));
  flat->out_values = static_cast<double*>(alloc(flat, int64_t{alternatives + groups + 3} * 8));
  flat->name_buffer = static_cast<char*>(alloc(flat, kStmtNameWidth + 1));
  if (!flat->values || !flat->out_values || !flat->name_buffer) return -1;
  for (int32_t i = 0; i < members; ++i) flat->values[i] = missing_value();
  int32_t select_type = 0;
  int32_t select_length = 0;
  HostVarList* list = read_list(flat, input, &select_type, &select_length);
  if (!list) return -1;

  int32_t c = 0;
  if (select_type != 0) add_column(def, flat, generated[c++], select_type, select_length, flat->select_value);
  else if (flat->select.length > 0) ++c;
  double* out = flat->out_values;
  for (int32_t k = 0; k < alternatives + groups + 3; ++k) add_column(def, flat, generated[c++], kVarNumeric, 8, &out[k]);
  if (host_ds_outdef_end(def) != 0) end_step();

  double* indicator = out;
  double* group_cols = out + alternatives;
  double* tail = group_cols + groups;
  HostRecordIo io;
  std::memset(&io, 0, sizeof io);
  io.data_set = input;
  io.operation = kIoReadNext;
  io.flags = kIoCountObservations;
  host_ds_pass_start(input, kPassRestart);
  double decision_maker = 1;
  while (host_ds_next_group(input)) {
    while (rt_ds_read_obs(&io, list, nullptr)) {
      int32_t m = chosen(flat, select_type, select_length, alternatives);
      for (int32_t j = 0; j < alternatives; ++j) {
        std::memset(out, 0, static_cast<size_t>(alternatives + groups + 3) * 8);
        indicator[j] = 1;
        for (int32_t g = 0; g < groups; ++g) group_cols[g] = flat->values[g * alternatives + j];
        tail[0] = decision_maker;
        tail[1] = j + 1;
        tail[2] = j == m ? 1 : 0;
        rt_ds_write_obs(input, def, flat->output);
      }
      decision_maker += 1;
    }
  }

  host_ds_outdef_free(def);
  host_ds_readlist_free(list);
  if (host_ds_close(flat->output, 0) != 0) {
    flat->output = nullptr;
    end_step();
  }
  flat->output = nullptr;
  HostDataSet* reopened = nullptr;
  if (proc_member_open(flat->out_library, flat->out_member, flat->out_member_length, kDsOpenRead, &reopened) != 0) {
    host_msg_issue(msg::output_ds_bad_name, flat->out_member_length, static_cast<const char*>(flat->out_member));
    end_step();
  }
  if (!reopened) end_step();
  host_ds_prepare(reopened, &prepared);
  flat->output = reopened;
  proc_install_input(reopened, flat->data_set_slot);
  return 0;
}
