// The data-set entries: each checks its handles, then hands the work to the
// data services (data_api.h). An entry whose result callers do not read
// ends the step itself when it cannot do its work.
#include "env/host_entries_impl.h"

#include <cctype>
#include <cstring>

#include "data/data_api.h"
#include "msg/messages.h"
#include "data/data_report.h"
#include "env/host_status.h"
#include "env/host_system.h"

namespace {

// Positive on purpose: host_io_status ends the step on a negative status, and this one has to get
// past it to the reader.
inline constexpr int32_t kStatusReadInjected = 2;
// The entries a read list reserves from the count its caller announces: a
// long MODEL statement's list is built without growing (each growth copies
// it into fresh pages), while an announced count far above what is added
// cannot make the host reserve more than this.
inline constexpr int32_t kReserveEntriesCap = 1 << 20;

// Must not return: the lookups below dereference their pointer straight after the check that leads
// here.
[[noreturn]] void misuse(const char* entry, const void* handle) { data_misuse(entry, handle, "data-set handle"); }

// For a valid handle used in a way that cannot be carried out, in entries that have no result to
// return. Callers rely on it not returning; host_ds_readlist_add, for one, indexes the schema
// right after its range check.
[[noreturn]] void refuse(const DataSetObject& d, const std::string& what) {
  data_report(kMsgServiceMisuse, {d.display, what});
  data_end_step(kCodeServiceFailed);
}

// The width of a format such as "BEST12.", "$20." or "8.2": the digits after
// its name; 0 without a format or without digits.
int16_t format_width(const std::string& format) {
  // "$20." skips the "$", collects 20 and stops at the point; "8.2" gives 8, since the decimals
  // after the point are not read. The casts to unsigned char keep isdigit defined for bytes above
  // 127.
  size_t i = 0;
  while (i < format.size() && !std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
  int32_t w = 0;
  while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) && w < 10000)
    w = w * 10 + (format[i++] - '0');
  return static_cast<int16_t>(w);
}

// Closed data sets pass this check, so an entry that needs an open one tests d.closed itself and
// can answer with a status instead of ending the step.
DataSetObject& data_set(const char* entry, HostDataSet* ds) {
  DataSetObject* d = data_services().find(ds);
  if (!d) misuse(entry, ds);
  return *d;
}

// A freed list is still found by the services; the freed flag is what turns its further use into
// misuse.
VarListObject& var_list(const char* entry, HostVarList* l) {
  VarListObject* o = data_services().find(l);
  if (!o || o->freed) misuse(entry, l);
  return *o;
}

OutDefObject& out_def(const char* entry, HostOutDef* def) {
  OutDefObject* o = data_services().find(def);
  if (!o || o->freed) misuse(entry, def);
  return *o;
}

// Names arrive as a pointer and a count, with no terminating zero needed. A null pointer or a
// count of 0 or less gives an empty string; trailing blanks are kept.
std::string name_text(const char* name, int32_t length) {
  if (!name || length <= 0) return std::string();
  return std::string(name, static_cast<size_t>(length));
}

// Variable numbers are 1-based for callers and 0-based in the schema: the first variable, index 0,
// is reported as 1. An output has no variables to find until host_ds_outdef_end has filled its
// schema. number may be null when only existence matters.
int32_t find_var(HostDataSet* ds, const char* name, int32_t length, int32_t* number) {
  DataSetObject& d = data_set("host_ds_var_find", ds);
  if (d.closed || (d.output && !d.defined)) return kStatusVarNotFound;
  int i = d.schema().find(name_text(name, length));
  if (i < 0) return kStatusVarNotFound;
  if (number) *number = i + 1;
  return 0;
}

