// The object system of one step: the root, the table-output managers and
// the tables, fact lists, equations, groups and published-table handles
// they make. Every message is checked against the protocol (a refused one
// gives its own negative status and changes nothing) and what it makes goes
// into the step's output document.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_objects.h"
#include "obj/class_builder.h"
#include "render/document.h"

class ObjectSystem {
 public:
  // Gives the text of a live host string of the step, NULL for any other.
  using Resolver = std::function<const std::string*(const HostString*)>;

  explicit ObjectSystem(Resolver resolve);
  ObjectSystem(const ObjectSystem&) = delete;
  ObjectSystem& operator=(const ObjectSystem&) = delete;
  ~ObjectSystem();

  HostObject* root() { return root_; }
  StepDocument& document() { return doc_; }

  // Called after every change of the document (the listing moves on).
  void set_on_change(std::function<void()> f) { on_change_ = std::move(f); }

  // A listing line of its own (host_print_line). What is still open when
  // the step ends stays open with what it received; a table never
  // published was never placed and is not part of the document.
  void add_line(std::string text);

  // Live objects, for tests.
  size_t live_objects() const { return objects_.size(); }

 private:
  enum class Kind : uint32_t { Root, Manager, Table, Facts, Equation, Group, Published };
  struct Cell {
    void* at;
    int32_t value_type;
    int32_t char_len;
  };
  struct Obj;
  class Items;

  Obj* make(Kind kind, HostClass* cls);
  Obj* find(HostObject* o, Kind kind);
  void place(std::unique_ptr<DocItem> item);
  void changed();
  int32_t close_output(Obj* o);

  // Handlers: one per message and class.
  int32_t root_create(Obj* o, Items& in);
  int32_t mgr_create(Obj* o, Items& in);
  int32_t mgr_publish(Obj* o, Items& in);
  int32_t mgr_release(Obj* o, Items& in);
  int32_t mgr_note(Obj* o, Items& in);
  int32_t mgr_group_open(Obj* o, Items& in);
  int32_t mgr_title(Obj* o, Items& in);
  int32_t table_column(Obj* o, Items& in);
  int32_t table_columns_done(Obj* o, Items& in);
  int32_t table_option(Obj* o, Items& in);
  int32_t table_row(Obj* o, Items& in);
  int32_t output_close(Obj* o, Items& in);
  int32_t facts_add(Obj* o, Items& in);
  int32_t eq_begin(Obj* o, Items& in);
  int32_t eq_term(Obj* o, Items& in);
  int32_t generic(Obj* o, uint32_t op);

  using Method = int32_t (ObjectSystem::*)(Obj*, Items&);
  template <Method M, Kind K>
  static int32_t dispatch(HostObject* object, void* data, uint32_t constant, int32_t count, HostAttr* items);
  static int32_t dispatch_generic(HostObject* object, void* data, uint32_t op, int32_t count, HostAttr* items);

  Resolver resolve_;
  ClassBuilder classes_;
  std::map<const HostObject*, std::unique_ptr<Obj>> objects_;
  HostObject* root_ = nullptr;
  HostClass* cls_[7] = {};
  StepDocument doc_;
  std::vector<Obj*> open_groups_;  // innermost last
  std::function<void()> on_change_;
};
