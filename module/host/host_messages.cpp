// Message dispatch over the host's class records and the item builders.
// rt_add_typed_column lives in typed_column.cpp: it needs host entries.
#include "host/host_messages.h"

// Looks for a handler from start, or from the object's own class when start is null, up through
// the parents. The first match wins, so a class overrides its ancestors, and a handler can pass a
// message on by giving its parent class as start.
int32_t rt_send_message(HostObject* object, HostClass* start, int32_t id, int32_t count, HostAttr* items) {
  for (HostClass* c = start != nullptr ? start : object->cls; c != nullptr; c = c->parent) {
    // The mask picks the bucket: id 37 with mask 15 looks in bucket 5. Different ids can share a
    // bucket, hence the id test on each entry.
    for (HostMethod* m = c->buckets[id & c->bucket_mask]; m != nullptr; m = m->next) {
      if (m->id == id) return m->block->handler(object, m->data, m->block->constant, count, items);
    }
  }
  return host_status_unhandled;
}

// Goes straight to the class's generic handler without a bucket search, so generic_block must be
// set.
int32_t hostm_generic_close(HostObject* object) {
  HostClass* c = object->cls;
  return c->generic_block->handler(object, c->generic_data, host_generic_close_op, 0, nullptr);
}

namespace {

// Zeroes the whole item first, so fields a builder does not set are zero.
HostAttr attr_of(int16_t id, uint8_t type) {
  HostAttr a{};
  a.id = id;
  a.type = type;
  return a;
}

}  // namespace

HostAttr host_attr_int(int16_t id, int32_t value) {
  HostAttr a = attr_of(id, hostt_int);
  a.value.i32 = value;
  return a;
}

HostAttr host_attr_int2(int16_t id, int32_t value) {
  HostAttr a = attr_of(id, hostt_int2);
  a.value.i32 = value;
  return a;
}

HostAttr host_attr_double(int16_t id, double value) {
  HostAttr a = attr_of(id, hostt_double);
  a.value.f64 = value;
  return a;
}

HostAttr host_attr_char(int16_t id, char value) {
  HostAttr a = attr_of(id, hostt_char);
  a.value.ch = value;
  return a;
}

HostAttr host_attr_string(int16_t id, HostString* value) {
  HostAttr a = attr_of(id, hostt_string);
  a.value.str = value;
  return a;
}

// Only the pointer is stored; the array must stay valid until the message has been handled.
HostAttr host_attr_strings(int16_t id, HostString** values) {
  HostAttr a = attr_of(id, hostt_string_array);
  a.value.ptr = values;
  return a;
}

HostAttr host_attr_doubles(int16_t id, double* values) {
  HostAttr a = attr_of(id, hostt_double_ptr);
  a.value.ptr = values;
  return a;
}

HostAttr host_attr_handle(int16_t id, HostObject* value) {
  HostAttr a = attr_of(id, hostt_handle);
  a.value.obj = value;
  return a;
}

HostAttr host_attr_flag(int16_t id, int32_t flag) {
  HostAttr a = attr_of(id, hostt_flag);
  a.value.flag13.flag = flag;
  return a;
}

HostAttr host_attr_cell(int16_t id, void* cell) {
  HostAttr a = attr_of(id, hostt_cell);
  a.value.ptr = cell;
  return a;
}

// The text and its length sit in their own fields, outside the value union, and the characters are
// not copied.
HostAttr host_attr_text(int16_t id, const char* text, int64_t length) {
  HostAttr a = attr_of(id, hostt_text);
  a.text_length = length;
  a.text = text;
  return a;
}

// Counts up to but not including the NUL, so "data" has length 4; text must not be null.
HostAttr host_attr_cstr(int16_t id, const char* text) {
  int64_t n = 0;
  while (text[n] != '\0') ++n;
  return host_attr_text(id, text, n);
}
