// Table output end to end: a fake procedure module, loaded as "zyrqrv" and
// run through the step runner, drives the object system through the module
// side (thunks, rt_send_message, rt_add_typed_column); its listing and JSON
// document are compared with golden files. Also the column helper's items
// and the object-system entries.
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "env/module_registry.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "msg/host_strings.h"
#include "obj/class_builder.h"
#include "obj/obj_status.h"
#include "obj/step_output.h"
#include "render/run_document.h"
#include "support/json_subset.h"

namespace {

// ---- module side of the fake procedure ------------------------------------

double missing_value(uint8_t code) { return std::bit_cast<double>(0xFFFF000000000000ULL | (uint64_t{code} << 40)); }

// No caller frees the result. The strings go when the step ends, which the golden test confirms by
// counting the live ones afterwards.
HostString* str(const char* s) { return host_str_from_text(s, -1); }

// Only a negative status is a failure; zero and positive values pass. The failing status becomes
// the code of the step, and because such an end does not come back, callers use their results
// without a test of their own.
void check(int32_t status) {
  if (status < 0) {
    host_status_print(nullptr, status);
    host_step_end(status, 0);
  }
}

// Works in two stages: the step's root object is fetched first, then asked to create the manager.
// The answer is written into the caller's own item array, so it is read back from item 2, the
// place of hosta_handle_out. Moving the items means changing that index too.
HostObject* make_manager() {
  HostObject* root = nullptr;
  check(host_objsys_create(&root, host_env->task_holder->handle));
  HostAttr it[] = {host_attr_cstr(hosta_system, "ytb"), host_attr_cstr(hosta_kind, "manager"),
                   host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_catalogue, 688)};
  check(rt_send_message(root, nullptr, hostm_create, 4, it));
  return it[2].value.obj;
}

// Makes a data table, factoid or equation under mgr, depending on kind. The new object comes back
// in item 2, as in make_manager. The data tables pass no template here and name it in publish
// instead.
HostObject* create(HostObject* mgr, const char* kind, const char* name, const char* label, const char* tmpl) {
  HostAttr it[8] = {host_attr_cstr(hosta_system, "ytb"), host_attr_cstr(hosta_kind, kind),
                    host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_create_flag, -1),
                    host_attr_string(hosta_label, str(label)), host_attr_string(hosta_name, str(name))};
  // Six items without a template and eight with one. The array has room for the larger case, and n
  // keeps the two empty items from being sent.
  int32_t n = 6;
  if (tmpl != nullptr) {
    it[n++] = host_attr_string(hosta_template, str(tmpl));
    it[n++] = host_attr_string(hosta_description, str("Fit"));
  }
  check(rt_send_message(mgr, nullptr, hostm_create, n, it));
  return it[2].value.obj;
}

void send(HostObject* o, int32_t id) { check(rt_send_message(o, nullptr, id, 0, nullptr)); }

// Both handles have id 0, so their order matters: the slot for the answer first, then the table.
// The object returned is the one to hand to release later, while rows and the close still go to
// the table itself.
HostObject* publish(HostObject* mgr, HostObject* table, const char* tmpl) {
  HostAttr it[] = {host_attr_handle(0, nullptr), host_attr_handle(0, table), host_attr_string(hosta_template, str(tmpl))};
  check(rt_send_message(mgr, nullptr, hostm_publish, 3, it));
  return it[0].value.obj;
}

// Takes the object publish returned, not the table, and is called once the table has been closed.
void release(HostObject* mgr, HostObject* published) {
  HostAttr it[] = {host_attr_handle(0, published)};
  check(rt_send_message(mgr, nullptr, hostm_release, 1, it));
}

// Hands over the address of the cell, not a value. The variable must stay in place until the last
// row is sent, and its type must suit the letter. The helper logs a failed message itself and
// returns 1, which is no status to print, so the step is ended with 1012 directly.
void column(HostObject* t, const char* label, const char* name, const char* letter, void* cell) {
  if (rt_add_typed_column(t, str(label), name, letter, cell) != 0) host_step_end(1012, 0);
}

// The value arrives as a finished item, so the same helper serves doubles, both integer forms and
// strings.
void fact(HostObject* f, const char* label, HostAttr value, int32_t width, int32_t format) {
  HostAttr it[] = {host_attr_string(hosta_label, str(label)), value, host_attr_int(hosta_width, width),
                   host_attr_int(hosta_format, format)};
  check(rt_send_message(f, nullptr, hostm_add_fact, 4, it));
}

