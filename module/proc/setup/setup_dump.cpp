// Test aid --dump=setup: the procedure statement's completed options and
// ID variables, then per MODEL statement its option block, specification,
// UTILITY functions, read-list positions and variable-list copy, per OUTPUT
// statement its OUT= variables, and the shared value cells.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "abi/nlo_records.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_vectors.h"
#include "model/nest_tree.h"
#include "proc/setup/setup_internal.h"
#include "proc/setup/setup_models.h"
#include "proc/setup/setup_values.h"

namespace {

// Prints the completed setup of the step to the listing when the dump named "setup" is wanted. The
// entry function goes through the procedure options, the models, the outputs and the run totals in
// that order. dump_models walks the model chain and passes each part of a model to its own
// printer, with the model's number k, counted from 1, tying the lines together. Most text is
// gathered in a Line by the add helpers and goes out only when print is called.
constexpr int32_t kLineCapacity = 4096;

// One listing line built piece by piece; text past the capacity is cut.
struct Line {
  char text[kLineCapacity];
  int32_t length = 0;

  // The head goes through "%s", so a percent sign in it is plain text. This first add also makes
  // the uninitialised buffer a terminated string.
  explicit Line(const char* head) { add("%s", head); }

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // Once the line is full, later pieces are dropped, and the size passed below never falls under
    // 2.
    if (length >= kLineCapacity - 1) return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text + length, static_cast<size_t>(kLineCapacity - length), format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote. At length 4090 a piece of 20 sets
    // 4095, not 4110; without the limit the next piece would start outside the buffer. A negative
    // result leaves the length as it was.
    if (n > 0) length = length + n < kLineCapacity - 1 ? length + n : kLineCapacity - 1;
  }

  void print() const { host_print_line("%s", text); }
};

void add_name(Line& line, HostDataSet* data, int32_t number) {
  HostVarDesc desc{};
  // A number of 0 or a failed lookup falls through to "#0" or the like, so the line still shows
  // which variable was meant.
  if (number > 0 && host_var_info(data, number, &desc) >= 0 && desc.name)
    line.add("%.*s", int32_t{desc.name_length}, desc.name);
  else
    line.add("#%d", number);
}

// " key=(a b c)" with variable names.
void add_vars(Line& line, const char* key, HostDataSet* data, const int32_t* vars, int32_t count) {
  line.add(" %s=(", key);
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) line.add(" ");
    add_name(line, data, vars[i]);
  }
  line.add(")");
}

void add_ints(Line& line, const char* key, const int32_t* values, int32_t count) {
  // An empty key gives the bare list "(1 2)", which callers use after a prefix of their own.
  if (*key) line.add(" %s=(", key);
  else line.add("(");
  // A null array prints as "()" whatever the count says.
  for (int32_t i = 0; i < count && values; ++i) line.add(i > 0 ? " %d" : "%d", values[i]);
  line.add(")");
}

void dump_proc(const ProcContext* ctx) {
  const StmtRecord* proc = proc_task_record()->root;
  const RunState* run = ctx->run;
  Line line("setup: proc");
  // The model lines use this same table, so an option has one name in both. Seventeen digits
  // identify a double exactly: 0.1 shows as 0.10000000000000001.
  for (const ProcOptionDefault& d : kProcOptionDefaults)
    line.add(" %s=%.17g%s", d.name, proc->slots[d.slot].value.number, proc->slots[d.slot].given ? "" : "(default)");
  line.add(" ctx.singular=%.17g", ctx->singular);
  line.print();
  Line ids("setup: ids");
  add_vars(ids, "id_statement", run->data, proc_slot_ints(proc->slots[7]), proc_slot_count(proc->slots[7]));
  add_vars(ids, "id_option", run->data, proc_slot_ints(proc->slots[16]), proc_slot_count(proc->slots[16]));
  ids.add(" nloptions=%s", ctx->nlo_stmt ? "procedure-wide" : "none");
  ids.print();
}