// Adds one output variable; the source variable's attributes when bound
// to a source.
int32_t add_out_var(OutDefObject& def, const std::string& name, const HostVarDef* vd, const void* value,
                    DataSetObject* source, int source_index) {
  // host_ds_outdef_end has already copied the variables into the target's schema and sized the
  // record from it, so a later addition would have no place there.
  if (def.ended) return kStatusBadRequest;
  if (name.empty() || name.size() > 32) return kStatusBadRequest;
  // A name the caller defined for a variable of its own (P=, say) is taken;
  // names of input copies may repeat, as in the input, and so may a later
  // variable of the caller's beside them, each addressed by position.
  for (const OutVar& v : def.vars)
    if (v.source_var < 0 && names_equal(v.var.name, name)) {
      note_status_subject(kStatusDuplicateOutVar, name);
      return kStatusDuplicateOutVar;
    }
  OutVar ov;
  if (source) {
    if (def.source && def.source != source) return kStatusBadRequest;  // one source per definition
    // A definition is moved from a single reference record, and host_ds_write_obs takes its
    // default one from this data set, hence the limit to one source.
    def.source = source;
    // The copy takes all attributes of the input variable, and only the name is set again below.
    // vd is not read in this branch, which lets host_ds_outdef_copy_vars pass null for it. A
    // source_var of 0 or more also exempts the variable from the duplicate check above.
    ov.var = source->schema().vars[static_cast<size_t>(source_index)];
    ov.source_var = source_index;
  } else {
    int32_t type = vd->type;
    // Both numeric type codes end as the same 8-byte number, whatever length the caller gave; the
    // length is checked for character variables alone.
    if (type == kVarNumeric || type == kVarNumericAlt) {
      ov.var.kind = VarKind::Num;
      ov.var.length = 8;
    } else if (type == kVarChar && vd->length >= 1 && vd->length <= 32767) {
      ov.var.kind = VarKind::Char;
      ov.var.length = vd->length;
    } else {
      return kStatusBadRequest;
    }
    if (vd->label && vd->label_length > 0) ov.var.label.assign(vd->label, static_cast<size_t>(vd->label_length));
    // The address is kept, not the value behind it, so the caller's storage has to stay in place
    // while records are written.
    ov.value = value;
  }
  ov.var.name = name;
  def.vars.push_back(std::move(ov));
  return 0;
}

}  // namespace