// Plays a complete procedure in one step: title and group, a data table, a factoid, a note, an
// equation and a printed line, with the group closed last so that the output falls inside it. The
// listing is compared with its golden file character by character, so a change here that shows in
// the output needs the golden files changed as well.
int golden_proc() {
  HostObject* mgr = make_manager();
  send(mgr, hostm_mgr_sync);
  HostAttr title[] = {host_attr_int(hosta_title_line, 1), host_attr_int(hosta_create_flag, -1),
                      host_attr_string(hosta_text, str("The QRV Procedure"))};
  check(rt_send_message(mgr, nullptr, hostm_title_set, 3, title));
  HostAttr grp[] = {host_attr_handle(hosta_handle_out, nullptr), host_attr_string(hosta_name, str("Model1")),
                    host_attr_flag(hosta_group_flag, 1), host_attr_string(hosta_label, str("Conditional Logit"))};
  check(rt_send_message(mgr, nullptr, hostm_group_open, 4, grp));
  HostObject* group = grp[0].value.obj;

  char param[34];  // room for 33 characters and the NUL: the column reads 32
  int32_t df = 0, count = 0;
  double est = 0, p = 0;
  HostString* who = nullptr;
  char code[16];
  HostObject* t = create(mgr, "data", "ParameterEstimates", "Parameter Estimates", nullptr);
  column(t, "Parameter", "Parameter", "c", param);
  column(t, "DF", "DF", "d", &df);
  column(t, "Estimate", "Estimate", "g", &est);
  column(t, "Pr > |t|", "Probt", "p", &p);
  column(t, "", "Count", "L", &count);
  // Added by message because the cell holds a HostString pointer and the column names a template,
  // for which the typed helper has no argument.
  HostAttr who_col[] = {host_attr_int(hosta_col_type, hostcol_string), host_attr_string(hosta_name, str("Who")),
                        host_attr_string(hosta_label, str("Who")), host_attr_cell(hosta_cell, &who),
                        host_attr_string(hosta_template, str("Identification"))};
  check(rt_send_message(t, nullptr, hostm_column_add, 5, who_col));
  // The length is a positive 16, for a cell padded with blanks and without a NUL. Letter "c" of
  // the helper sends -32 instead, for text that ends at a NUL.
  HostAttr code_col[] = {host_attr_int(hosta_col_type, hostcol_chars), host_attr_string(hosta_name, str("Code")),
                         host_attr_string(hosta_label, str("Code")), host_attr_int(hosta_char_len, 16),
                         host_attr_cell(hosta_cell, code), host_attr_string(hosta_template, str("Identification"))};
  check(rt_send_message(t, nullptr, hostm_column_add, 6, code_col));
  // Closes the column list: a column added after this is refused with kObjColumnAfterDone. It
  // therefore comes after the last column and before the first row.
  send(t, hostm_columns_done);
  HostObject* pub = publish(mgr, t, "kuv.qrv.ParameterEstimates");
  HostAttr opt[] = {host_attr_string(hosta_option, str("maxnaml")), host_attr_int(hosta_value, 15)};
  check(rt_send_message(t, nullptr, hostm_set_option, 2, opt));

  // The second row carries the edge cases: its name has 33 characters, one more than the column
  // reads, and its estimate is a missing value. Codes 0xD1 and 0xD2 give the bits
  // 0xFFFFD10000000000 and 0xFFFFD20000000000, both NaNs, so only the bits can tell them apart and
  // a comparison of doubles cannot.
  struct Row {
    const char* param;
    int32_t df;
    double est, p;
    int32_t count;
    const char* who;
    const char* code;
  } rows[] = {
      {"x1", 1, 0.5, 3e-5, 10, "alpha", "AB"},
      {"abcdefghijklmnopqrstuvwxyz0123456", 1, missing_value(0xD1), 0.0123, 20, "beta", "CDEFGH"},
      {"x3", 2, missing_value(0xD2), 0.5, 30, "gamma", "IJ"},
  };
  // The columns know the cells by address, so each turn overwrites the same variables and then
  // sends one message to emit them. All cells must be filled before that send, or the row would
  // show values of the one before.
  for (const Row& r : rows) {
    std::memset(param, 0, sizeof param);
    std::strcpy(param, r.param);
    df = r.df;
    est = r.est;
    p = r.p;
    count = r.count;
    who = str(r.who);
    // Blanks fill the whole cell first and memcpy adds no NUL, so "AB" becomes two letters and
    // fourteen blanks.
    std::memset(code, ' ', sizeof code);
    std::memcpy(code, r.code, std::strlen(r.code));
    send(t, hostm_row_emit);
  }
  send(t, hostm_close);
  release(mgr, pub);

  // Given its template at creation, so unlike the data table it is closed without having been
  // published or released.
  HostObject* f = create(mgr, "factoid", "FitSummary", "Model Fit Summary", "kuv.qrv.FitSummary");
  HostAttr text_fact[] = {host_attr_string(hosta_label, str("Dependent Variable")),
                          host_attr_string(hosta_fact_text, str("choice")), host_attr_int(hosta_width, 0)};
  check(rt_send_message(f, nullptr, hostm_add_fact, 3, text_fact));
  fact(f, "Log Likelihood", host_attr_double(hosta_value, -123.456789), 10, 98);
  fact(f, "Number of Observations", host_attr_int(hosta_value, 100), 6, 0);
  // Sent through host_attr_int2 where the fact above uses host_attr_int, so that both integer
  // items reach the factoid.
  fact(f, "Number of Cases", host_attr_int2(hosta_value, 400), 6, 0);
  fact(f, "Optimization Method", host_attr_string(hosta_value, str("Newton-Raphson")), 0, 0);
  send(f, hostm_close);

  HostAttr note[] = {host_attr_int(hosta_note_kind, 1), host_attr_char(hosta_note_style, 'l'),
                     host_attr_string(hosta_text, str("Convergence criterion (GCONV=1E-8) satisfied."))};
  check(rt_send_message(mgr, nullptr, hostm_note, 3, note));

  HostObject* eq = create(mgr, "equation", "Linear", "Linear Dependence", nullptr);
  HostAttr begin[] = {host_attr_string(hosta_eq_name, str("x3")), host_attr_double(hosta_eq_constant, 0.0)};
  check(rt_send_message(eq, nullptr, hostm_equation_begin, 2, begin));
  // Together with the name and the constant 0 sent above, these make the equation x3 = 2 * x1 -
  // 0.5 * x2.
  double coefs[2] = {2, -0.5};
  const char* names[2] = {"x1", "x2"};
  for (int i = 0; i < 2; ++i) {
    // An array of one that goes out of scope at the end of each turn, so the receiver must be done
    // with it when the send returns.
    HostString* name[1] = {str(names[i])};
    HostAttr term[] = {host_attr_int(hosta_term_kind, 1), host_attr_doubles(hosta_eq_coef, &coefs[i]),
                       host_attr_strings(hosta_term_names, name)};
    check(rt_send_message(eq, nullptr, hostm_add_fact, 3, term));
  }
  check(hostm_generic_close(eq));
  host_print_line("Iterations: %d, function calls: %d", 5, 7);
  check(hostm_generic_close(group));
  return host_step_end(0, 0);
}

