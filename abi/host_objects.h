// Host objects as both sides see them: the object handle, the class record
// with its hashed method buckets, the argument item of a message, and the
// numbers in use (messages, attribute ids, value types, statuses). The
// module dispatches messages by walking these records itself, so every
// offset here is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostString;
struct HostClass;
struct HostAttr;

// A host object: its first word points to its class.
struct HostObject {
  HostClass* cls;  // +0x00
};
static_assert(offsetof(HostObject, cls) == 0x00);

// Handler of a message block: (object the message was sent to, handler
// data, block constant, item count, items). The generic handler gets the
// operation code in place of the block constant.
using HostHandler = int32_t (*)(HostObject* object, void* data, uint32_t constant, int32_t count, HostAttr* items);

struct HostMethodBlock {
  HostHandler handler;  // +0x00
  uint8_t host_0x08[0x08];
  uint32_t constant;    // +0x10
  uint8_t host_0x14[0x04];
};
static_assert(offsetof(HostMethodBlock, handler) == 0x00);
static_assert(offsetof(HostMethodBlock, constant) == 0x10);
static_assert(sizeof(HostMethodBlock) == 0x18);

// One entry of a bucket chain.
struct HostMethod {
  HostMethod* next;        // +0x00
  void* data;              // +0x08
  HostMethodBlock* block;  // +0x10
  int32_t id;              // +0x18
  uint8_t host_0x1c[0x04];
};
static_assert(offsetof(HostMethod, next) == 0x00);
static_assert(offsetof(HostMethod, data) == 0x08);
static_assert(offsetof(HostMethod, block) == 0x10);
static_assert(offsetof(HostMethod, id) == 0x18);
static_assert(sizeof(HostMethod) == 0x20);

struct HostClass {
  uint8_t host_0x00[0x08];
  HostClass* parent;               // +0x08: NULL at the root of the chain
  HostMethod** buckets;            // +0x10: mask + 1 chain heads
  uint8_t host_0x18[0x38];
  HostMethodBlock* generic_block;  // +0x50
  void* generic_data;              // +0x58
  uint8_t host_0x60[0x20];
  int32_t bucket_mask;             // +0x80
  uint8_t host_0x84[0x04];
};
static_assert(offsetof(HostClass, parent) == 0x08);
static_assert(offsetof(HostClass, buckets) == 0x10);
static_assert(offsetof(HostClass, generic_block) == 0x50);
static_assert(offsetof(HostClass, generic_data) == 0x58);
static_assert(offsetof(HostClass, bucket_mask) == 0x80);
static_assert(sizeof(HostClass) == 0x88);

// The 8-byte value of an item. A type-13 item keeps its flag in the upper
// half (+12 of the item).
union HostAttrValue {
  int32_t i32;
  double f64;
  void* ptr;
  HostString* str;
  HostObject* obj;
  char ch;
  struct {
    int32_t low;
    int32_t flag;
  } flag13;
};
static_assert(sizeof(HostAttrValue) == 8);
static_assert(offsetof(HostAttrValue, flag13.flag) == 4);

// One argument item; answers (type-12 out items) come back in the value.
struct HostAttr {
  int16_t id;             // +0: 0 for a positional item
  uint8_t type;           // +2: a HostAttrType code
  uint8_t host_0x03[5];
  HostAttrValue value;    // +8
  int64_t text_length;    // +16: type 20
  const char* text;       // +24: type 20
};
static_assert(offsetof(HostAttr, id) == 0);
static_assert(offsetof(HostAttr, type) == 2);
static_assert(offsetof(HostAttr, value) == 8);
static_assert(offsetof(HostAttr, value) + offsetof(HostAttrValue, flag13.flag) == 12);
static_assert(offsetof(HostAttr, text_length) == 16);
static_assert(offsetof(HostAttr, text) == 24);
static_assert(sizeof(HostAttr) == 32);

