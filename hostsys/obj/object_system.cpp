// Handlers of the object system's messages. Each handler first reads and
// type-checks its items, then checks the protocol, and changes nothing
// unless both pass.
#include "obj/object_system.h"

#include "obj/obj_status.h"

namespace {

// Tag word of every live object; handlers refuse anything else.
constexpr uint32_t kObjTag = 0x4A424F48;  // "HOBJ"

}  // namespace

// State behind a handle, shared by all kinds. The module holds the address of head, which is also
// the key in objects_. The item pointer does not own: a table's item belongs to pending until
// publication, and after that to the document, like the items of the other kinds.
struct ObjectSystem::Obj {
  HostObject head;  // the class word the module dispatches on
  uint32_t tag = kObjTag;
  Kind kind = Kind::Root;
  DocItem* item = nullptr;           // its document item
  std::unique_ptr<DocItem> pending;  // a table's item until it is published
  std::vector<Cell> cells;           // a table's value cells, one per column
  bool columns_done = false;
  bool published = false;
  bool closed = false;
  bool closed_by_outer = false;      // a group closed with an outer group
  Obj* table = nullptr;              // a published handle's table
  int32_t catalogue = 0;             // a manager's message catalogue
};

// The items of one message, read by id with their types checked. The
// first refusal is kept in status; a getter gives false when the item is
// absent or refused.
class ObjectSystem::Items {
 public:
  // A bad count or array is recorded as a refusal, which dispatch() returns before the handler
  // runs.
  Items(ObjectSystem& sys, int32_t count, HostAttr* items) : sys_(sys), count_(count), items_(items) {
    if (count < 0 || (count > 0 && items == nullptr)) fail(kObjBadValue);
  }

  int32_t status = 0;
  void fail(int32_t s) {
    // Later refusals do not replace the first, so the status names the earliest item found wrong
    // in the handler's reading order.
    if (status == 0) status = s;
  }

  // The first item with the id wins; duplicates after it are ignored.
  HostAttr* find(int16_t id) {
    for (int32_t i = 0; i < count_ && items_ != nullptr; ++i)
      if (items_[i].id == id) return &items_[i];
    return nullptr;
  }

  // The k-th positional item (from 0), which must be an object handle.
  HostAttr* positional(int k) {
    // k goes down only at items with id 0, because the id is tested first. For k = 1 the first
    // such item lowers it to 0 and the second one matches; items with other ids in between do not
    // count.
    for (int32_t i = 0; i < count_ && items_ != nullptr; ++i)
      if (items_[i].id == 0 && k-- == 0) {
        if (items_[i].type != hostt_handle) {
          fail(kObjWrongType);
          return nullptr;
        }
        return &items_[i];
      }
    return nullptr;
  }

  // Absence and a wrong type both give null, but only a wrong type sets status. The handler can
  // thus decide for itself whether an absent item is an error.
  HostAttr* typed(int16_t id, std::initializer_list<uint8_t> types) {
    HostAttr* a = find(id);
    if (a == nullptr) return nullptr;
    for (uint8_t t : types)
      if (a->type == t) return a;
    fail(kObjWrongType);
    return nullptr;
  }

  // Leaves out untouched when there is no usable item, so the value the caller put there serves as
  // the default. The other scalar getters work the same way.
  bool get_int(int16_t id, int32_t& out) {
    HostAttr* a = typed(id, {hostt_int});
    if (a != nullptr) out = a->value.i32;
    return a != nullptr;
  }

  bool get_double(int16_t id, double& out) {
    HostAttr* a = typed(id, {hostt_double});
    if (a != nullptr) out = a->value.f64;
    return a != nullptr;
  }

  bool get_flag(int16_t id, int32_t& out) {
    HostAttr* a = typed(id, {hostt_flag});
    if (a != nullptr) out = a->value.flag13.flag;
    return a != nullptr;
  }

  bool get_char(int16_t id, char& out) {
    HostAttr* a = typed(id, {hostt_char});
    if (a != nullptr) out = a->value.ch;
    return a != nullptr;
  }