// Publishes and closes one table, then ends the step between two rows of a
// second one.
int interrupted_proc() {
  // The variable n serves both tables in turn: the first emits its row with 1 and is closed before
  // the second one's row is set to 2.
  HostObject* mgr = make_manager();
  int32_t n = 0;
  HostObject* a = create(mgr, "data", "First", "First Table", nullptr);
  column(a, "N", "N", "d", &n);
  send(a, hostm_columns_done);
  HostObject* pa = publish(mgr, a, "kuv.qrv.First");
  n = 1;
  send(a, hostm_row_emit);
  send(a, hostm_close);
  release(mgr, pa);
  HostObject* b = create(mgr, "data", "Second", "Second Table", nullptr);
  column(b, "N", "N", "d", &n);
  send(b, hostm_columns_done);
  publish(mgr, b, "kuv.qrv.Second");
  n = 2;
  send(b, hostm_row_emit);
  // A nonzero code does not come back, so the second table is neither closed nor released. If it
  // did come back, the row with 3 would show up in the listing.
  host_step_end(1012, 0);
  n = 3;
  send(b, hostm_row_emit);
  return host_step_end(0, 0);
}

// Each step sets a macro variable and one title line.
int macro_step = 0;
// Counts its own runs, so the first step sets 1001 and the second 1002, and a value left over from
// the earlier step would be noticed. The 9 is the length of the name, which appears in capitals in
// the document.
int macro_proc() {
  ++macro_step;
  HostMacroScope* scope = host_macro_scope(host_env->task_holder->handle);
  host_macro_set(scope, "sysrandom", 9, 1000.0 + macro_step, 0x46, 0);
  HostObject* mgr = make_manager();
  HostAttr title[] = {host_attr_int(hosta_title_line, 1), host_attr_string(hosta_text, str("Title"))};
  check(rt_send_message(mgr, nullptr, hostm_title_set, 2, title));
  return host_step_end(0, 0);
}

