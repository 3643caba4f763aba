// Conversion fixture (see member_fixture.h).
#include "member_fixture.h"

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "abi/host_data.h"
#include "abi/missing.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "data/data_api.h"
#include "data/ds_object.h"
#include "data/library.h"
#include "host/host_vectors.h"
#include "host_test_library.h"
#include "proc/proc_main.h"
#include "proc/stmt/stmt_records.h"
#include "util/util_files.h"

namespace {

// An all-blank character cell gives an empty string. Numbers are tested for a missing value before
// "%g" formats them to six significant digits, so 1.0000001 reads back as "1".
std::string cell_text(const Variable& v, const uint8_t* row) {
  if (v.kind == VarKind::Char) {
    std::string s(reinterpret_cast<const char*>(row + v.offset), static_cast<size_t>(v.length));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  double x;
  // The record is plain bytes and the offset need not be aligned for a double, hence the copy.
  std::memcpy(&x, row + v.offset, 8);
  char lit[2];
  int n = missing_literal(x, lit);
  // The literal is one or two characters without a terminating null, so its length has to be
  // passed on.
  if (n > 0) return std::string(lit, static_cast<size_t>(n));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

}  // namespace

void MemberTest::SetUp() {
  HostStepTest::SetUp();
  // Process id and test name keep test processes running at the same time apart. A parameterized
  // test's name contains a slash, which makes this a nested path.
  dir_ = (std::filesystem::temp_directory_path() /
          ("qrv-member-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name()))
             .string();
  // A run that was cut short may have left files under the same name.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_ + "/lib");
  library_table().reset();
  std::string reason;
  ASSERT_TRUE(library_table().assign("LIB", dir_ + "/lib", reason));
  ASSERT_TRUE(library_table().set_work(dir_ + "/work", reason));
}

// Data sets and utility files end their step while the libraries are still assigned; the directory
// goes last.
void MemberTest::TearDown() {
  hs.begin_step(1);
  data_services().end_step(1012);
  utility_files().end_step();
  library_table().reset();
  std::filesystem::remove_all(dir_);
}

void* MemberTest::block(size_t bytes) {
  // A request for zero bytes still gets one byte, so the result is a usable pointer. No block is
  // resized later, which keeps earlier pointers valid.
  blocks_.emplace_back(bytes > 0 ? bytes : 1, '\0');
  return blocks_.back().data();
}

// Each name must fit in kStmtNameWidth, since it is copied without a length check. The stored
// length leaves out the padding, and the flags stay zero.
void MemberTest::fill_names(NameList& list, const std::vector<std::string>& names) {
  auto n = static_cast<int32_t>(names.size());
  list.names = static_cast<char(*)[kStmtNameWidth]>(block(static_cast<size_t>(n) * kStmtNameWidth));
  list.lengths = static_cast<int32_t*>(block(static_cast<size_t>(n) * sizeof(int32_t)));
  list.flags = static_cast<uint8_t*>(block(static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; ++i) {
    const std::string& s = names[static_cast<size_t>(i)];
    std::memset(list.names[i], ' ', kStmtNameWidth);
    std::memcpy(list.names[i], s.data(), s.size());
    list.lengths[i] = static_cast<int32_t>(s.size());
  }
  // Capacity equals count, so the list has no spare entries.
  list.capacity = list.count = n;
  list.width = kStmtNameWidth;
}

HostDataSet* MemberTest::open_member(const char* lib, const std::string& member, uint32_t mode) {
  int32_t rc = 0;
  // The return code is dropped; callers can only test the pointer.
  return host_test_open_member(lib, member, mode, &rc);
}

HostDataSet* MemberTest::begin_procedure(const std::string& member, const std::string& by, OptionSlot** slots) {
  proc_start();
  ProcTaskRecord* task = proc_task_record();
  auto* root = static_cast<StmtRecord*>(block(sizeof(StmtRecord)));
  *slots = static_cast<OptionSlot*>(block(8 * sizeof(OptionSlot)));
  // The slots start zeroed, so none counts as given until the open and the grouping have
  // succeeded.
  root->slots = *slots;
  root->slot_count = 8;
  task->root = root;
  HostDataSet* input = open_member("LIB", member, kDsOpenRead);
  if (!input) return nullptr;
  if (!by.empty()) {
    std::string reason;
    if (!data_attach_by(input, {{by, false}}, false, reason)) return nullptr;
    (*slots)[0].given = 1;
    (*slots)[0].kind = kOptionList;
    (*slots)[0].value.count = 1;
  }
  (*slots)[6].given = 1;
  (*slots)[6].kind = kOptionDataSet;
  (*slots)[6].value.handle = input;
  task->input_handles[0] = task->input_handles[1] = input;
  return input;
}

// Results are appended, so callers pass empty vectors; labels may be null. A record that cannot be
// read ends the call with false and leaves the earlier rows in place.
bool MemberTest::read_back(HostDataSet* ds, std::vector<std::string>& names, std::vector<std::string>* labels,
                           std::vector<std::vector<std::string>>& rows) {
  DataSetObject* d = data_services().find(ds);
  if (!d) return false;
  for (const Variable& v : d->schema().vars) {
    names.push_back(v.name);
    if (labels) labels->push_back(v.label);
  }
  RecordWindow window;
  for (int64_t i = 0; i < d->table->count(); ++i) {
    // Each record becomes text before the next is requested, so no row depends on the window's
    // storage.
    const uint8_t* rec = window.at(*d->table, i);
    if (!rec) return false;
    std::vector<std::string> row;
    for (const Variable& v : d->schema().vars) row.push_back(cell_text(v, rec));
    rows.push_back(row);
  }
  return true;
}