  bool get_text(int16_t id, std::string& out) {
    HostAttr* a = typed(id, {hostt_text});
    if (a == nullptr) return false;
    // A null pointer is accepted only with length 0, which gives an empty text. The text is copied
    // by its length and needs no NUL.
    if (a->text_length < 0 || (a->text_length > 0 && a->text == nullptr)) {
      fail(kObjBadValue);
      return false;
    }
    out.assign(a->text_length > 0 ? a->text : "", static_cast<size_t>(a->text_length));
    return true;
  }

  // A null handle and one the resolver does not know are refused alike. The text is copied, so
  // what the handler stores does not depend on the handle staying alive.
  bool resolve(const HostString* h, std::string& out) {
    const std::string* s = h != nullptr ? sys_.resolve_(h) : nullptr;
    if (s == nullptr) {
      fail(kObjBadString);
      return false;
    }
    out = *s;
    return true;
  }

  bool get_string(int16_t id, std::string& out) {
    HostAttr* a = typed(id, {hostt_string});
    return a != nullptr && resolve(a->value.str, out);
  }

  HostAttr* get_handle(int16_t id) { return typed(id, {hostt_handle}); }

 private:
  ObjectSystem& sys_;
  int32_t count_;
  HostAttr* items_;
};

// The entry point of every typed message. It recovers the system from the method's data, checks
// that the handle is a live object of kind K and that the item list is sound, and only then calls
// the handler. M and K are fixed at compile time, so each registration below gets a plain function
// of its own.
template <ObjectSystem::Method M, ObjectSystem::Kind K>
int32_t ObjectSystem::dispatch(HostObject* object, void* data, uint32_t, int32_t count, HostAttr* items) {
  auto* sys = static_cast<ObjectSystem*>(data);
  Obj* o = sys->find(object, K);
  if (o == nullptr) return kObjNotAnObject;
  Items in(*sys, count, items);
  if (in.status != 0) return in.status;
  return (sys->*M)(o, in);
}

// Accepts an object of any kind, as all classes share this handler; generic() then decides by
// kind. The items are not looked at.
int32_t ObjectSystem::dispatch_generic(HostObject* object, void* data, uint32_t op, int32_t, HostAttr*) {
  auto* sys = static_cast<ObjectSystem*>(data);
  auto it = sys->objects_.find(object);
  if (it == sys->objects_.end() || it->second->tag != kObjTag) return kObjNotAnObject;
  return sys->generic(it->second.get(), op);
}

// Registers each kind's class and creates the root object. The address of this system is stored as
// data in the classes and methods, so the system must stay where it was built.
ObjectSystem::ObjectSystem(Resolver resolve) : resolve_(std::move(resolve)) {
  HostClass* base = classes_.make_class(nullptr, 1, &dispatch_generic, this);
  auto cls = [&](Kind k, int methods) {
    return cls_[static_cast<int>(k)] = classes_.make_class(base, methods, &dispatch_generic, this);
  };
  auto add = [&](HostClass* c, int32_t id, HostHandler h) { classes_.add_method(c, id, h, this, static_cast<uint32_t>(id)); };

  HostClass* root = cls(Kind::Root, 1);
  add(root, hostm_create, &dispatch<&ObjectSystem::root_create, Kind::Root>);

  HostClass* mgr = cls(Kind::Manager, 8);
  add(mgr, hostm_create, &dispatch<&ObjectSystem::mgr_create, Kind::Manager>);
  add(mgr, hostm_publish, &dispatch<&ObjectSystem::mgr_publish, Kind::Manager>);
  add(mgr, hostm_release, &dispatch<&ObjectSystem::mgr_release, Kind::Manager>);
  add(mgr, hostm_note, &dispatch<&ObjectSystem::mgr_note, Kind::Manager>);
  add(mgr, hostm_group_open, &dispatch<&ObjectSystem::mgr_group_open, Kind::Manager>);
  add(mgr, hostm_title_set, &dispatch<&ObjectSystem::mgr_title, Kind::Manager>);
  // Sync keeps nothing pending in this host: it has no effect.
  add(mgr, hostm_mgr_sync, [](HostObject*, void*, uint32_t, int32_t, HostAttr*) { return int32_t{0}; });

  // Tables and facts can be closed by their own message or by the generic operation; both end in
  // close_output(). Equations have only the generic way.
  HostClass* table = cls(Kind::Table, 8);
  add(table, hostm_column_add, &dispatch<&ObjectSystem::table_column, Kind::Table>);
  add(table, hostm_columns_done, &dispatch<&ObjectSystem::table_columns_done, Kind::Table>);
  add(table, hostm_set_option, &dispatch<&ObjectSystem::table_option, Kind::Table>);
  add(table, hostm_row_emit, &dispatch<&ObjectSystem::table_row, Kind::Table>);
  add(table, hostm_close, &dispatch<&ObjectSystem::output_close, Kind::Table>);

  HostClass* facts = cls(Kind::Facts, 2);
  add(facts, hostm_add_fact, &dispatch<&ObjectSystem::facts_add, Kind::Facts>);
  add(facts, hostm_close, &dispatch<&ObjectSystem::output_close, Kind::Facts>);

  HostClass* eq = cls(Kind::Equation, 2);
  add(eq, hostm_equation_begin, &dispatch<&ObjectSystem::eq_begin, Kind::Equation>);
  add(eq, hostm_add_fact, &dispatch<&ObjectSystem::eq_term, Kind::Equation>);

  // These two classes have no methods of their own: a group is closed through the generic handler,
  // and a published handle is only passed to the manager's release.
  cls(Kind::Group, 1);
  cls(Kind::Published, 1);

  // The root's class is given explicitly here; other objects get theirs from cls_, which is filled
  // above.
  root_ = &make(Kind::Root, root)->head;
}