// The procedure the fake module is to play. It must be set before a step runs, since fake_proc
// calls it without a test for null.
int (*fake_entry)() = nullptr;
int fake_proc() { return fake_entry(); }

// Header and image have static storage because fake_load returns a pointer to them, which has to
// stay valid after it returns.
ProcModuleHeader fake_header;
ModuleImageInfo fake_image;

// Loads the module in place of mcn_main. The real entry is called first to set up the module side
// for this host; then copies of its header and image are changed, so the real ones stay intact for
// later tests that load the module again.
const ModuleImageInfo* fake_load(HostEnv* env, void* ref) {
  mcn_main(env, ref);
  fake_header = proc_module_header;
  fake_header.entry = &fake_proc;
  std::memcpy(&fake_image, &module_image_info, sizeof fake_image);
  // The copied pointers are replaced so that the header with the fake entry is found. header_list
  // has to point into the copy's own array, not into that of the real image.
  fake_image.headers[0] = &fake_header;
  fake_image.header_list = &fake_image.headers[0];
  return &fake_image;
}

// ---- host side ------------------------------------------------------------

std::string read_text(const std::string& path) {
  // Binary mode keeps line ends as they stand in the file. A file that cannot be opened reads as
  // empty text, which shows as a mismatch for the listing and as a parse exception for the JSON.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gathers the listing of a test in a string and drops the documents of steps finished earlier, so
// each test sees only its own output. A test normally calls run, which plays one of the procedures
// above, or step, which takes a lambda.
class TableOutputRun : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    clear_finished_step_documents();
    set_listing_sink([this](const std::string& s) { listing += s; });
  }
  // The sink holds a pointer to this fixture; left in place, it would write into a destroyed
  // object at the next output.
  void TearDown() override { set_listing_sink(nullptr); }

  // Runs one step of the fake module; returns the run's JSON document.
  Json run(int (*proc)(), int steps = 1) {
    fake_entry = proc;
    host_register_module_fn("zyrqrv", &fake_load);
    // The step records of earlier runs are still in the list. This index marks where the new ones
    // begin, so the document covers this run alone.
    size_t first = hs.step_records().size();
    hs.log().clear();
    testing::internal::CaptureStderr();
    std::vector<StepResult> r = run_steps(std::vector<ScriptStep>(static_cast<size_t>(steps), ScriptStep{"qrv;", 1}));
    log = testing::internal::GetCapturedStderr();
    // The name is shared by the whole process, so the real loader goes back in before another test
    // can load the fake.
    host_register_module_fn("zyrqrv", &mcn_main);
    return run_document_json(exit_status_for(r), first);
  }

  std::string listing;
};

TEST_F(TableOutputRun, GoldenListingAndDocument) {
  Json doc = run(&golden_proc);
  std::string dir = QRV_GOLDEN_DIR;
  EXPECT_EQ(listing, read_text(dir + "/table_output.lst")) << "--- listing ---\n" << listing;
  Json want = Json::parse(read_text(dir + "/table_output.json"));
  // Compares only what the golden document states, so further keys in doc would pass unnoticed.
  // That is why the unwanted keys are searched for one by one below.
  std::string m = json_subset_mismatch(want, doc);
  EXPECT_EQ(m, "") << doc.dump(1);
  // The title's and the first group's attributes that the host gives no
  // meaning (always the same values) stay out of the document.
  const std::string text = doc.dump();
  for (const char* key : {"\"value_148\"", "\"flag_2558\"", "\"flag_286\""})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  EXPECT_EQ(hs.live_counts().strings, 0);
}

