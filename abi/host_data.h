// Records of the host's data-set, utility-file and sort services that the
// module fills or reads: open descriptors, data-set handles, record I/O
// frames, read lists, output definitions, variable descriptors and
// definitions, and the sort request. Offsets are the host's layout; the
// host_0x.. gaps belong to the host.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostAllocator;
struct HostCallDesc;
struct HostDataSet;
struct HostRecordIo;
// A utility file, opaque to the module.
struct HostFile;

// Open descriptor. The caller zero-fills it; a utility file's is 280 bytes,
// a data set's 896 (DsOpenDescData). A quoted name (a file path) travels in
// the host-owned field at +0x90.
struct DsOpenDesc {
  char library[8];               // +0x00: blank-padded, blanks for WORK
  uint8_t host_0x08[0x28];
  uint16_t member_length;        // +0x30
  char member[32];               // +0x32: blank-padded
  char member_type[8];           // +0x52: "DATA    " or "UTILITY "
  uint8_t host_0x5a[0x1E];
  uint32_t open_mode;            // +0x78
  uint32_t utility_word;         // +0x7C: 1 for utility files
  int64_t word_0x80;             // +0x80: 0
  int64_t word_0x88;             // +0x88: -1
  const char* quoted_path;       // +0x90: a path opened as given, or NULL
  int64_t quoted_path_length;    // +0x98
  uint8_t host_0xa0[280 - 0xA0];
};
static_assert(offsetof(DsOpenDesc, library) == 0x00);
static_assert(offsetof(DsOpenDesc, member_length) == 0x30);
static_assert(offsetof(DsOpenDesc, member) == 0x32);
static_assert(offsetof(DsOpenDesc, member_type) == 0x52);
static_assert(offsetof(DsOpenDesc, open_mode) == 0x78);
static_assert(offsetof(DsOpenDesc, utility_word) == 0x7C);
static_assert(offsetof(DsOpenDesc, word_0x80) == 0x80);
static_assert(offsetof(DsOpenDesc, word_0x88) == 0x88);
static_assert(offsetof(DsOpenDesc, quoted_path) == 0x90);
static_assert(offsetof(DsOpenDesc, quoted_path_length) == 0x98);
static_assert(sizeof(DsOpenDesc) == 280);

struct DsOpenDescData {
  DsOpenDesc head;
  uint8_t host_rest[896 - 280];
};
static_assert(sizeof(DsOpenDescData) == 896);

inline constexpr uint32_t kDsOpenUtility = 0x84000008;
inline constexpr uint32_t kDsOpenRead = 0x800001;
inline constexpr uint32_t kDsOpenCreate = 0x4000002;

// Inline routines of a data set: slot 0 reads the next record, slot 3
// appends the data set's current record. Each returns the record status.
using HostRecordRoutine = int32_t (*)(HostRecordIo* io);
struct HostDsRoutines {
  HostRecordRoutine slot[4];
};
static_assert(sizeof(HostDsRoutines) == 32);

// Data-set handle head.
struct HostDataSet {
  uint8_t host_0x00[0x18];
  const HostDsRoutines* routines;  // +0x18
  void* current;                   // +0x20: current record, NULL at the end
  uint32_t status;                 // +0x28: status of the last record operation
  uint8_t host_0x2c[4];
  void* current_mark;              // +0x30: NULL at the end, like +0x20
  uint8_t host_0x38[8];
  int32_t record_length;           // +0x40
  uint8_t flags;                   // +0x44
  uint8_t host_0x45[3];
  int64_t observations;            // +0x48: observation counter
};
static_assert(offsetof(HostDataSet, routines) == 0x18);
static_assert(offsetof(HostDataSet, current) == 0x20);
static_assert(offsetof(HostDataSet, status) == 0x28);
static_assert(offsetof(HostDataSet, current_mark) == 0x30);
static_assert(offsetof(HostDataSet, record_length) == 0x40);
static_assert(offsetof(HostDataSet, flags) == 0x44);
static_assert(offsetof(HostDataSet, observations) == 0x48);
static_assert(sizeof(HostDataSet) == 0x50);