ObjectSystem::~ObjectSystem() = default;

ObjectSystem::Obj* ObjectSystem::make(Kind kind, HostClass* cls) {
  auto o = std::make_unique<Obj>();
  o->head.cls = cls != nullptr ? cls : cls_[static_cast<int>(kind)];
  o->kind = kind;
  Obj* p = o.get();
  // The map owns the object and the object sits on the heap, so the address handed to the module
  // holds while the map grows.
  objects_[&p->head] = std::move(o);
  return p;
}

// Looks the address up before reading anything through it, so a null, foreign or released handle
// is refused without being dereferenced.
ObjectSystem::Obj* ObjectSystem::find(HostObject* o, Kind kind) {
  auto it = objects_.find(o);
  if (it == objects_.end() || it->second->tag != kObjTag || it->second->kind != kind) return nullptr;
  return it->second.get();
}

// Adds the item to the innermost open group, or to the document itself when no group is open, and
// then reports the change.
void ObjectSystem::place(std::unique_ptr<DocItem> item) {
  auto& into = open_groups_.empty() ? doc_.items : open_groups_.back()->item->items;
  into.push_back(std::move(item));
  changed();
}

void ObjectSystem::changed() {
  if (on_change_) on_change_();
}

void ObjectSystem::add_line(std::string text) {
  auto item = std::make_unique<DocItem>();
  item->kind = ItemKind::Line;
  item->text = std::move(text);
  place(std::move(item));
}

int32_t ObjectSystem::root_create(Obj*, Items& in) {
  std::string system, kind;
  bool has_system = in.get_text(hosta_system, system);
  bool has_kind = in.get_text(hosta_kind, kind);
  HostAttr* out = in.get_handle(hosta_handle_out);
  int32_t catalogue = 0;
  in.get_int(hosta_catalogue, catalogue);
  // Returned only after all items have been read, and before the protocol checks, so a wrong type
  // takes precedence over a missing or unknown value.
  if (in.status != 0) return in.status;
  if (!has_system || system != "ytb") return kObjUnknownSystem;
  if (!has_kind || kind != "manager") return kObjUnknownKind;
  if (out == nullptr) return kObjNoSlot;
  Obj* m = make(Kind::Manager, nullptr);
  m->catalogue = catalogue;
  out->value.obj = &m->head;
  return 0;
}

