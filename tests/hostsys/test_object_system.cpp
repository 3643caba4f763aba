// The object system driven through rt_send_message: what the messages put
// into the document, and the protocol checks, each with its own status.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/host_messages.h"
#include "obj/obj_status.h"
#include "obj/object_system.h"
#include "support/fake_strings.h"

namespace {

// Drives an ObjectSystem by messages, as a caller would, and inspects the document that results.
// The helpers build the attribute arrays and return the status, handing new objects back through
// reference arguments. A table goes through create, column, columns done, publish, row emits,
// close and release, in that order, and the misuse cases break this order one step at a time. The
// string source s is declared before sys because sys is built from its resolver. SetUp creates the
// manager object that later creates, publishes and releases are sent to.
struct Objects : ::testing::Test {
  FakeStrings s;
  ObjectSystem sys{s.resolver()};
  HostObject* mgr = nullptr;
  // These cells are members because a column is given an address and not a value: the memory must
  // still be there when a row is emitted.
  double dcell = 1.5;
  int32_t icell = 7;
  char ccell[40] = "abc";

  void SetUp() override {
    HostAttr it[] = {host_attr_cstr(hosta_system, "ytb"), host_attr_cstr(hosta_kind, "manager"),
                     host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_catalogue, 688)};
    ASSERT_EQ(rt_send_message(sys.root(), nullptr, hostm_create, 4, it), 0);
    // The new handle comes back inside the attribute array, in the item that was sent with a null
    // handle.
    mgr = it[2].value.obj;
    ASSERT_NE(mgr, nullptr);
  }

  int32_t create(const char* kind, HostObject*& out, const char* system = "ytb", bool named = true) {
    HostAttr it[] = {host_attr_cstr(hosta_system, system), host_attr_cstr(hosta_kind, kind),
                     host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_create_flag, -1),
                     host_attr_string(hosta_label, s.make("A label")),
                     host_attr_string(hosta_name, s.make("Thing"))};
    // The name is the last item, so sending 5 instead of 6 leaves out just that one.
    int32_t st = rt_send_message(mgr, nullptr, hostm_create, named ? 6 : 5, it);
    // The output is copied whatever the status, so callers must check st before using it.
    out = it[2].value.obj;
    return st;
  }
  int32_t column(HostObject* t, void* cell, int32_t type = hostcol_double) {
    HostAttr it[] = {host_attr_int(hosta_col_type, type), host_attr_string(hosta_name, s.make("Col")),
                     host_attr_cell(hosta_cell, cell)};
    return rt_send_message(t, nullptr, hostm_column_add, 3, it);
  }
  int32_t send(HostObject* o, int32_t id) { return rt_send_message(o, nullptr, id, 0, nullptr); }
  int32_t publish(HostObject* t, HostObject*& out) {
    // Both handles carry the id 0: the first is filled with the published handle, the second
    // passes in the table.
    HostAttr it[] = {host_attr_handle(0, nullptr), host_attr_handle(0, t),
                     host_attr_string(hosta_template, s.make("kuv.qrv.Test"))};
    int32_t st = rt_send_message(mgr, nullptr, hostm_publish, 3, it);
    out = it[0].value.obj;
    return st;
  }
  // This takes the handle that publish returned, not the table's own.
  int32_t release(HostObject* p) {
    HostAttr it[] = {host_attr_handle(0, p)};
    return rt_send_message(mgr, nullptr, hostm_release, 1, it);
  }
  // A table with one double column, columns done.
  HostObject* ready_table() {
    // The table is left unpublished, so a caller can test what happens before or at publish.
    // EXPECT is used because ASSERT needs a function that returns void.
    HostObject* t = nullptr;
    EXPECT_EQ(create("data", t), 0);
    EXPECT_EQ(column(t, &dcell), 0);
    EXPECT_EQ(send(t, hostm_columns_done), 0);
    return t;
  }
  int32_t fact(HostObject* f) {
    HostAttr it[] = {host_attr_string(hosta_label, s.make("Count")), host_attr_int(hosta_value, 3)};
    return rt_send_message(f, nullptr, hostm_add_fact, 2, it);
  }
};