// HostDataSet.flags
inline constexpr uint8_t kDsReadThroughEntry = 0x01;  // read only through host_ds_read_next
inline constexpr uint8_t kDsReportEveryStatus = 0x02; // hand every status to host_io_status

// Record I/O frame (80 bytes).
struct HostRecordIo {
  HostDataSet* data_set;  // +0x00
  uint8_t host_0x08[0x10];
  void* buffer;           // +0x18: the record read, set by the reader
  uint8_t host_0x20[0x0C];
  uint32_t flags;         // +0x2C
  uint32_t operation;     // +0x30
  uint8_t host_0x34[0x1C];
};
static_assert(offsetof(HostRecordIo, data_set) == 0x00);
static_assert(offsetof(HostRecordIo, buffer) == 0x18);
static_assert(offsetof(HostRecordIo, flags) == 0x2C);
static_assert(offsetof(HostRecordIo, operation) == 0x30);
static_assert(sizeof(HostRecordIo) == 80);

inline constexpr uint32_t kIoCountObservations = 0x40;
inline constexpr uint32_t kIoReadNext = 11;
// The third argument of host_io_status.
inline constexpr int32_t kIoAfterRead = 1;
inline constexpr int32_t kIoAfterWrite = 4;

// Read list head.
struct HostVarList;
struct HostVarMover {
  void (*move)(HostVarList* list);  // first word of the mover object
};
struct HostVarList {
  uint8_t host_0x00[0x10];
  HostDataSet* data_set;       // +0x10
  uint8_t host_0x18[8];
  const HostVarMover* mover;   // +0x20
  const void* source;          // +0x28
  void* destination;           // +0x30
  uint8_t host_0x38[8];
  uint32_t flags;              // +0x40: bit 0 = the inline mover may be used
  uint8_t host_0x44[4];
};
static_assert(offsetof(HostVarList, data_set) == 0x10);
static_assert(offsetof(HostVarList, mover) == 0x20);
static_assert(offsetof(HostVarList, source) == 0x28);
static_assert(offsetof(HostVarList, destination) == 0x30);
static_assert(offsetof(HostVarList, flags) == 0x40);
static_assert(sizeof(HostVarList) == 0x48);

inline constexpr uint32_t kVarListInlineMover = 0x01;

// Output definition head (same head layout as HostVarList).
struct HostOutDef;
struct HostOutMover {
  void (*move)(HostOutDef* def);
};
struct HostOutDef {
  uint8_t host_0x00[0x10];
  HostDataSet* target;         // +0x10
  HostDataSet* second;         // +0x18: optional
  const HostOutMover* mover;   // +0x20
  const void* source;          // +0x28: source record reference
  void* first_record;          // +0x30
  void* second_record;         // +0x38
  uint32_t flags;              // +0x40: bit 1 = the inline mover may be used
  uint8_t host_0x44[4];
};
static_assert(offsetof(HostOutDef, target) == 0x10);
static_assert(offsetof(HostOutDef, second) == 0x18);
static_assert(offsetof(HostOutDef, mover) == 0x20);
static_assert(offsetof(HostOutDef, source) == 0x28);
static_assert(offsetof(HostOutDef, first_record) == 0x30);
static_assert(offsetof(HostOutDef, second_record) == 0x38);
static_assert(offsetof(HostOutDef, flags) == 0x40);
static_assert(sizeof(HostOutDef) == 0x48);

inline constexpr uint32_t kOutDefInlineMover = 0x02;

// Read-list type codes: 8 and 102 numeric, 2 and 99 character.
inline constexpr int32_t kReadNumeric = 8;
inline constexpr int32_t kReadNumericFixed = 102;
inline constexpr int32_t kReadChar = 2;
inline constexpr int32_t kReadCharClass = 99;