// Creates a table, a facts list or an equation object. No object or item exists until all checks
// have passed, so a refused create leaves the document and the output handle as they were.
int32_t ObjectSystem::mgr_create(Obj*, Items& in) {
  std::string system, kind, label, name, tmpl, description;
  bool has_system = in.get_text(hosta_system, system);
  bool has_kind = in.get_text(hosta_kind, kind);
  HostAttr* out = in.get_handle(hosta_handle_out);
  // The create value is checked for its type only: the host gives it no
  // meaning, and the module always passes the same one.
  int32_t create_value = 0;
  in.get_int(hosta_create_flag, create_value);
  in.get_string(hosta_label, label);
  bool has_name = in.get_string(hosta_name, name);
  in.get_string(hosta_template, tmpl);
  in.get_string(hosta_description, description);
  if (in.status != 0) return in.status;
  if (!has_system || system != "ytb") return kObjUnknownSystem;
  Kind k;
  ItemKind ik;
  if (has_kind && kind == "data") {
    k = Kind::Table;
    ik = ItemKind::Table;
  } else if (has_kind && kind == "factoid") {
    k = Kind::Facts;
    ik = ItemKind::Facts;
  } else if (has_kind && kind == "equation") {
    k = Kind::Equation;
    ik = ItemKind::Equation;
  } else {
    return kObjUnknownKind;
  }
  if (out == nullptr) return kObjNoSlot;
  if (!has_name) return kObjMissingName;

  auto item = std::make_unique<DocItem>();
  item->kind = ik;
  // Stays false until close_output() is reached, so an item that is never closed can be told
  // apart.
  item->complete = false;
  item->name = name;
  item->label = label;
  item->template_name = tmpl;
  item->description = description;
  Obj* o = make(k, nullptr);
  // Taken before the item is moved away below; moving the unique_ptr does not change the item's
  // address.
  o->item = item.get();
  // A table is placed when it is published; the others where they are made.
  if (k == Kind::Table)
    o->pending = std::move(item);
  else
    place(std::move(item));
  out->value.obj = &o->head;
  return 0;
}

// Moves a finished table into the document and gives out a second handle for it. The table lands
// in the group open now, which need not be the one open when it was created. Rows still go to the
// table's own handle; the new handle serves for the release.
int32_t ObjectSystem::mgr_publish(Obj*, Items& in) {
  HostAttr* out = in.positional(0);
  HostAttr* tab = in.positional(1);
  std::string tmpl;
  bool has_template = in.get_string(hosta_template, tmpl);
  if (in.status != 0) return in.status;
  if (out == nullptr || tab == nullptr) return kObjNoSlot;
  if (!has_template) return kObjMissingName;
  Obj* t = find(tab->value.obj, Kind::Table);
  if (t == nullptr) return kObjNotAnObject;
  if (t->published) return kObjPublishTwice;
  if (!t->columns_done) return kObjPublishBeforeDone;
  if (t->closed) return kObjAfterClose;
  Obj* p = make(Kind::Published, nullptr);
  p->table = t;
  t->published = true;
  // Replaces any template given at creation, and is set before place() because that reports the
  // change to the listener.
  t->item->template_name = tmpl;
  place(std::move(t->pending));
  out->value.obj = &p->head;
  return 0;
}

int32_t ObjectSystem::mgr_release(Obj*, Items& in) {
  HostAttr* h = in.positional(0);
  if (in.status != 0) return in.status;
  if (h == nullptr) return kObjNoSlot;
  Obj* p = find(h->value.obj, Kind::Published);
  if (p == nullptr) return kObjReleaseUnknown;
  // The table must be closed before its published handle is given back. Only the handle is erased:
  // the table object and its document item remain, and a second release of the handle finds
  // nothing and gives kObjReleaseUnknown.
  if (!p->table->closed) return kObjReleaseOpen;
  objects_.erase(&p->head);
  return 0;
}