TEST_F(TableOutputRun, StepEndBetweenRowsKeepsWhatWasPublished) {
  Json doc = run(&interrupted_proc);
  EXPECT_EQ(listing,
            "First Table\n\n"
            "  N\n"
            "  1\n\n"
            "Second Table\n\n"
            "  N\n"
            "  2\n"
            "(incomplete: the step ended after 1 row, before the table was closed)\n\n");
  const Json& step = doc["steps"].at(0);
  EXPECT_EQ(step["code"], 1012);
  EXPECT_EQ(step["output"].at(0)["complete"], true);
  EXPECT_EQ(step["output"].at(1)["complete"], false);
  EXPECT_EQ(step["output"].at(1)["rows"], Json::parse("[[2]]"));
  // 1012 is a failure and not a warning, which makes the exit status 2 although one table was
  // complete.
  EXPECT_EQ(doc["exit_status"], 2);
}

TEST_F(TableOutputRun, TwoStepsWithTheirMacrosAndStepEnds) {
  // The counter is global, so without this reset the expected 1001 and 1002 would depend on how
  // often macro_proc had run before.
  macro_step = 0;
  Json doc = run(&macro_proc, 2);
  Json want = Json::parse(R"({"steps": [
      {"step": 1, "code": 0, "log": [{"severity": "NOTE", "id": "129/9000", "text": "Step 1 ended with code 0."}],
       "output": [{"kind": "title", "line": 1, "text": "Title"}], "macros": {"SYSRANDOM": 1001}},
      {"step": 2, "code": 0, "log": [{"severity": "NOTE", "id": "129/9000", "text": "Step 2 ended with code 0."}],
       "output": [{"kind": "title", "line": 1, "text": "Title"}], "macros": {"SYSRANDOM": 1002}}],
    "exit_status": 0})");
  EXPECT_EQ(json_subset_mismatch(want, doc), "") << doc.dump(1);
  EXPECT_EQ(doc["steps"].size(), 2u);
}

// The column helper's items, one row per letter, read back by a recording
// table class.
struct SentColumn {
  std::map<int, Json> items;  // id -> value (strings resolved)
};
// Gets one entry for each message record_column receives. The tests clear it before a call to see
// what that call alone sent.
std::vector<SentColumn> sent;
// The status record_column returns: 0 accepts the column, a negative one plays a table that
// refuses it.
int32_t fail_with = 0;

// Stands in for a table class and copies the items, because they belong to the sender and are gone
// after the call. A cell is kept as its address in decimal, which can be compared without reading
// the memory. An item of another type, or a string without text, is kept as "type N", so it shows
// up as a mismatch and is not lost.
int32_t record_column(HostObject*, void*, uint32_t, int32_t count, HostAttr* items) {
  SentColumn c;
  for (int32_t i = 0; i < count; ++i) {
    const HostAttr& a = items[i];
    Json v;
    if (a.type == hostt_int) v = a.value.i32;
    else if (a.type == hostt_string && host_string_text(a.value.str) != nullptr) v = *host_string_text(a.value.str);
    else if (a.type == hostt_cell) v = std::to_string(reinterpret_cast<uintptr_t>(a.value.ptr));
    else v = "type " + std::to_string(a.type);
    c.items[a.id] = v;
  }
  sent.push_back(c);
  return fail_with;
}