TEST_F(Objects, TableLifecycleCopiesCellsAtEachRow) {
  HostObject* t = nullptr;
  ASSERT_EQ(create("data", t), 0);
  ASSERT_EQ(column(t, &dcell), 0);
  ASSERT_EQ(column(t, &icell, hostcol_int), 0);
  HostAttr chars[] = {host_attr_int(hosta_col_type, hostcol_chars), host_attr_string(hosta_name, s.make("C")),
                      host_attr_int(hosta_char_len, -32), host_attr_cell(hosta_cell, ccell)};
  ASSERT_EQ(rt_send_message(t, nullptr, hostm_column_add, 4, chars), 0);
  ASSERT_EQ(send(t, hostm_columns_done), 0);
  EXPECT_TRUE(sys.document().items.empty()) << "a table is placed at publish";
  HostObject* p = nullptr;
  ASSERT_EQ(publish(t, p), 0);
  ASSERT_EQ(sys.document().items.size(), 1u);
  ASSERT_EQ(send(t, hostm_row_emit), 0);
  // Changing the cells between two emits shows that each row holds a copy: the first row must
  // still read 1.5, 7 and "abc" at the end.
  dcell = -2;
  icell = 9;
  // The trailing blanks are dropped on the way in, so the second row is expected as "xy".
  std::strcpy(ccell, "xy  ");
  ASSERT_EQ(send(t, hostm_row_emit), 0);
  ASSERT_EQ(send(t, hostm_close), 0);
  ASSERT_EQ(release(p), 0);
  const DocItem& it = *sys.document().items[0];
  EXPECT_EQ(it.template_name, "kuv.qrv.Test");
  EXPECT_TRUE(it.complete);
  ASSERT_EQ(it.rows.size(), 2u);
  EXPECT_EQ(it.rows[0][0].d, 1.5);
  EXPECT_EQ(it.rows[0][1].i, 7);
  EXPECT_EQ(it.rows[0][2].text, "abc");
  EXPECT_EQ(it.rows[1][0].d, -2);
  EXPECT_EQ(it.rows[1][1].i, 9);
  EXPECT_EQ(it.rows[1][2].text, "xy");
}

TEST_F(Objects, CharacterCellLengths) {
  // A positive length reads exactly that many bytes; -32 and -256 stop at a
  // NUL or at 32 and 256 bytes; trailing blanks are dropped.
  char field[300];
  // Texts are std::string built with explicit lengths, so a NUL inside them survives. Length 5 on
  // "ab\0dezz" keeps the NUL and gives five bytes, while -32 on "ab c\0zz" stops at the NUL and
  // gives "ab c".
  struct Case {
    int32_t len;
    std::string bytes;
    std::string want;
  } cases[] = {
      {5, std::string("ab\0de", 5) + "zz", std::string("ab\0de", 5)},
      {6, "abc   zzz", "abc"},
      {-32, std::string(40, 'x'), std::string(32, 'x')},
      {-32, std::string("ab c\0zz", 7), "ab c"},
      {-256, std::string(33, 'y') + '\0', std::string(33, 'y')},
      {-256, std::string(299, 'q'), std::string(256, 'q')},
  };
  for (const Case& c : cases) {
    // Clearing the field removes what the previous case left. The longest text is 299 bytes, so a
    // NUL remains in the last of the 300.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, c.bytes.data(), c.bytes.size());
    HostObject* t = nullptr;
    ASSERT_EQ(create("data", t), 0);
    HostAttr it[] = {host_attr_int(hosta_col_type, hostcol_chars), host_attr_string(hosta_name, s.make("C")),
                     host_attr_int(hosta_char_len, c.len), host_attr_cell(hosta_cell, field)};
    ASSERT_EQ(rt_send_message(t, nullptr, hostm_column_add, 4, it), 0);
    ASSERT_EQ(send(t, hostm_columns_done), 0);
    HostObject* p = nullptr;
    ASSERT_EQ(publish(t, p), 0);
    ASSERT_EQ(send(t, hostm_row_emit), 0);
    // All cases add to one document, so the table just published is the last item, and it has a
    // single row.
    EXPECT_EQ(sys.document().items.back()->rows.at(0).at(0).text, c.want) << "length " << c.len;
  }
}

