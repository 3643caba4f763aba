// CLASS expansion fixture (see class_fixture.h).
#include "class_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "data/data_api.h"
#include "data/ds_object.h"
#include "host/host_vectors.h"
#include "proc/class/class_expand.h"
#include "proc/stmt/stmt_records.h"
#include "proc/stmt/stmt_state.h"

namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

int ClassResult::column(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// An absent column gives the same empty vector as a data set without rows; use column() to tell
// them apart.
std::vector<std::string> ClassResult::cells(const std::string& name) const {
  std::vector<std::string> out;
  int k = column(name);
  if (k < 0) return out;
  for (const auto& r : rows) out.push_back(r[static_cast<size_t>(k)]);
  return out;
}

// A file that cannot be opened reads as an empty string, not as a failure.
std::string ClassExpandTest::read_lib(const std::string& file) const {
  std::ifstream in(dir_ + "/lib/" + file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lays out the state from block() memory. The node counts and the last next pointer are not set
// here, so this relies on those blocks arriving zeroed.
VarListState* ClassExpandTest::build_state(const ClassCase& c, HostDataSet* input) {
  auto* lists = static_cast<VarListState*>(block(sizeof(VarListState)));
  lists->allocator = host_env->proc_allocator;
  // Must agree with the slots[6] that expand() inspects after the expansion.
  lists->data_set_slot = 6;
  lists->class_seen = c.class_seen ? 1 : 0;
  std::memset(lists->proc_name, ' ', sizeof lists->proc_name);
  std::memcpy(lists->proc_name, "QRV", 3);
  lists->proc_name_length = 3;
  fill_names(lists->class_names, c.class_names);
  lists->class_count = static_cast<int32_t>(c.class_names.size());
  auto number_of = [input](const std::string& name) {
    // Starts at 0 so that a name for which the lookup writes no number goes into the list as 0.
    int32_t number = 0;
    host_ds_var_find(input, name.data(), static_cast<int32_t>(name.size()), &number, 0);
    return number;
  };
  // tail points at the link to fill next, so the first node needs no special case and the lists
  // keep their order in c.lists.
  VarListNode** tail = &lists->first_node;
  for (const std::string& text : c.lists) {
    auto* node = static_cast<VarListNode*>(block(sizeof(VarListNode)));
    node->tag = kNodeModel;
    std::vector<std::string> tokens = words(text);
    // A token becomes either an item or an effect, so the token total bounds both arrays. "x COLOR
    // a*b" gives both a capacity of 3, then fills two items and one effect.
    node->items = static_cast<int32_t*>(block(tokens.size() * sizeof(int32_t)));
    node->item_capacity = static_cast<int32_t>(tokens.size());
    node->effects = static_cast<VarListEffect*>(block(tokens.size() * sizeof(VarListEffect)));
    node->effect_capacity = static_cast<int32_t>(tokens.size());
    for (const std::string& t : tokens) {
      size_t star = t.find('*');
      if (star == std::string::npos) {
        node->items[node->item_count++] = number_of(t);
        continue;
      }
      std::vector<std::string> pair = {t.substr(0, star), t.substr(star + 1)};
      VarListEffect* e = &node->effects[node->effect_count++];
      fill_names(e->names, pair);
      e->numbers = static_cast<int32_t*>(block(2 * sizeof(int32_t)));
      e->numbers[0] = number_of(pair[0]);
      e->numbers[1] = number_of(pair[1]);
      e->number_capacity = e->number_count = 2;
      // Records how many plain items stand before the crossing, which keeps its place in the
      // written order: in "x a*b y" the position is 1.
      e->position = node->item_count;
    }
    *tail = node;
    tail = &node->next;
  }
  return lists;
}

ClassResult ClassExpandTest::expand(const ClassCase& c) {
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the step opens it.
    std::ofstream(dir_ + "/lib/in.csv") << c.csv;
    if (!c.sidecar.empty()) std::ofstream(dir_ + "/lib/in.meta.json") << c.sidecar;
  }
  ClassResult r;
  r.code = step([&] {
    OptionSlot* slots = nullptr;
    HostDataSet* input = begin_procedure("in", c.by, &slots);
    // A failed ASSERT leaves only the lambda: the rest of the step body is skipped and r keeps its
    // defaults.
    ASSERT_NE(input, nullptr);
    ProcTaskRecord* task = proc_task_record();
    VarListState* lists = build_state(c, input);
    if (!c.out.empty()) {
      lists->class_output = open_member("LIB", c.out, kDsOpenCreate);
      std::memcpy(lists->class_library, "LIB     ", 8);
      std::memset(lists->class_member, ' ', sizeof lists->class_member);
      // The copy is not clipped, so c.out must fit in class_member; the blanks set before it pad
      // shorter names.
      std::memcpy(lists->class_member, c.out.data(), c.out.size());
      lists->class_member_length = static_cast<int32_t>(c.out.size());
    }
    proc_class_expand(lists);

    // Fetched again from the task because the expansion may have put another data set in place of
    // input.
    auto* now = static_cast<HostDataSet*>(task->input_handles[0]);
    // True only if the handle changed and both task handles, the option slot and the class output
    // agree on the new one.
    r.installed = now != input && task->input_handles[1] == now && slots[6].value.handle == now &&
                  slots[6].kind == kOptionDataSet && lists->class_output == now && lists->input == nullptr;
    ASSERT_TRUE(read_back(now, r.names, &r.labels, r.rows));
    DataSetObject* d = data_services().find(now);
    const Schema& s = d->schema();
    for (const VarListNode* node = lists->first_node; node; node = node->next) {
      std::vector<std::string> names;
      for (int32_t i = 0; i < node->item_count; ++i) {
        // Item numbers count from 1. One outside the schema is shown as text, such as "#0", so a
        // test can see it instead of reading past the variables.
        int32_t k = node->items[i];
        names.push_back(k >= 1 && k <= static_cast<int32_t>(s.vars.size()) ? s.vars[static_cast<size_t>(k - 1)].name
                                                                            : "#" + std::to_string(k));
      }
      r.lists.push_back(names);
    }
    auto pending = data_services().pending().find("WORK._CLSS_");
    r.work_member = pending != data_services().pending().end() && !pending->second.deleted;
    r.made_by_procedure = lists->class_member_made != 0;
    // Restarting makes the group count independent of where the earlier reading left the data set.
    host_ds_pass_start(now, kPassRestart);
    while (host_ds_next_group(now)) ++r.groups;
    if (c.close) {
      StmtParseState state{};
      state.var_lists = lists;
      proc_close_stmt_data_sets(&state);
      // Looked up afresh, since the close may change the pending outputs and the earlier iterator
      // might no longer hold.
      pending = data_services().pending().find("WORK._CLSS_");
      r.work_member_after_close = pending != data_services().pending().end() && !pending->second.deleted;
    }
    // Comes last because everything above still reads the step's data sets and pending outputs.
    host_step_end(0, 0);
  });
  return r;
}