namespace host_impl {

int32_t host_ds_next_group(HostDataSet* ds) { return data_next_group(data_set("host_ds_next_group", ds)); }

void host_ds_pass_start(HostDataSet* ds, int32_t code) { data_pass_start(data_set("host_ds_pass_start", ds), code); }

// An injected failure is a read that finds no record although the group
// has more: a positive status and no current record, so the reader's
// protocol (not the host) decides what a short read means.
void host_ds_read_next(HostRecordIo* io) {
  // Comes before the lookup, which reads io->data_set.
  if (!io) misuse("host_ds_read_next", io);
  DataSetObject& d = data_set("host_ds_read_next", io->data_set);
  if (HOST_FAIL_POINT(host_ds_read_next)) {
    d.head.current = nullptr;
    d.head.current_mark = nullptr;
    d.head.status = static_cast<uint32_t>(kStatusReadInjected);
    return;
  }
  data_read_record(d, io);
}

// Moves out of the record that is current now, so a read has to come first. destination serves the
// entries added with a null destination; the others carry their own.
void host_ds_read_vars(HostVarList* list, void* destination) {
  VarListObject& l = var_list("host_ds_read_vars", list);
  data_list_move(l, l.ds->head.current, destination);
}

// Fills the target's record buffer but does not append it; that is data_write_record's work. The
// buffer gets its size in host_ds_outdef_end, so an unfinished definition has nowhere to write.
void host_ds_write_obs(HostOutDef* def, const void* reference) {
  OutDefObject& o = out_def("host_ds_write_obs", def);
  if (!o.ended) refuse(*o.target, "host_ds_write_obs was called before the output definition was ended");
  if (!reference && o.source) reference = data_record_reference(*o.source);
  data_def_move(o, reference, o.target->record.data());
}

// The item decides what value points to: an int64_t for the observations, an int32_t for the
// variable count, a pointer for the record, and a structure for names and texts. The scalar
// results go out by memcpy, so the caller's buffer needs the right size but no particular
// alignment.
int32_t xoinfo(HostDataSet* ds, int32_t item, void* value) {
  DataSetObject& d = data_set("xoinfo", ds);
  if (HOST_FAIL_POINT(xoinfo)) return kStatusInjected;
  if (!value) return kStatusBadRequest;
  switch (item) {
    case kXoObservations: {
      // An output reports the records it holds so far, an input those of its table.
      int64_t n = d.output ? d.out->count() : d.table->count();
      std::memcpy(value, &n, sizeof n);
      return 0;
    }
    case kXoName: {
      auto* out = static_cast<XoinfoName*>(value);
      // A name longer than the field is cut, a shorter one is padded with blanks, and length
      // counts the bytes kept without the padding.
      size_t n = std::min<size_t>(d.display.size(), sizeof out->text);
      std::memset(out->text, ' ', sizeof out->text);
      std::memcpy(out->text, d.display.data(), n);
      out->length = static_cast<int16_t>(n);
      return 0;
    }
    case kXoRecord: {
      const void* ref = data_record_reference(d);
      std::memcpy(value, &ref, sizeof ref);
      return 0;
    }
    case kXoSetType:
    case kXoSetLabel: {
      const auto* t = static_cast<const XoinfoText*>(value);
      if (t->length < 0 || (t->length > 0 && !t->text)) return kStatusBadRequest;
      std::string text = name_text(t->text, t->length);
      if (item == kXoSetType) {
        if (text.size() > 8) return kStatusBadRequest;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // An input keeps the type it was read with; of these two attributes only its label can be
        // overridden.
        if (!d.output) return kStatusBadRequest;
        d.out->schema.type = text;
      } else if (d.output) {
        d.out->schema.label = text;
      } else {
        // The override lives beside the table, whose own schema stays as read. The separate flag
        // lets an empty text count as an override; host_ds_carry_attrs tests the flag, not the
        // text.
        d.label_override = text;
        d.has_label_override = true;
      }
      return 0;
    }
    case kXoVariables: {
      // An output answers 0 until its definition has ended, even when variables were already added
      // to the definition.
      int32_t n = static_cast<int32_t>(d.output && !d.defined ? 0 : d.schema().vars.size());
      std::memcpy(value, &n, sizeof n);
      return 0;
    }
    case kXoMarkListed: {
      int32_t zero = 0;
      std::memcpy(value, &zero, sizeof zero);
      return 0;
    }
    default:
      return kStatusBadRequest;
  }
}

int32_t host_ds_open(HostDataSet** slot, const DsOpenDesc* desc, int32_t) {
  if (HOST_FAIL_POINT(host_ds_open)) return kStatusInjected;
  if (!slot || !desc) return kStatusBadRequest;
  // A failed open stores null in the slot, while the refusals above leave the slot untouched.
  HostDataSet* ds = data_open_desc(*desc);
  *slot = ds;
  return ds ? 0 : kStatusBadRequest;
}

void host_ds_prepare(HostDataSet* ds, int32_t* out) {
  data_set("host_ds_prepare", ds);
  if (out) *out = 0;
}

int32_t host_ds_var_find(HostDataSet* ds, const char* name, int32_t length, int32_t* number, int32_t) {
  if (HOST_FAIL_POINT(host_ds_var_find)) return kStatusVarNotFound;
  return find_var(ds, name, length, number);
}

// Does the same as host_ds_var_find but has its own fail point, so a failure can be injected into
// one without the other.
int32_t host_ds_var_lookup(HostDataSet* ds, const char* name, int32_t length, int32_t* number, int32_t) {
  if (HOST_FAIL_POINT(host_ds_var_lookup)) return kStatusVarNotFound;
  return find_var(ds, name, length, number);
}

// The list is built with host_ds_readlist_add, then moved once per record by host_ds_read_vars or
// by its mover. Only open inputs can have one. The services own the object; the caller gets the
// address of its head.
int32_t host_ds_readlist_new(HostDataSet* ds, int32_t count, HostVarList** slot) {
  DataSetObject& d = data_set("host_ds_readlist_new", ds);
  if (HOST_FAIL_POINT(host_ds_readlist_new)) return kStatusInjected;
  if (!slot || count < 0 || d.output || d.closed) return kStatusBadRequest;
  auto l = std::make_unique<VarListObject>();
  l->ds = &d;
  l->head.data_set = &d.head;
  // One mover serves all lists, so it finds the object again from the handle it is passed. A
  // handle that is not found is ignored here, where the entries would end the step.
  static const HostVarMover mover = {[](HostVarList* h) {
    VarListObject* o = data_services().find(h);
    if (o) data_list_move(*o, h->source, h->destination);
  }};
  l->head.mover = &mover;
  // The mover is set either way; with through_entries() on, the list merely does not announce it.
  l->head.flags = data_services().through_entries() ? 0 : kVarListInlineMover;
  // An announced count of 5,000,000 reserves 1,048,576 runs; the vector grows beyond that if they
  // are really added. Negative counts were refused above, so the cast cannot wrap.
  l->runs.reserve(static_cast<size_t>(std::min(count, kReserveEntriesCap)));
  *slot = &data_services().add_list(std::move(l))->head;
  return 0;
}

void host_ds_readlist_add(HostVarList* list, int32_t variable, int32_t offset, void* destination, int32_t length,
                          int32_t code, int32_t, int32_t) {
  VarListObject& l = var_list("host_ds_readlist_add", list);
  const Schema& s = l.ds->schema();
  if (variable < 1 || variable > static_cast<int32_t>(s.vars.size()))
    refuse(*l.ds, "a read list was given the variable number " + std::to_string(variable) + "; the data set has " +
                      std::to_string(s.vars.size()) + " variables");
  const Variable& v = s.vars[static_cast<size_t>(variable - 1)];
  bool numeric = code == kReadNumeric || code == kReadNumericFixed;
  bool chars = code == kReadChar || code == kReadCharClass;
  if (!numeric && !chars)
    refuse(*l.ds, "a read list was given the type code " + std::to_string(code) + " for " + v.name);
  // A number takes exactly 8 bytes. A character destination may be shorter or longer than the
  // variable, but needs at least one byte and a character variable.
  if ((numeric && length != 8) || (chars && (length < 1 || v.kind != VarKind::Char)) || offset < 0)
    refuse(*l.ds, "a read list cannot place " + v.name + " with length " + std::to_string(length) + " and type code " +
                      std::to_string(code));
  data_list_add(l, v, offset, destination, length, code);
}

// Nothing is left to finish: data_list_add joins neighbouring moves while the list is built, so
// only the handle is checked.
void host_ds_readlist_end(HostVarList* list) { var_list("host_ds_readlist_end", list); }

// Only marks the list. The object stays with the services, so a later use is caught by var_list.
void host_ds_readlist_free(HostVarList* list) { var_list("host_ds_readlist_free", list).freed = true; }

int32_t host_ds_outdef_new(HostDataSet* ds, int32_t count, int32_t code, HostOutDef** slot) {
  DataSetObject& d = data_set("host_ds_outdef_new", ds);
  if (HOST_FAIL_POINT(host_ds_outdef_new)) return kStatusInjected;
  // defined is set when a definition ends, so an output takes only one. Two may be under
  // construction at once; the first to end wins and host_ds_outdef_end refuses the other.
  if (!slot || count < 0 || !d.output || d.closed || d.defined) return kStatusBadRequest;
  if (code != 32 && code != 33 && code != 0) return kStatusBadRequest;
  auto def = std::make_unique<OutDefObject>();
  def->target = &d;
  def->head.target = &d.head;
  static const HostOutMover mover = {[](HostOutDef* h) {
    // Before the definition has ended this does nothing, where host_ds_write_obs would end the
    // step. It writes to the caller's first_record, not to the target's own buffer.
    OutDefObject* o = data_services().find(h);
    if (o && o->ended) data_def_move(*o, h->source, h->first_record);
  }};
  def->head.mover = &mover;
  def->head.flags = data_services().through_entries() ? 0 : kOutDefInlineMover;
  def->vars.reserve(static_cast<size_t>(std::min(count, 256)));
  *slot = &data_services().add_def(std::move(def))->head;
  return 0;
}

// The defaults describe an 8-byte number without a name. name_length stays 0, which
// host_ds_outdef_add refuses, so the caller has to set at least the name and its length.
void host_ds_vardef_init(HostVarDef* def) {
  if (!def) return;
  std::memset(def, 0, sizeof *def);
  std::memset(def->name, ' ', sizeof def->name);
  def->type = kVarNumeric;
  def->length = 8;
}

// Without a source the variable is the caller's own and takes its type, length and label from var
// and its data from value. With a source, only the name in var counts: it picks the input variable
// to copy, and value is ignored.
int32_t host_ds_outdef_add(HostOutDef* def, const HostVarDef* var, int32_t, const void* value, int32_t, int32_t,
                           HostDataSet* source) {
  OutDefObject& o = out_def("host_ds_outdef_add", def);
  if (HOST_FAIL_POINT(host_ds_outdef_add)) return kStatusInjected;
  if (!var || var->name_length < 1 || var->name_length > 32) return kStatusBadRequest;
  // "AGE" given with length 5 and two trailing blanks becomes "AGE"; a name of blanks alone
  // becomes empty and is refused by add_out_var.
  std::string name(var->name, static_cast<size_t>(var->name_length));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!source) return add_out_var(o, name, var, value, nullptr, -1);
  DataSetObject& src = data_set("host_ds_outdef_add", source);
  if (src.output || src.closed) return kStatusBadRequest;
  int i = src.schema().find(name);
  if (i < 0) return kStatusVarNotFound;
  return add_out_var(o, name, var, nullptr, &src, i);
}

