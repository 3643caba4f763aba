// Test aid --dump=varlists: what the statement actions collected, printed
// to the listing when the parse ends. Variables are shown by name, so a
// case reads like its script.
#include <cstring>

#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "proc/stmt/stmt_state.h"

namespace {

// A line of the dump is built piece by piece in a fixed buffer; what does
// not fit is cut.
struct Line {
  // Holds no terminator until the first add, so a line needs at least one add before it is
  // printed.
  char text[2048];
  size_t used = 0;
  void add(const char* s, size_t n) {
    // Keeps one byte for the NUL, so used never passes 2047. With used 2040 and n 20, 2060 reaches
    // the limit and n becomes 7; after that every add copies 0 bytes.
    if (used + n >= sizeof text) n = sizeof text - 1 - used;
    std::memcpy(text + used, s, n);
    used += n;
    text[used] = '\0';
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void add_int(int64_t v) {
    char b[24];
    int n = 0;
    bool neg = v < 0;
    // Adding 1 before negating keeps the smallest int64_t from overflowing. For v = -5 this gives
    // 4, then 5.
    uint64_t u = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    // Digits come out lowest first and are added from the back of b; testing at the end lets 0
    // still print one digit.
    do {
      b[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) add("-");
    while (n) add(&b[--n], 1);
  }
};

// Falls back to the number, such as #7, when there is no input or the host gives no usable name
// for it.
void add_var(Line& line, HostDataSet* input, int32_t number) {
  HostVarDesc desc{};
  if (input && host_var_info(input, number, &desc) == 0 && desc.name && desc.name_length > 0) {
    line.add(desc.name, static_cast<size_t>(desc.name_length));
    return;
  }
  line.add("#");
  line.add_int(number);
}

// Entries carry no terminator, so each is added with its own length.
void add_names(Line& line, const NameList& list) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (i) line.add(" ");
    line.add(list.names[i], static_cast<size_t>(list.lengths[i]));
  }
}

// An all-blank field shrinks to length 0 and adds nothing.
void add_padded(Line& line, const char* text, size_t width) {
  size_t n = width;
  while (n > 0 && text[n - 1] == ' ') --n;
  line.add(text, n);
}

// The text goes through "%s" so that a percent sign in a name is not read as a format.
void print(const Line& line) { host_print_line("%s", line.text); }

void dump_node(const VarListNode* node, int32_t ordinal, HostDataSet* input) {
  Line line;
  line.add("varlists: node ");
  line.add_int(ordinal);
  line.add(" tag=");
  // An untagged node holds 0, which would end the string at once, so it shows as a dash.
  char tag[2] = {node->tag ? node->tag : '-', '\0'};
  line.add(tag);
  line.add(" items=");
  for (int32_t i = 0; i < node->item_count; ++i) {
    if (i) line.add(" ");
    add_var(line, input, node->items[i]);
  }
  print(line);
  for (int32_t e = 0; e < node->effect_count; ++e) {
    const VarListEffect& effect = node->effects[e];
    // Each crossing gets a fresh buffer and its own line, so a long item list above cannot cut it
    // short.
    Line el;
    el.add("varlists:   effect names=");
    add_names(el, effect.names);
    el.add(" numbers=");
    for (int32_t i = 0; i < effect.number_count; ++i) {
      if (i) el.add(" ");
      add_var(el, input, effect.numbers[i]);
    }
    el.add(" position=");
    el.add_int(effect.position);
    print(el);
  }
}

void dump_flat(const FlatDataSpec* flat) {
  Line line;
  line.add("varlists: qrvdata list_form=");
  line.add_int(flat->list_form);
  line.add(" select=");
  line.add(flat->select.text, static_cast<size_t>(flat->select.length));
  line.add(" select_var=");
  line.add_int(flat->select_var);
  line.add(" id=");
  line.add(flat->id.text, static_cast<size_t>(flat->id.length));
  line.add(" alt=");
  line.add(flat->alt.text, static_cast<size_t>(flat->alt.length));
  line.add(" dec=");
  line.add(flat->dec.text, static_cast<size_t>(flat->dec.length));
  line.add(" out=");
  // Without an output handle, nothing follows "out=".
  if (flat->output) {
    add_padded(line, flat->out_library, sizeof flat->out_library);
    line.add(".");
    line.add(flat->out_member, static_cast<size_t>(flat->out_member_length));
  }
  print(line);
  Line lists;
  lists.add("varlists: qrvdata groups=");
  add_names(lists, flat->groups);
  lists.add(" members=");
  add_names(lists, flat->members);
  lists.add(" keep=");
  add_names(lists, flat->keep);
  print(lists);
}

}  // namespace

void proc_dump_varlists(const StmtParseState* state) {
  if (host_dump_wanted("varlists") == 0 || !state) return;
  if (const VarListState* lists = state->var_lists) {
    // The first input handle of the task record stands in when the state was made without an
    // input.
    HostDataSet* input = lists->input ? lists->input : static_cast<HostDataSet*>(proc_task_record()->input_handles[0]);
    int32_t ordinal = 0;
    for (const VarListNode* node = lists->first_node; node; node = node->next) dump_node(node, ++ordinal, input);
    Line line;
    line.add("varlists: class seen=");
    line.add_int(lists->class_seen);
    line.add(" count=");
    line.add_int(lists->class_count);
    line.add(" names=");
    add_names(line, lists->class_names);
    if (lists->class_output) {
      line.add(" out=");
      add_padded(line, lists->class_library, sizeof lists->class_library);
      line.add(".");
      line.add(lists->class_member, static_cast<size_t>(lists->class_member_length));
    }
    print(line);
  }
  // Tested apart from var_lists, since either record can exist without the other.
  if (state->flat) dump_flat(state->flat);
}