TEST_F(Objects, GroupsNestAndCloseInnerGroups) {
  // Opens a group under the manager and returns its handle, which here is the first attribute and
  // not the third as in create.
  auto open = [&](const char* name) {
    HostAttr it[] = {host_attr_handle(hosta_handle_out, nullptr), host_attr_string(hosta_name, s.make(name)),
                     host_attr_flag(hosta_group_flag, 1), host_attr_string(hosta_label, s.make(name))};
    EXPECT_EQ(rt_send_message(mgr, nullptr, hostm_group_open, 4, it), 0);
    return it[0].value.obj;
  };
  HostObject* outer = open("Outer");
  HostObject* inner = open("Inner");
  HostObject* f = nullptr;
  // No parent is named: the factoid lands in the innermost open group, here Inner.
  ASSERT_EQ(create("factoid", f), 0);
  ASSERT_EQ(hostm_generic_close(outer), 0);
  HostObject* after = nullptr;
  // Closing the outer group has also left the inner one, so this second factoid is placed at the
  // top level, as top[1].
  ASSERT_EQ(create("factoid", after), 0);
  const auto& top = sys.document().items;
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]->kind, ItemKind::Group);
  EXPECT_TRUE(top[0]->complete);
  ASSERT_EQ(top[0]->items.size(), 1u);
  EXPECT_TRUE(top[0]->items[0]->complete) << "the inner group closes with the outer one";
  EXPECT_EQ(top[0]->items[0]->items.size(), 1u);
  EXPECT_EQ(top[1]->kind, ItemKind::Facts);
  // The inner group's own close after the outer one is accepted once.
  EXPECT_EQ(hostm_generic_close(inner), 0);
  EXPECT_EQ(hostm_generic_close(inner), kObjCloseTwice);
  EXPECT_EQ(hostm_generic_close(outer), kObjCloseTwice);
}

TEST_F(Objects, EquationTermsTakeOneHandleArrayOrAHandle) {
  HostObject* e = nullptr;
  ASSERT_EQ(create("equation", e), 0);
  HostAttr begin[] = {host_attr_string(hosta_eq_name, s.make("x3")), host_attr_double(hosta_eq_constant, 0.0)};
  ASSERT_EQ(rt_send_message(e, nullptr, hostm_equation_begin, 2, begin), 0);
  double c1 = 2, c2 = -0.5;
  // One term passes its name as an array of handles and the other as a single handle, under the
  // same attribute id. Both must resolve to a name.
  HostString* n1[1] = {s.make("x1")};
  HostAttr t1[] = {host_attr_int(hosta_term_kind, 1), host_attr_doubles(hosta_eq_coef, &c1),
                   host_attr_strings(hosta_term_names, n1)};
  HostAttr t2[] = {host_attr_int(hosta_term_kind, 1), host_attr_doubles(hosta_eq_coef, &c2),
                   host_attr_string(hosta_term_names, s.make("x2"))};
  // On an equation object this message adds a term, where on a factoid it adds a fact. Terms keep
  // the order in which they are sent.
  ASSERT_EQ(rt_send_message(e, nullptr, hostm_add_fact, 3, t1), 0);
  ASSERT_EQ(rt_send_message(e, nullptr, hostm_add_fact, 3, t2), 0);
  ASSERT_EQ(hostm_generic_close(e), 0);
  const DocItem& it = *sys.document().items.at(0);
  EXPECT_EQ(it.name, "Thing");
  ASSERT_EQ(it.equations.size(), 1u);
  EXPECT_EQ(it.equations[0].lhs, "x3");
  ASSERT_EQ(it.equations[0].terms.size(), 2u);
  EXPECT_EQ(it.equations[0].terms[1].name, "x2");
  EXPECT_EQ(it.equations[0].terms[1].coef, -0.5);
}