// Value types of an item.
inline constexpr uint8_t hostt_char = 1;          // one character
inline constexpr uint8_t hostt_int = 3;           // int32
inline constexpr uint8_t hostt_int2 = 4;          // int32 of the second integer kind
inline constexpr uint8_t hostt_double = 5;
inline constexpr uint8_t hostt_text_array = 7;    // array of NUL-terminated texts
inline constexpr uint8_t hostt_double_ptr = 11;
inline constexpr uint8_t hostt_handle = 12;       // object handle, in or out
inline constexpr uint8_t hostt_flag = 13;         // int32 flag at +12
inline constexpr uint8_t hostt_cell = 17;         // pointer to a column's value cell
inline constexpr uint8_t hostt_text = 20;         // counted text at +16/+24
inline constexpr uint8_t hostt_string = 66;       // host string handle
inline constexpr uint8_t hostt_string_array = 67; // pointer to host string handles

// Column value types (attribute 103).
inline constexpr int32_t hostcol_int = 3;
inline constexpr int32_t hostcol_int2 = 4;
inline constexpr int32_t hostcol_double = 5;
inline constexpr int32_t hostcol_chars = 6;
inline constexpr int32_t hostcol_string = 66;

// Message ids.
inline constexpr int32_t hostm_create = 147;
inline constexpr int32_t hostm_add_fact = 164;
inline constexpr int32_t hostm_columns_done = 298;
inline constexpr int32_t hostm_close = 299;
inline constexpr int32_t hostm_group_open = 300;
inline constexpr int32_t hostm_set_option = 316;
inline constexpr int32_t hostm_row_emit = 329;
inline constexpr int32_t hostm_column_add = 338;
inline constexpr int32_t hostm_note = 358;
inline constexpr int32_t hostm_equation_begin = 362;
inline constexpr int32_t hostm_publish = 422;
inline constexpr int32_t hostm_release = 428;
inline constexpr int32_t hostm_mgr_sync = 435;
inline constexpr int32_t hostm_title_set = 439;

// Operation code of the generic handler that closes an object.
inline constexpr uint32_t host_generic_close_op = 4;

// Attribute ids with a role.
inline constexpr int16_t hosta_col_type = 103;
inline constexpr int16_t hosta_name = 138;
inline constexpr int16_t hosta_system = 143;
inline constexpr int16_t hosta_handle_out = 144;
inline constexpr int16_t hosta_kind = 146;
inline constexpr int16_t hosta_format = 270;
inline constexpr int16_t hosta_width = 272;
inline constexpr int16_t hosta_cell = 285;
inline constexpr int16_t hosta_value = 287;
inline constexpr int16_t hosta_char_len = 289;
inline constexpr int16_t hosta_label = 296;
inline constexpr int16_t hosta_option = 311;
inline constexpr int16_t hosta_template = 339;
inline constexpr int16_t hosta_eq_name = 363;
inline constexpr int16_t hosta_eq_constant = 364;
inline constexpr int16_t hosta_eq_coef = 365;
inline constexpr int16_t hosta_catalogue = 383;
inline constexpr int16_t hosta_title_line = 440;
inline constexpr int16_t hosta_text = 577;
// Ids passed with fixed values; the names say what this host makes of them.
inline constexpr int16_t hosta_create_flag = 148;    // -1
inline constexpr int16_t hosta_term_kind = 211;      // 1
inline constexpr int16_t hosta_description = 267;    // fact-list text
inline constexpr int16_t hosta_note_style = 273;     // 'l'
inline constexpr int16_t hosta_group_flag = 286;
inline constexpr int16_t hosta_term_names = 299;     // the term's name
inline constexpr int16_t hosta_format_name = 340;    // "PVALUE"
inline constexpr int16_t hosta_note_kind = 371;      // 1 or 2
inline constexpr int16_t hosta_fact_text = 374;
inline constexpr int16_t hosta_group_flag_b = 435;
inline constexpr int16_t hosta_title_flag = 2558;

// No class of the object's chain handles the message.
inline constexpr int32_t host_status_unhandled = static_cast<int32_t>(0x80008001u);