int32_t ObjectSystem::mgr_note(Obj*, Items& in) {
  int32_t note_kind = 0;
  char style = 0;
  std::string text;
  bool has_kind = in.get_int(hosta_note_kind, note_kind);
  bool has_style = in.get_char(hosta_note_style, style);
  bool has_text = in.get_string(hosta_text, text);
  if (in.status != 0) return in.status;
  if (!has_text) return kObjMissingItem;
  auto item = std::make_unique<DocItem>();
  item->kind = ItemKind::Note;
  item->text = text;
  // Kind and style are recorded only when they were sent, so an absent one differs from a zero.
  if (has_kind) item->extras["note_kind"] = DocCell::of_int(note_kind);
  if (has_style) item->extras["style"] = DocCell::of_text(std::string(1, style));
  place(std::move(item));
  return 0;
}

int32_t ObjectSystem::mgr_group_open(Obj*, Items& in) {
  HostAttr* out = in.get_handle(hosta_handle_out);
  std::string name, label;
  bool has_name = in.get_string(hosta_name, name);
  in.get_string(hosta_label, label);
  // The first group flag is checked for its type only: always the same
  // value, with no meaning the host gives it.
  int32_t flag_a = 0, flag_b = 0;
  in.get_flag(hosta_group_flag, flag_a);
  bool has_b = in.get_flag(hosta_group_flag_b, flag_b);
  if (in.status != 0) return in.status;
  if (out == nullptr) return kObjNoSlot;
  if (!has_name) return kObjMissingName;
  auto item = std::make_unique<DocItem>();
  item->kind = ItemKind::Group;
  item->complete = false;
  item->name = name;
  item->label = label;
  if (has_b) item->extras["flag_435"] = DocCell::of_int(flag_b);
  Obj* g = make(Kind::Group, nullptr);
  g->item = item.get();
  // Placed before the group is pushed, so that it goes into the enclosing group and not into
  // itself.
  place(std::move(item));
  open_groups_.push_back(g);
  out->value.obj = &g->head;
  return 0;
}

int32_t ObjectSystem::mgr_title(Obj*, Items& in) {
  // The title's flag and create value are checked for their types only:
  // always the same values, with no meaning the host gives them.
  int32_t line = 1, flag = 0, create_value = 0;
  std::string text;
  in.get_int(hosta_title_line, line);
  in.get_flag(hosta_title_flag, flag);
  in.get_int(hosta_create_flag, create_value);
  bool has_text = in.get_string(hosta_text, text);
  if (in.status != 0) return in.status;
  if (!has_text) return kObjMissingItem;
  auto item = std::make_unique<DocItem>();
  item->kind = ItemKind::Title;
  item->title_line = line;
  item->text = text;
  place(std::move(item));
  return 0;
}

// Adds a column and remembers where its values will be found. The cell pointer is kept, not the
// value: the caller's variable must stay valid as long as rows are emitted, because table_row()
// reads it afresh for each row.
int32_t ObjectSystem::table_column(Obj* t, Items& in) {
  DocColumn c;
  int32_t type = 0;
  // When no length is sent, a character column is read up to a NUL, within 32 bytes.
  int32_t char_len = -32;
  bool has_type = in.get_int(hosta_col_type, type);
  bool has_name = in.get_string(hosta_name, c.name);
  in.get_string(hosta_label, c.label);
  in.get_int(hosta_char_len, char_len);
  in.get_int(hosta_width, c.width);
  in.get_int(hosta_format, c.format);
  HostAttr* cell = in.typed(hosta_cell, {hostt_cell});
  in.get_string(hosta_template, c.header);
  in.get_string(hosta_format_name, c.format_name);
  if (in.status != 0) return in.status;
  if (t->closed) return kObjAfterClose;
  if (t->columns_done) return kObjColumnAfterDone;
  if (!has_type) return kObjMissingItem;
  if (!has_name) return kObjMissingName;
  if (cell == nullptr || cell->value.ptr == nullptr) return kObjMissingCell;
  // Both integer types become Int here and are read as 32-bit values in table_row().
  switch (type) {
    case hostcol_int:
    case hostcol_int2: c.type = ColumnType::Int; break;
    case hostcol_double: c.type = ColumnType::Double; break;
    case hostcol_chars: c.type = ColumnType::Char; break;
    case hostcol_string: c.type = ColumnType::String; break;
    default: return kObjBadValue;
  }
  if (type == hostcol_chars) {
    // A length is either a positive field size or one of the two marks -32 and -256, which stand
    // for text ending at a NUL within that many bytes.
    if (char_len <= 0 && char_len != -32 && char_len != -256) return kObjBadValue;
    c.char_len = char_len;
  }
  c.value_type = type;
  t->item->columns.push_back(c);
  // cells and the item's columns grow together, so cell k belongs to column k.
  t->cells.push_back({cell->value.ptr, type, c.char_len});
  return 0;
}