void dump_block(int32_t k, const NloOptions* block, const NloOptions* defaults) {
  // A model without a block of its own prints no nlo lines.
  if (!block) return;
  host_print_line("setup: model %d nlo technique=%d update=%d print_option=%d block_kind=%d max_iterations=%.17g "
                  "max_function_calls=%.17g maximize=%d",
                  k, block->technique, block->update, block->print_option, block->block_kind, block->max_iterations,
                  block->max_function_calls, int32_t{block->maximize});
  const auto* bytes = reinterpret_cast<const uint8_t*>(block);
  const auto* base = reinterpret_cast<const uint8_t*>(defaults);
  Line diff("setup: model ");
  diff.add("%d nlo differs from defaults at:", k);
  int32_t differences = 0;
  // Compares whole 8-byte words, so a change in the byte at 0x15 is listed as 0x10. The 768 bytes
  // of the block divide evenly, and no read goes past its end.
  for (int32_t at = 0; at < static_cast<int32_t>(sizeof(NloOptions)); at += 8) {
    // Without defaults to compare with, every word is listed as different.
    if (base && std::memcmp(bytes + at, base + at, 8) == 0) continue;
    diff.add(" 0x%X", at);
    ++differences;
  }
  if (differences == 0) diff.add(" none");
  diff.print();
  // Twelve lines of eight words, the last starting at 0x2C0.
  for (int32_t at = 0; at < static_cast<int32_t>(sizeof(NloOptions)); at += 64) {
    Line words("setup: model ");
    words.add("%d nlo 0x%03X:", k, at);
    for (int32_t w = at; w < at + 64; w += 8) {
      uint64_t word = 0;
      // Copies the raw bits, so a double appears as its pattern: 1.0 is 3ff0000000000000.
      std::memcpy(&word, bytes + w, 8);
      words.add(" %016llx", static_cast<unsigned long long>(word));
    }
    words.print();
  }
}

void dump_spec(int32_t k, HostDataSet* data, const ModelSpec* s) {
  Line line("setup: model ");
  line.add("%d spec type=%d kind=%d var_count=%d responses=%d J=%d id=", k, s->model_type, s->spec_kind, s->var_count,
           s->response_count, s->alt_count);
  add_name(line, data, s->id_var);
  add_vars(line, "vars", data, s->vars, s->var_count);
  add_ints(line, "alternatives", s->alt_values, s->alt_count);
  line.add(" no_nest=%d", int32_t{s->no_nest});
  line.print();
  const ChoiceSpec* c = s->choice;
  if (c) {
    Line choice("setup: model ");
    choice.add("%d choice", k);
    add_vars(choice, "vars", data, c->vars, c->var_count);
    // With no variables there is still one entry to show, the one printed as NCHOICE below.
    int32_t entries = c->var_count > 0 ? c->var_count : 1;
    for (int32_t i = 0; i < entries && c->entries; ++i) {
      choice.add(" ");
      if (c->entries[i].var > 0) add_name(choice, data, c->entries[i].var);
      else choice.add("NCHOICE");
      choice.add(":");
      add_ints(choice, "", c->entries[i].values, c->entries[i].count);
    }
    choice.print();
  }
  Line more("setup: model ");
  more.add("%d lists", k);
  add_ints(more, "unit_scale", s->unit_scale_alts, s->unit_scale_count);
  add_ints(more, "unit_variance", s->unit_variance_alts, s->unit_variance_count);
  more.add(" unit_variance_given=%d", int32_t{s->unit_variance_given});
  add_vars(more, "fixed", data, s->fixed_vars, s->fixed_count);
  add_vars(more, "normal", data, s->normal_vars, s->normal_count);
  add_vars(more, "uniform", data, s->uniform_vars, s->uniform_count);
  add_vars(more, "lognormal", data, s->lognormal_vars, s->lognormal_count);
  add_vars(more, "normal_ec", data, s->normal_ec_vars, s->normal_ec_count);
  add_vars(more, "uniform_ec", data, s->uniform_ec_vars, s->uniform_ec_count);
  more.print();
}

void dump_utility(int32_t k, HostDataSet* data, const UtilitySpec* u) {
  for (int32_t i = 0; u; u = u->next, ++i) {
    Line line("setup: model ");
    line.add("%d utility %d level=%d link=%d name=%.*s groups=", k, i, u->level, u->link, u->name_length,
             u->name ? u->name : "");
    for (int32_t g = 0; g < u->group_count && u->groups; ++g) {
      const UtilityGroup& e = u->groups[g];
      // The first group lists all its values, later ones a single value: "(1 2):1 @ (3):2". A
      // count that is not positive prints as "()".
      if (g == 0) add_ints(line, "", e.count > 0 ? e.values : nullptr, e.count);
      else line.add(" @ (%d)", e.value);
      line.add(":%d", e.level);
    }
    add_vars(line, "vars", data, u->vars, u->var_count);
    add_ints(line, "positions", u->positions, u->var_count);
    line.print();
  }
}

// The positions the read list gives the model's variables, from 1.
void dump_read_list(int32_t k, HostDataSet* data, const ModelSpec* s) {
  Line line("setup: model ");
  line.add("%d read 0=free", k);
  // Shared by the calls below, since the lambda captures it by reference; the numbering runs on
  // from one list to the next.
  int32_t position = 1;
  auto add = [&](const int32_t* vars, int32_t n) {
    for (int32_t i = 0; i < n; ++i, ++position) {
      line.add(" %d=", position);
      add_name(line, data, vars[i]);
    }
  };
  // The responses stand first in vars but are read after the others. With vars y, x1, x2, one
  // response and an ID variable, x1 gets 1, x2 gets 2, y gets 3 and the ID 4.
  add(s->vars + s->response_count, s->var_count - s->response_count);
  add(s->vars, s->response_count);
  // The ID variable is passed as a list of one; without it no position is used up and the
  // following lists move down by one.
  add(&s->id_var, s->id_var > 0 ? 1 : 0);
  add(s->choice_vars, s->choice_var_count);
  add(s->normal_ec_vars, s->normal_ec_count);
  add(s->uniform_ec_vars, s->uniform_ec_count);
  line.print();
}