// Without numbers, all variables of the source are copied in their order and count is ignored. A
// failure part way returns at once and leaves the variables added before it in the definition.
int32_t host_ds_outdef_copy_vars(HostOutDef* def, HostDataSet* source, const int32_t* numbers, int32_t count, void*) {
  OutDefObject& o = out_def("host_ds_outdef_copy_vars", def);
  if (HOST_FAIL_POINT(host_ds_outdef_copy_vars)) return kStatusInjected;
  DataSetObject& src = data_set("host_ds_outdef_copy_vars", source);
  if (src.output || src.closed) return kStatusBadRequest;
  const auto& vars = src.schema().vars;
  int32_t n = numbers ? count : static_cast<int32_t>(vars.size());
  for (int32_t k = 0; k < n; ++k) {
    // The sign of a number is dropped: -3 and 3 both name the third variable.
    int32_t num = numbers ? (numbers[k] < 0 ? -numbers[k] : numbers[k]) : k + 1;
    if (num < 1 || num > static_cast<int32_t>(vars.size())) return kStatusNoSuchVariable;
    int32_t rc = add_out_var(o, vars[static_cast<size_t>(num - 1)].name, nullptr, nullptr, &src, num - 1);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t host_ds_outdef_end(HostOutDef* def) {
  OutDefObject& o = out_def("host_ds_outdef_end", def);
  if (HOST_FAIL_POINT(host_ds_outdef_end)) return kStatusInjected;
  DataSetObject& t = *o.target;
  if (o.ended || t.defined || t.closed) return kStatusBadRequest;
  for (const OutVar& ov : o.vars) t.out->schema.add(ov.var);
  // The order matters: the record is built from the complete schema, and current may point into it
  // only once the buffer has been assigned, since replacing the buffer could move it.
  t.record = empty_record(t.out->schema);
  t.head.record_length = t.out->schema.record_length;
  t.head.current = t.record.data();
  // From here on the lookups and host_var_info see the output's variables, and ended lets
  // host_ds_write_obs and the mover run.
  t.defined = true;
  o.ended = true;
  return 0;
}

void host_ds_outdef_free(HostOutDef* def) { out_def("host_ds_outdef_free", def).freed = true; }

void host_ds_ready(HostDataSet* ds) { data_set("host_ds_ready", ds); }

void host_ds_carry_attrs(HostDataSet* input, HostDataSet* replacement, const void*) {
  DataSetObject& in = data_set("host_ds_carry_attrs", input);
  DataSetObject& out = data_set("host_ds_carry_attrs", replacement);
  // An override set through xoinfo goes before the label the input was read with, even when it is
  // empty.
  const std::string& label = in.has_label_override ? in.label_override : in.schema().label;
  if (out.output) {
    out.out->schema.label = label;
    return;
  }
  out.label_override = label;
  out.has_label_override = true;
  std::vector<ByRequest> by;
  // The BY variables are passed on by name, as the replacement may hold them at other positions.
  // If it lacks one, the attach fails and the step ends with the reason.
  for (const ByVar& b : in.by) by.push_back({in.schema().vars[static_cast<size_t>(b.index)].name, b.descending});
  std::string reason;
  if (!by.empty() && !data_attach_by(replacement, by, in.notsorted, reason)) refuse(out, reason);
}

int32_t host_ds_close(HostDataSet* ds, int32_t delete_work) {
  DataSetObject& d = data_set("host_ds_close", ds);
  if (HOST_FAIL_POINT(host_ds_close)) return kStatusInjected;
  // Only the value 1 asks for the WORK member to be dropped; other values keep it.
  return data_close(d, delete_work == 1);
}

// May follow host_ds_close, in which case it does nothing. Otherwise it closes the data set, keeps
// a WORK member and drops the result.
void host_ds_release(HostDataSet* ds) {
  DataSetObject& d = data_set("host_ds_release", ds);
  if (!d.closed) data_close(d, false);
}

void host_io_status(HostRecordIo* io, int32_t status, int32_t operation) {
  if (!io) misuse("host_io_status", io);
  DataSetObject& d = data_set("host_io_status", io->data_set);
  // A negative status is reported and ends the step; a positive one changes nothing here and is
  // left to the reader.
  if (status < 0) {
    data_report(kMsgRecordFailed, {d.display, status});
    data_end_step(kCodeServiceFailed);
  }
  // After a good read the caller's buffer becomes the current record, which is where
  // host_ds_read_vars moves from. The buffer therefore has to stay valid until those moves are
  // done. Observations are counted only when the caller's flag asks for it.
  if (status == 0 && operation == kIoAfterRead) {
    if (io->flags & kIoCountObservations) ++d.head.observations;
    d.head.current = io->buffer;
  }
}

int32_t host_var_info(HostDataSet* ds, int32_t number, HostVarDesc* desc) {
  DataSetObject& d = data_set("host_var_info", ds);
  if (HOST_FAIL_POINT(host_var_info)) return kStatusInjected;
  if (!desc) return kStatusBadRequest;
  if (d.output && !d.defined) return kStatusNoSuchVariable;
  const auto& vars = d.schema().vars;
  if (number < 1 || number > static_cast<int32_t>(vars.size())) return kStatusNoSuchVariable;
  const Variable& v = vars[static_cast<size_t>(number - 1)];
  // Clears the whole structure first, so a field not set below reads as 0 rather than as what the
  // caller had there.
  std::memset(desc, 0, sizeof *desc);
  desc->number = number;
  desc->offset = v.offset;
  desc->length = v.length;
  desc->name_length = static_cast<int16_t>(v.name.size());
  desc->display_width = format_width(v.format);
  desc->type = v.kind == VarKind::Num ? kVarNumeric : kVarChar;
  // name and label point into the schema's own strings, so they hold only as long as the schema is
  // neither changed nor destroyed; a caller that needs them longer has to copy them.
  desc->name = v.name.c_str();
  desc->label = v.label.c_str();
  desc->label_length = static_cast<int32_t>(v.label.size());
  return 0;
}

}  // namespace host_impl