// Each misuse of the protocol gives its own negative status and leaves the
// document as it was.
TEST_F(Objects, MisuseTable) {
  // Each run is a stored function that captures the fixture by reference, so nothing happens until
  // the loop calls it. The cases share one ObjectSystem and its document, including what earlier
  // cases left open.
  struct Case {
    const char* what;
    int32_t want;
    std::function<int32_t()> run;
  };
  std::vector<Case> cases = {
      {"column after columns done", kObjColumnAfterDone, [&] { return column(ready_table(), &dcell); }},
      {"publish before columns done", kObjPublishBeforeDone,
       [&] {
         HostObject *t, *p;
         create("data", t);
         // p is only an output here. The publish is refused because no columns-done message was
         // sent.
         return publish(t, p);
       }},
      {"publish twice", kObjPublishTwice,
       [&] {
         HostObject* t = ready_table();
         HostObject* p;
         publish(t, p);
         return publish(t, p);
       }},
      {"row before publish", kObjRowBeforePublish, [&] { return send(ready_table(), hostm_row_emit); }},
      {"close twice", kObjCloseTwice,
       [&] {
         HostObject* t = ready_table();
         // The status of the first close is not looked at; the case returns that of the second.
         send(t, hostm_close);
         return send(t, hostm_close);
       }},
      {"release before close", kObjReleaseOpen,
       [&] {
         HostObject* p;
         publish(ready_table(), p);
         // The table was published but never closed, which is what makes this release wrong.
         return release(p);
       }},
      {"release of an unknown handle", kObjReleaseUnknown, [&] { return release(ready_table()); }},
      {"release twice", kObjReleaseUnknown,
       [&] {
         HostObject* t = ready_table();
         HostObject* p;
         publish(t, p);
         send(t, hostm_close);
         // After this release the handle is no longer known, so the second one gets the same
         // status as a handle that was never published.
         release(p);
         return release(p);
       }},
      {"fact after close", kObjAfterClose,
       [&] {
         HostObject* f;
         create("factoid", f);
         send(f, hostm_close);
         return fact(f);
       }},
      {"unknown kind", kObjUnknownKind,
       [&] {
         HostObject* t;
         return create("chart", t);
       }},
      {"unknown object system", kObjUnknownSystem,
       [&] {
         HostObject* t;
         return create("data", t, "xyz");
       }},
      {"item of the wrong type", kObjWrongType,
       [&] {
         HostObject* t;
         create("data", t);
         // The column type is sent as a double, so the check is on the item's type and not on its
         // value.
         HostAttr it[] = {host_attr_double(hosta_col_type, 5), host_attr_string(hosta_name, s.make("C")),
                          host_attr_cell(hosta_cell, &dcell)};
         return rt_send_message(t, nullptr, hostm_column_add, 3, it);
       }},
      {"missing name", kObjMissingName,
       [&] {
         HostObject* t;
         return create("data", t, "ytb", false);
       }},
      {"missing cell", kObjMissingCell,
       [&] {
         HostObject* t;
         create("data", t);
         return column(t, nullptr);
       }},
      {"foreign host string", kObjBadString,
       [&] {
         HostObject* f;
         create("factoid", f);
         // This points at a double and not at a string made by s, so it must be refused when the
         // label is resolved.
         HostAttr it[] = {host_attr_string(hosta_label, reinterpret_cast<HostString*>(&dcell)),
                          host_attr_int(hosta_value, 1)};
         return rt_send_message(f, nullptr, hostm_add_fact, 2, it);
       }},
      {"message of another class", host_status_unhandled, [&] { return send(mgr, hostm_row_emit); }},
  };
  std::set<int32_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken anew for each case because earlier cases have already placed items.
    size_t before = sys.document().items.size();
    int32_t got = c.run();
    EXPECT_EQ(got, c.want);
    EXPECT_LT(got, 0);
    // Only refused creates are compared this way, since other cases may place items before their
    // misuse, as the one that adds a fact after close does.
    if (c.want == kObjUnknownKind || c.want == kObjUnknownSystem || c.want == kObjMissingName) {
      EXPECT_EQ(sys.document().items.size(), before) << "nothing is placed for a refused create";
    }
    seen.insert(got);
  }
  // The set holds each status once. Two cases expect kObjReleaseUnknown, so there is one status
  // fewer than there are cases, and a further shared status would fail here.
  EXPECT_EQ(seen.size(), cases.size() - 1) << "release twice shares its status";
}

}  // namespace