void dump_model_options(int32_t k, const StmtRecord* model) {
  Line line("setup: model ");
  line.add("%d options", k);
  for (const ProcOptionDefault& d : kProcOptionDefaults) line.add(" %s=%.17g", d.name, model->slots[d.slot].value.number);
  line.add(" GAUSSMAXIT=%.17g INTORDER=%.17g", model->slots[42].value.number, model->slots[43].value.number);
  line.print();
}

void dump_models(const ProcContext* ctx) {
  const RunState* run = ctx->run;
  const ModelListLink* link = run->utility_links;
  int32_t k = 0;
  // The utility links advance in step with the models. If they run out first, link stays null and
  // the remaining models print no utility lines.
  for (const ModelChainEntry* e = run->models; e; e = e->next, link = link ? link->next : nullptr) {
    ++k;
    host_print_line("setup: model %d had_nloptions=%d spec_count=%d", k, int32_t{e->had_nloptions}, e->spec_count);
    dump_block(k, e->nlo_options, run->nlo_defaults);
    // The loop header still moves the link on after this continue, so later models keep their own
    // utilities.
    if (!e->specs) continue;
    dump_spec(k, run->data, e->specs);
    if (link) dump_utility(k, run->data, link->head);
    // K counts from 1 and the arrays from 0. A model without a reader ends here, without read,
    // options or copy lines.
    if (!run->readers || !run->readers[k - 1]) continue;
    dump_read_list(k, run->data, e->specs);
    dump_model_options(k, e->specs->record);
    const VarListCopy& copy = run->var_copies[k - 1];
    Line line("setup: model ");
    line.add("%d copy", k);
    add_vars(line, "responses", run->data, copy.responses, copy.response_count);
    line.add(" item_count=%d", copy.item_count);
    line.print();
  }
}

void dump_outputs(const ProcContext* ctx, int32_t count) {
  const RunState* run = ctx->run;
  // Outputs are numbered from 0, unlike models. One without a definition is skipped but keeps its
  // number, so the numbers printed can have gaps.
  for (int32_t o = 0; o < count && run->out_targets; ++o) {
    const HostOutDef* def = run->out_targets[o].outdef;
    if (!def) continue;
    auto* target = static_cast<HostDataSet*>(def->target);
    int32_t n = 0;
    xoinfo(target, kXoVariables, &n);
    Line line("setup: output ");
    line.add("%d vars=(", o);
    for (int32_t i = 1; i <= n; ++i) {
      // Cleared for each variable, so a lookup that fills in nothing shows N0 and no label rather
      // than the previous variable's data.
      HostVarDesc desc{};
      host_var_info(target, i, &desc);
      line.add(i > 1 ? " " : "");
      add_name(line, target, i);
      // Type 2 prints as C, other types as N, followed by the length, as in "name:C8".
      line.add(":%c%d", desc.type == 2 ? 'C' : 'N', desc.length);
      if (desc.label && desc.label_length > 0) line.add("'%.*s'", desc.label_length, desc.label);
    }
    line.add(")");
    line.print();
  }
}

}  // namespace

void proc_dump_setup(const ProcContext* ctx) {
  // The run record is needed by all that follows, so without it nothing is printed.
  if (host_dump_wanted("setup") == 0 || !ctx->run) return;
  const RunState* run = ctx->run;
  dump_proc(ctx);
  dump_models(ctx);
  int32_t outputs = 0;
  // Adds 1 for each statement after the root whose keyword starts with O. The total limits how far
  // dump_outputs reads into out_targets.
  for (const StmtRecord* r = proc_task_record()->root->next; r; r = r->next) outputs += r->keyword[0] == 'O';
  dump_outputs(ctx, outputs);
  Line line("setup: run");
  line.add(" models=%d nl_models=%d value_cells=%d nl_outest_columns=%d param_name_width=%d", run->model_count,
           run->nl_model_count, run->value_cell_count, run->nl_outest_columns, run->param_name_width);
  add_vars(line, "outest_vars", run->data, run->outest_vars, run->outest_var_count);
  // The column count is asked for only when there is an outest and the first model has a
  // specification.
  if (run->outest && run->models && run->models->specs)
    line.add(" outest_columns=%d", proc_outest_column_count(const_cast<ProcContext*>(ctx)));
  line.print();
}