TEST_F(TableOutputRun, TypedColumnItemsPerLetter) {
  ClassBuilder b;
  HostClass* cls = b.make_class(nullptr, 1, &record_column, nullptr);
  b.add_method(cls, hostm_column_add, &record_column, nullptr);
  HostObject table{cls};
  double cell = 0;
  std::string cell_id = std::to_string(reinterpret_cast<uintptr_t>(&cell));
  // The keys are item ids written as text, since JSON keys are strings. Letter "d", for instance,
  // must send 103 = 3, 272 = 3 and 270 = 0 besides the three common items, and nothing more. Only
  // "p" adds item 340.
  struct Want {
    const char* letter;
    const char* items;  // the items besides 138, 296 and 285
  } table_of_letters[] = {
      {"c", R"({"103":6,"289":-32})"},
      {"t", R"({"103":6,"289":-32})"},
      {"l", R"({"103":6,"289":-256})"},
      {"p", R"({"103":5,"289":-32,"340":"PVALUE"})"},
      {"d", R"({"103":3,"272":3,"270":0})"},
      {"i", R"({"103":3,"272":6,"270":0})"},
      {"g", R"({"103":5,"272":12,"270":89})"},
      {"n", R"({"103":5,"272":8,"270":89})"},
      {"s", R"({"103":5,"272":5,"270":2})"},
      {"L", R"({"103":4,"272":6,"270":0})"},
  };
  step([&] {
    for (const Want& w : table_of_letters) {
      sent.clear();
      fail_with = 0;
      ASSERT_EQ(rt_add_typed_column(&table, host_str_from_text("The label", -1), "colname", w.letter, &cell), 0);
      ASSERT_EQ(sent.size(), 1u) << w.letter;
      // Both sides are nlohmann::json objects, which sort their keys, so the order in which the
      // items were sent does not matter. Comparing whole objects also catches an item too many.
      nlohmann::json want = nlohmann::json::parse(w.items);
      want["138"] = "colname";
      want["296"] = "The label";
      want["285"] = cell_id;
      nlohmann::json got = nlohmann::json::object();
      for (const auto& [id, v] : sent[0].items) got[std::to_string(id)] = v;
      EXPECT_EQ(got, want) << "letter " << w.letter;
    }
    // Only the first character counts; an unknown letter sends nothing.
    sent.clear();
    EXPECT_EQ(rt_add_typed_column(&table, nullptr, "x", "lx", &cell), 0);
    EXPECT_EQ(sent.at(0).items[hosta_char_len], -256);
    sent.clear();
    EXPECT_EQ(rt_add_typed_column(&table, nullptr, "x", "q", &cell), 1);
    EXPECT_TRUE(sent.empty());
    // A failed column message: its status text is logged and the result is 1.
    fail_with = kObjColumnAfterDone;
    EXPECT_EQ(rt_add_typed_column(&table, host_str_from_text("L", -1), "x", "s", &cell), 1);
    host_step_end(0, 0);
  });
  EXPECT_TRUE(logged("ERROR: [129/9201] A column was added to a table after its columns were declared done."))
      << log;
}

TEST_F(TableOutputRun, ObjectSystemEntry) {
  step([&] {
    // Starts out as a pointer that is not null, so the null found after the refused call proves
    // that the call cleared it.
    HostObject* root = reinterpret_cast<HostObject*>(&root);
    int foreign = 0;
    EXPECT_EQ(host_objsys_create(&root, &foreign), kObjForeignTask);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(host_objsys_create(nullptr, host_env->task_holder->handle), kObjNoSlot);
    HostObject* again = nullptr;
    ASSERT_EQ(host_objsys_create(&root, host_env->task_holder->handle), 0);
    ASSERT_EQ(host_objsys_create(&again, host_env->task_holder->handle), 0);
    EXPECT_EQ(root, again) << "one root per step";
    host_step_end(0, 0);
  });
  EXPECT_TRUE(listing.empty());
}

TEST_F(TableOutputRun, EveryStatusHasItsText) {
  step([&] {
    for (uint32_t n = 1; n <= kObjStatusCount; ++n) host_status_print(nullptr, obj_status(n));
    host_status_print(nullptr, host_status_unhandled);
    host_step_end(0, 0);
  });
  for (uint32_t n = 1; n <= kObjStatusCount; ++n)
    EXPECT_TRUE(logged("[129/" + std::to_string(obj_status_message(obj_status(n))) + "]")) << n;
  EXPECT_TRUE(logged("[129/9199] No class of the object handles"));
  EXPECT_FALSE(logged("[129/9020]")) << log;
}

TEST_F(TableOutputRun, FailInjectionRefusesTheRoot) {
  hs.settings().fails.push_back({"host_objsys_create", 1});
  // Declared outside the lambda so that the status can be checked once the step is over. The
  // refusal comes back as an ordinary status, and the body goes on to end its step with 0.
  int32_t got = 0;
  step([&] {
    HostObject* root = nullptr;
    got = host_objsys_create(&root, host_env->task_holder->handle);
    host_step_end(0, 0);
  });
  // The entry stays in the host's settings until it is removed, and could otherwise make calls in
  // later tests fail.
  hs.settings().fails.clear();
  EXPECT_EQ(got, kObjRefused);
}

}  // namespace