// Fixes the column list: publishing requires it, and later columns are refused. A second call gets
// the same status as a late column.
int32_t ObjectSystem::table_columns_done(Obj* t, Items&) {
  if (t->closed) return kObjAfterClose;
  if (t->columns_done) return kObjColumnAfterDone;
  t->columns_done = true;
  return 0;
}

int32_t ObjectSystem::table_option(Obj* t, Items& in) {
  std::string name;
  int32_t value = 0;
  bool has_name = in.get_string(hosta_option, name);
  bool has_value = in.get_int(hosta_value, value);
  if (in.status != 0) return in.status;
  if (t->closed) return kObjAfterClose;
  if (!has_name) return kObjMissingName;
  if (!has_value) return kObjMissingItem;
  // An option sent again replaces its earlier value. Options are accepted until the table is
  // closed, even after publication.
  t->item->options[name] = value;
  return 0;
}

// Copies the current value of every cell into a new row. The message's items carry no values; they
// are used here only to resolve string handles.
int32_t ObjectSystem::table_row(Obj* t, Items& in) {
  if (t->closed) return kObjAfterClose;
  if (!t->published) return kObjRowBeforePublish;
  std::vector<DocCell> row;
  for (const Cell& c : t->cells) {
    switch (c.value_type) {
      case hostcol_int:
      case hostcol_int2: row.push_back(DocCell::of_int(*static_cast<const int32_t*>(c.at))); break;
      case hostcol_double: row.push_back(DocCell::of_double(*static_cast<const double*>(c.at))); break;
      case hostcol_string: {
        std::string s;
        // The row is still local, so a bad string handle drops all of it and the table keeps no
        // partial row.
        if (!in.resolve(*static_cast<HostString* const*>(c.at), s)) return in.status;
        row.push_back(DocCell::of_text(std::move(s)));
        break;
      }
      default: {
        const char* p = static_cast<const char*>(c.at);
        size_t n = 0;
        // A positive length takes the whole field, and -256 or -32 stops at the first NUL within
        // the limit. An 8-byte field holding "AB" and six blanks then gives "AB", and an all-blank
        // field gives an empty text.
        if (c.char_len > 0) {
          n = static_cast<size_t>(c.char_len);
        } else {
          size_t cap = c.char_len == -256 ? 256 : 32;
          while (n < cap && p[n] != '\0') ++n;
        }
        // Trailing blanks (and the NULs of a fixed field) are not shown.
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
        row.push_back(DocCell::of_text(std::string(p, n)));
      }
    }
  }
  t->item->rows.push_back(std::move(row));
  // A table of fixed widths is listed row by row.
  changed();
  return 0;
}

// Shared by tables, facts and equations. Marks the object closed for the protocol and its item
// complete for the document; the object stays in the map, so a second close is recognised and
// refused.
int32_t ObjectSystem::close_output(Obj* o) {
  if (o->closed) return kObjCloseTwice;
  o->closed = true;
  o->item->complete = true;
  changed();
  return 0;
}

int32_t ObjectSystem::output_close(Obj* o, Items&) { return close_output(o); }

