// Sending numbered messages to host objects, the generic close, the column
// helper of the result tables, and small builders for argument items.
#pragma once
#include <cstdint>

#include "abi/host_objects.h"

// Dispatches message id to the first class of the object's chain (from
// start, or the object's own class when start is NULL) that has a method
// for it; 0x80008001 when none has. The handler gets the object itself.
int32_t rt_send_message(HostObject* object, HostClass* start, int32_t id, int32_t count, HostAttr* items);

// Closes an output group or equation through its class's generic handler.
int32_t hostm_generic_close(HostObject* object);

// One hostm_column_add by the first character of type_letter (c, t, l, p,
// d, i, g, n, s, L); 0 ok, 1 after a failed message (its status printed)
// or an unknown letter (nothing sent).
int32_t rt_add_typed_column(HostObject* table, HostString* label, const char* name, const char* type_letter,
                            void* cell);

// Item builders.
HostAttr host_attr_int(int16_t id, int32_t value);
HostAttr host_attr_int2(int16_t id, int32_t value);
HostAttr host_attr_double(int16_t id, double value);
HostAttr host_attr_char(int16_t id, char value);
HostAttr host_attr_string(int16_t id, HostString* value);
HostAttr host_attr_strings(int16_t id, HostString** values);
HostAttr host_attr_doubles(int16_t id, double* values);
HostAttr host_attr_handle(int16_t id, HostObject* value);
HostAttr host_attr_flag(int16_t id, int32_t flag);
HostAttr host_attr_cell(int16_t id, void* cell);
// text need not be NUL-terminated; length is its byte count.
HostAttr host_attr_text(int16_t id, const char* text, int64_t length);
// A counted text from a NUL-terminated literal.
HostAttr host_attr_cstr(int16_t id, const char* text);