// Variable types.
inline constexpr int32_t kVarNumeric = 1;
inline constexpr int32_t kVarNumericAlt = 8;  // accepted as numeric in definitions
inline constexpr int32_t kVarChar = 2;

// Variable descriptor filled by host_var_info.
struct HostVarDesc {
  int32_t number;               // +0: variable number from 1
  int32_t offset;               // +4: byte offset in the record
  uint8_t host_0x08[28];
  int32_t length;               // +36
  uint8_t host_0x28[4];
  int16_t name_length;          // +44
  int16_t display_width;        // +46: width of the variable's format, 0 without one
  int32_t type;                 // +48: 1 numeric, 2 character
  uint8_t host_0x34[20];
  const char* name;             // +72: valid while the data set is open
  const char* label;            // +80
  int32_t label_length;         // +88
  uint8_t host_0x5c[142 - 92];
  uint16_t flags;               // +142
};
static_assert(offsetof(HostVarDesc, number) == 0);
static_assert(offsetof(HostVarDesc, offset) == 4);
static_assert(offsetof(HostVarDesc, length) == 36);
static_assert(offsetof(HostVarDesc, name_length) == 44);
static_assert(offsetof(HostVarDesc, display_width) == 46);
static_assert(offsetof(HostVarDesc, type) == 48);
static_assert(offsetof(HostVarDesc, name) == 72);
static_assert(offsetof(HostVarDesc, label) == 80);
static_assert(offsetof(HostVarDesc, label_length) == 88);
static_assert(offsetof(HostVarDesc, flags) == 142);
static_assert(sizeof(HostVarDesc) == 144);

inline constexpr uint16_t kVarDescListed = 0x400;

// Variable definition handed to host_ds_outdef_add after host_ds_vardef_init.
struct HostVarDef {
  char name[32];          // +0x00: blank-padded
  int16_t name_length;    // +0x20
  uint8_t flag;           // +0x22
  uint8_t reserved;       // +0x23
  int32_t type;           // +0x24: 1 or 8 numeric, 2 character
  int32_t length;         // +0x28
  int32_t label_length;   // +0x2C
  const char* label;      // +0x30: NULL or label_length bytes
};
static_assert(offsetof(HostVarDef, name) == 0x00);
static_assert(offsetof(HostVarDef, name_length) == 0x20);
static_assert(offsetof(HostVarDef, flag) == 0x22);
static_assert(offsetof(HostVarDef, type) == 0x24);
static_assert(offsetof(HostVarDef, length) == 0x28);
static_assert(offsetof(HostVarDef, label_length) == 0x2C);
static_assert(offsetof(HostVarDef, label) == 0x30);
static_assert(sizeof(HostVarDef) == 0x38);

// xoinfo items and what their out value points at.
inline constexpr int32_t kXoObservations = 3;   // int64_t
inline constexpr int32_t kXoName = 12;          // XoinfoName: "LIB.MEMBER"
inline constexpr int32_t kXoRecord = 18;        // const void*: current record reference
inline constexpr int32_t kXoSetType = 21;       // const XoinfoText*
inline constexpr int32_t kXoSetLabel = 22;      // const XoinfoText*
inline constexpr int32_t kXoVariables = 95;     // int32_t
inline constexpr int32_t kXoMarkListed = 128;   // int32_t switch

struct XoinfoName {
  int16_t length;
  char text[41];
};
static_assert(offsetof(XoinfoName, text) == 2);
static_assert(sizeof(XoinfoName) == 44);

struct XoinfoText {
  const char* text;
  int32_t length;
};
static_assert(offsetof(XoinfoText, length) == 8);
static_assert(sizeof(XoinfoText) == 16);