int32_t ObjectSystem::facts_add(Obj* f, Items& in) {
  DocFact fact;
  bool has_label = in.get_string(hosta_label, fact.label);
  HostAttr* v = in.typed(hosta_value, {hostt_int, hostt_int2, hostt_double, hostt_string});
  std::string text;
  bool has_text = in.get_string(hosta_fact_text, text);
  in.get_int(hosta_width, fact.width);
  in.get_int(hosta_format, fact.format);
  // A typed value takes precedence over the fact's text, although the text is still checked. Any
  // type other than double or string is read as a 32-bit integer.
  if (v != nullptr) {
    if (v->type == hostt_double) {
      fact.value = DocCell::of_double(v->value.f64);
    } else if (v->type == hostt_string) {
      std::string s;
      if (in.resolve(v->value.str, s)) fact.value = DocCell::of_text(s);
    } else {
      fact.value = DocCell::of_int(v->value.i32);
    }
  } else if (has_text) {
    fact.value = DocCell::of_text(text);
  }
  if (in.status != 0) return in.status;
  if (f->closed) return kObjAfterClose;
  if (!has_label) return kObjMissingName;
  // A fact needs a value or a text; having both is allowed.
  if (v == nullptr && !has_text) return kObjMissingCell;
  f->item->facts.push_back(std::move(fact));
  return 0;
}

// Each begin appends a new equation, and the terms that follow go to the latest one. An absent
// constant counts as 0.
int32_t ObjectSystem::eq_begin(Obj* e, Items& in) {
  std::string lhs;
  double constant = 0;
  bool has_name = in.get_string(hosta_eq_name, lhs);
  in.get_double(hosta_eq_constant, constant);
  if (in.status != 0) return in.status;
  if (e->closed) return kObjAfterClose;
  if (!has_name) return kObjMissingName;
  e->item->equations.push_back(DocEquation{lhs, constant, {}});
  return 0;
}

// Unlike other values, the coefficient arrives as a pointer. It is read once, after all checks, so
// the caller may change the variable afterwards.
int32_t ObjectSystem::eq_term(Obj* e, Items& in) {
  int32_t term_kind = 1;
  in.get_int(hosta_term_kind, term_kind);
  HostAttr* coef = in.typed(hosta_eq_coef, {hostt_double_ptr});
  // The term's name: an array of one host string, or the handle itself.
  HostAttr* names = in.typed(hosta_term_names, {hostt_string_array, hostt_string});
  DocTerm term;
  bool has_name = false;
  if (names != nullptr) {
    HostString* h = names->value.str;
    if (names->type == hostt_string_array)
      h = names->value.ptr != nullptr ? *static_cast<HostString* const*>(names->value.ptr) : nullptr;
    // A null handle counts as no name and gives kObjMissingName, while one that does not resolve
    // gives kObjBadString.
    has_name = h != nullptr && in.resolve(h, term.name);
  }
  if (in.status != 0) return in.status;
  if (e->closed) return kObjAfterClose;
  if (coef == nullptr || coef->value.ptr == nullptr) return kObjMissingCell;
  if (!has_name) return kObjMissingName;
  term.coef = *static_cast<const double*>(coef->value.ptr);
  // A term before any begin starts an equation without a name.
  if (e->item->equations.empty()) e->item->equations.emplace_back();
  e->item->equations.back().terms.push_back(std::move(term));
  return 0;
}

// Close is the only generic operation accepted. On a root, manager or published handle it succeeds
// and changes nothing.
int32_t ObjectSystem::generic(Obj* o, uint32_t op) {
  if (op != host_generic_close_op) return kObjBadValue;
  switch (o->kind) {
    case Kind::Table:
    case Kind::Facts:
    case Kind::Equation: return close_output(o);
    case Kind::Group: {
      // A group already closed by an outer one still gets its own close from the module. That
      // close is accepted once and clears the mark, so a further one is refused as a second close.
      if (o->closed) {
        if (!o->closed_by_outer) return kObjCloseTwice;
        o->closed_by_outer = false;  // its own close after the outer one
        return 0;
      }
      // Closes every group opened after this one as well. With A, B and C open in that order,
      // closing A pops C and B, marking both as closed by an outer group, and then A without the
      // mark. New items then go to whatever group was open around A.
      while (!open_groups_.empty()) {
        Obj* g = open_groups_.back();
        open_groups_.pop_back();
        g->closed = true;
        g->item->complete = true;
        if (g == o) break;
        g->closed_by_outer = true;
      }
      // Reported once, after all the groups are complete, however many were closed.
      changed();
      return 0;
    }
    default: return 0;
  }
}
