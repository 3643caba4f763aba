// CLASS expansion fixture (see class_fixture.h).
#include "class_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "abi/missing.h"
#include "abi/parse_records.h"
#include "data/data_api.h"
#include "data/ds_object.h"
#include "data/library.h"
#include "host/host_vectors.h"
#include "proc/class/class_expand.h"
#include "proc/proc_context.h"
#include "proc/stmt/stmt_records.h"
#include "proc/stmt/stmt_state.h"
#include "util/util_files.h"

namespace {

HostDataSet* open_member(const char* lib, const std::string& member, uint32_t mode) {
  DsOpenDescData d{};
  std::memset(d.head.library, ' ', 8);
  std::memcpy(d.head.library, lib, std::strlen(lib));
  std::memset(d.head.member, ' ', 32);
  std::memcpy(d.head.member, member.data(), member.size());
  d.head.member_length = static_cast<uint16_t>(member.size());
  std::memcpy(d.head.member_type, "DATA    ", 8);
  d.head.open_mode = mode;
  d.head.word_0x88 = -1;
  HostDataSet* ds = nullptr;
  host_ds_open(&ds, &d.head, 6);
  return ds;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string cell_text(const Variable& v, const uint8_t* row) {
  if (v.kind == VarKind::Char) {
    std::string s(reinterpret_cast<const char*>(row + v.offset), static_cast<size_t>(v.length));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  double x;
  std::memcpy(&x, row + v.offset, 8);
  char lit[2];
  int n = missing_literal(x, lit);
  if (n > 0) return std::string(lit, static_cast<size_t>(n));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

}  // namespace

int ClassResult::column(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> ClassResult::cells(const std::string& name) const {
  std::vector<std::string> out;
  int k = column(name);
  if (k < 0) return out;
  for (const auto& r : rows) out.push_back(r[static_cast<size_t>(k)]);
  return out;
}

void ClassExpandTest::SetUp() {
  HostStepTest::SetUp();
  dir_ = (std::filesystem::temp_directory_path() /
          ("qrv-class-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name()))
             .string();
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_ + "/lib");
  library_table().reset();
  std::string reason;
  ASSERT_TRUE(library_table().assign("LIB", dir_ + "/lib", reason));
  ASSERT_TRUE(library_table().set_work(dir_ + "/work", reason));
}

void ClassExpandTest::TearDown() {
  hs.begin_step(1);
  data_services().end_step(1012);
  utility_files().end_step();
  library_table().reset();
  std::filesystem::remove_all(dir_);
}

std::string ClassExpandTest::read_lib(const std::string& file) const {
  std::ifstream in(dir_ + "/lib/" + file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void* ClassExpandTest::block(size_t bytes) {
  blocks_.emplace_back(bytes > 0 ? bytes : 1, '\0');
  return blocks_.back().data();
}

VarListState* ClassExpandTest::build_state(const ClassCase& c, HostDataSet* input) {
  auto* lists = static_cast<VarListState*>(block(sizeof(VarListState)));
  lists->allocator = host_env->proc_allocator;
  lists->data_set_slot = 6;
  lists->class_seen = c.class_seen ? 1 : 0;
  std::memset(lists->proc_name, ' ', sizeof lists->proc_name);
  std::memcpy(lists->proc_name, "QRV", 3);
  lists->proc_name_length = 3;
  auto fill_names = [this](NameList& list, const std::vector<std::string>& names) {
    int32_t n = static_cast<int32_t>(names.size());
    list.names = static_cast<char(*)[kStmtNameWidth]>(block(static_cast<size_t>(n) * kStmtNameWidth));
    list.lengths = static_cast<int32_t*>(block(static_cast<size_t>(n) * sizeof(int32_t)));
    list.flags = static_cast<uint8_t*>(block(static_cast<size_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
      std::memset(list.names[i], ' ', kStmtNameWidth);
      std::memcpy(list.names[i], names[static_cast<size_t>(i)].data(), names[static_cast<size_t>(i)].size());
      list.lengths[i] = static_cast<int32_t>(names[static_cast<size_t>(i)].size());
    }
    list.capacity = list.count = n;
    list.width = kStmtNameWidth;
  };
  fill_names(lists->class_names, c.class_names);
  lists->class_count = static_cast<int32_t>(c.class_names.size());
  auto number_of = [input](const std::string& name) {
    int32_t number = 0;
    host_ds_var_find(input, name.data(), static_cast<int32_t>(name.size()), &number, 0);
    return number;
  };
  VarListNode** tail = &lists->first_node;
  for (const std::string& text : c.lists) {
    auto* node = static_cast<VarListNode*>(block(sizeof(VarListNode)));
    node->tag = kNodeModel;
    std::vector<std::string> tokens = words(text);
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
      e->position = node->item_count;
    }
    *tail = node;
    tail = &node->next;
  }
  return lists;
}

ClassResult ClassExpandTest::expand(const ClassCase& c) {
  {
    std::ofstream(dir_ + "/lib/in.csv") << c.csv;
    if (!c.sidecar.empty()) std::ofstream(dir_ + "/lib/in.meta.json") << c.sidecar;
  }
  ClassResult r;
  r.code = step([&] {
    proc_start();
    ProcTaskRecord* task = proc_task_record();
    auto* root = static_cast<StmtRecord*>(block(sizeof(StmtRecord)));
    auto* slots = static_cast<OptionSlot*>(block(8 * sizeof(OptionSlot)));
    root->slots = slots;
    root->slot_count = 8;
    task->root = root;
    HostDataSet* input = open_member("LIB", "in", kDsOpenRead);
    ASSERT_NE(input, nullptr);
    if (!c.by.empty()) {
      std::string reason;
      ASSERT_TRUE(data_attach_by(input, {{c.by, false}}, false, reason)) << reason;
      slots[0].given = 1;
      slots[0].kind = kOptionList;
      slots[0].value.count = 1;
    }
    slots[6].given = 1;
    slots[6].kind = kOptionDataSet;
    slots[6].value.handle = input;
    task->input_handles[0] = task->input_handles[1] = input;
    VarListState* lists = build_state(c, input);
    if (!c.out.empty()) {
      lists->class_output = open_member("LIB", c.out, kDsOpenCreate);
      std::memcpy(lists->class_library, "LIB     ", 8);
      std::memset(lists->class_member, ' ', sizeof lists->class_member);
      std::memcpy(lists->class_member, c.out.data(), c.out.size());
      lists->class_member_length = static_cast<int32_t>(c.out.size());
    }
    proc_class_expand(lists);

    auto* now = static_cast<HostDataSet*>(task->input_handles[0]);
    r.installed = now != input && task->input_handles[1] == now && slots[6].value.handle == now &&
                  slots[6].kind == kOptionDataSet && lists->class_output == now && lists->input == nullptr;
    DataSetObject* d = data_services().find(now);
    ASSERT_NE(d, nullptr);
    const Schema& s = d->schema();
    for (const Variable& v : s.vars) {
      r.names.push_back(v.name);
      r.labels.push_back(v.label);
    }
    for (int64_t i = 0; i < d->table->count(); ++i) {
      std::vector<std::string> row;
      for (const Variable& v : s.vars) row.push_back(cell_text(v, d->table->row(i)));
      r.rows.push_back(row);
    }
    for (const VarListNode* node = lists->first_node; node; node = node->next) {
      std::vector<std::string> names;
      for (int32_t i = 0; i < node->item_count; ++i) {
        int32_t k = node->items[i];
        names.push_back(k >= 1 && k <= static_cast<int32_t>(s.vars.size()) ? s.vars[static_cast<size_t>(k - 1)].name
                                                                            : "#" + std::to_string(k));
      }
      r.lists.push_back(names);
    }
    auto pending = data_services().pending().find("WORK._CLSS_");
    r.work_member = pending != data_services().pending().end() && !pending->second.deleted;
    r.made_by_procedure = lists->class_member_made != 0;
    host_ds_pass_start(now, kPassRestart);
    while (host_ds_next_group(now)) ++r.groups;
    if (c.close) {
      StmtParseState state{};
      state.var_lists = lists;
      proc_close_stmt_data_sets(&state);
      pending = data_services().pending().find("WORK._CLSS_");
      r.work_member_after_close = pending != data_services().pending().end() && !pending->second.deleted;
    }
    host_step_end(0, 0);
  });
  return r;
}