// Status codes, compared after AND kHostStatusMask.
inline constexpr uint32_t kHostStatusMask = 0x803FFFFF;
inline constexpr int32_t kStatusNoSuchVariable = 0x1F874;                         // host_var_info
inline constexpr int32_t kStatusVarNotFound = static_cast<int32_t>(0x8001F82DU);  // host_ds_var_find
// host_ds_outdef_add: the output definition has a variable of that name already.
inline constexpr int32_t kStatusDuplicateOutVar = static_cast<int32_t>(0x8001F875U);

// Pass codes of host_ds_pass_start.
inline constexpr int32_t kPassGroup = 66;    // rewind to the group's first record
inline constexpr int32_t kPassRestart = 70;  // rewind before the first group

// One sort key (12 bytes).
struct SortKey {
  uint32_t offset;     // +0: byte offset of the key in the record
  uint16_t length;     // +4
  uint16_t type;       // +6: 1 = double
  uint16_t order;      // +8: 1 = ascending
  uint8_t reserved[2]; // +10
};
static_assert(offsetof(SortKey, offset) == 0);
static_assert(offsetof(SortKey, length) == 4);
static_assert(offsetof(SortKey, type) == 6);
static_assert(offsetof(SortKey, order) == 8);
static_assert(sizeof(SortKey) == 12);

inline constexpr uint16_t kSortKeyDouble = 1;
inline constexpr uint16_t kSortAscending = 1;

// Routines of the sort: called with the request part (byte 0x20 on).
using SortRoutine = int32_t (*)(void* part, void* a, void* b, void* c);

struct SortRequest {
  SortRoutine first;               // 0x000
  SortRoutine second;              // 0x008
  HostCallDesc* trampoline_desc;   // 0x010
  HostCallDesc* second_desc;       // 0x018
  void* input;                     // 0x020: input utility file; the request part starts here
  void* output;                    // 0x028
  uint8_t reserved_0x030[8];
  int32_t key_count;               // 0x038
  uint8_t reserved_0x03c[4];
  const SortKey* keys;             // 0x040
  int32_t record_length;           // 0x048
  uint8_t reserved_0x04c[4];
  int64_t record_count;            // 0x050
  uint8_t reserved_0x058[0x28];
  uint8_t flag_0x080;              // 0x080
  uint8_t reserved_0x081;
  uint8_t flag_0x082;              // 0x082
  uint8_t reserved_0x083[0x2D];
  SortRoutine slots[8];            // 0x0B0
  HostCallDesc* descs[8];          // 0x0F0: descs[0] keeps the saved first routine until the trampoline runs
  HostAllocator* allocator;        // 0x130
  uint8_t flag_0x138;              // 0x138
  uint8_t reserved_0x139[952 - 0x139];
};
static_assert(offsetof(SortRequest, first) == 0x000);
static_assert(offsetof(SortRequest, second) == 0x008);
static_assert(offsetof(SortRequest, trampoline_desc) == 0x010);
static_assert(offsetof(SortRequest, second_desc) == 0x018);
static_assert(offsetof(SortRequest, input) == 0x020);
static_assert(offsetof(SortRequest, output) == 0x028);
static_assert(offsetof(SortRequest, key_count) == 0x038);
static_assert(offsetof(SortRequest, keys) == 0x040);
static_assert(offsetof(SortRequest, record_length) == 0x048);
static_assert(offsetof(SortRequest, record_count) == 0x050);
static_assert(offsetof(SortRequest, flag_0x080) == 0x080);
static_assert(offsetof(SortRequest, flag_0x082) == 0x082);
static_assert(offsetof(SortRequest, slots) == 0x0B0);
static_assert(offsetof(SortRequest, descs) == 0x0F0);
static_assert(offsetof(SortRequest, descs) + 7 * sizeof(void*) == 0x128);
static_assert(offsetof(SortRequest, allocator) == 0x130);
static_assert(offsetof(SortRequest, flag_0x138) == 0x138);
static_assert(sizeof(SortRequest) == 952);

// The request part the sort routines receive starts at the input field.
inline constexpr size_t kSortPartOffset = 0x20;
