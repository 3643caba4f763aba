/*
 * Builds the records a MODEL statement run needs from short case descriptions, runs a caller's
 * body over them inside a host step, and copies results out for checking. A CSV data set is
 * written first, and the position of a name in its column list, counted from 1, becomes the
 * variable number used in every record. Each case then gets one record object that owns its arrays
 * and the read list, while the run state, options and a stub optimizer bridge are shared by all
 * cases of a walk. Snapshots must be taken in the body, because the records live only as long as
 * the step.
 */
#include "model_fixture.h"

#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "abi/missing.h"
#include "abi/nlo_bridge.h"
#include "abi/nlo_records.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "data/ds_object.h"
#include "data/library.h"
#include "host/host_vectors.h"
#include "host_test_library.h"
#include "model/nest_tree.h"
#include "util/util_files.h"

// The base set-up comes first, and dir_ must be set before make_data, which writes below it. A
// test wanting other columns calls make_data again, which rebuilds columns_ and overwrites the
// file.
void ModelTest::SetUp() {
  HostStepTest::SetUp();
  dir_ = host_test_library("model");
  make_data(5);
}

void ModelTest::TearDown() {
  hs.begin_step(1);
  data_services().end_step(1012);
  utility_files().end_step();
  library_table().reset();
  // The directory goes last, after the step is ended and the library table is cleared, so nothing
  // is still being worked on below it.
  std::filesystem::remove_all(dir_);
}

// Both ends are included, so xs(2, 4) gives x2, x3, x4; a range with to below from gives an empty
// list.
std::vector<std::string> ModelTest::xs(int32_t from, int32_t to) const {
  std::vector<std::string> v;
  for (int32_t i = from; i <= to; ++i) v.push_back("x" + std::to_string(i));
  return v;
}

void ModelTest::make_data(int32_t regressors, const std::vector<std::string>& extra) {
  // The order here fixes the variable numbers that run_walk hands out: y is 1, alt 2, id 3, e1 4,
  // e2 5, and x1 is 6 when there are no extra names. An extra name shifts every regressor up by
  // one.
  columns_ = {"y", "alt", "id", "e1", "e2"};
  columns_.insert(columns_.end(), extra.begin(), extra.end());
  for (const std::string& x : xs(1, regressors)) columns_.push_back(x);
  std::ofstream out(dir_ / "lib" / "d.csv");
  for (size_t i = 0; i < columns_.size(); ++i) out << (i ? "," : "") << columns_[i];
  out << "\n";
  // Two filler rows, all 1 and then all 2, make the file complete; run_walk replaces them through
  // write_rows before any case is run.
  for (int row = 0; row < 2; ++row) {
    for (size_t i = 0; i < columns_.size(); ++i) out << (i ? "," : "") << (row + 1);
    out << "\n";
  }
}

// The data passes read the rows: one decision maker with a row per
// alternative of the case, the first one chosen; every other column holds
// the row number.
void ModelTest::write_rows(const ModelCase& c) {
  std::vector<int32_t> codes = c.alts;
  // The listed alternatives serve as codes only when there are at least two of them and the case
  // uses CHOICE= variables without NCHOICE. Otherwise the codes count up from 1, to nchoice if
  // that exceeds 1 and to 3 if not, so there are always several rows to choose among.
  if (c.nchoice > 0 || !c.choice || codes.size() < 2) {
    codes.clear();
    for (int32_t a = 1; a <= (c.nchoice > 1 ? c.nchoice : 3); ++a) codes.push_back(a);
  }
  std::ofstream out(dir_ / "lib" / "d.csv");
  for (size_t i = 0; i < columns_.size(); ++i) out << (i ? "," : "") << columns_[i];
  out << "\n";
  for (size_t row = 0; row < codes.size(); ++row) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      out << (i ? "," : "");
      if (columns_[i] == "y") out << (row == 0 ? 1 : 0);
      else if (columns_[i] == "id") out << 1;
      else if (columns_[i] == "alt") out << codes[row];
      else out << (row + 1) * (i + 1) % 7 + row;
    }
    out << "\n";
  }
}

namespace {

HostDataSet* open_data() {
  int32_t rc = 0;
  HostDataSet* ds = host_test_open_member("LIB", "D", kDsOpenRead, &rc);
  // A failed open is recorded without stopping the test, so the pointer is returned either way.
  EXPECT_EQ(rc, 0);
  return ds;
}

// The set-up defaults of the options a MODEL statement leaves out.
void set_defaults(OptionSlot* slots) {
  const std::pair<int32_t, double> defaults[] = {{9, -1},  {22, 100}, {10, 1e-5},
                                                  {11, 1.1368683772161608e-13}, {12, 1}, {13, 2},
                                                  {17, 100}, {25, 2},  {28, 11}, {42, 10}, {43, 40}};
  for (const auto& [slot, value] : defaults) {
    slots[slot].kind = kOptionNumber;
    slots[slot].value.number = value;
  }
}

}  // namespace

namespace {

// The set-up records of one MODEL statement, with the storage they point at.
struct CaseRecords {
  // These vectors back the raw pointers in the records below, and the records point at each other
  // too. Once the constructor is done the vectors must not grow, and the object must not be copied
  // or moved, or the pointers would refer to the old storage.
  std::vector<int32_t> all, effects, alts, choice_vars, unit_scale, unit_variance;
  std::vector<int32_t> normal, uniform, lognormal, normal_ec, uniform_ec, fixed;
  ChoiceEntry entry{};
  ChoiceSpec choice{};
  ModelSpec spec{};
  NloOptions own{};
  ModelChainEntry me{};
  NestTree tree{};
  UtilitySpec utility{};
  ModelListLink link{};
  VarListCopy copy{};
  std::vector<OptionSlot> slots;
  StmtRecord model{};

  CaseRecords(const ModelCase& c, const std::function<int32_t(const std::string&)>& var) {
    auto vars = [&var](const std::vector<std::string>& names) {
      std::vector<int32_t> v;
      for (const std::string& n : names) v.push_back(var(n));
      return v;
    };
    // The response stands first and the effects follow, which is what makes all[0] the first
    // response and matches a response_count of 1.
    all = {var("y")};
    effects = vars(c.effects);
    all.insert(all.end(), effects.begin(), effects.end());
    alts = c.alts;
    choice_vars = {var("alt"), var("id")};
    // Cutting the list picks the CHOICE= variables: 1 keeps alt, 2 keeps alt and id, and a case
    // without CHOICE= keeps none.
    choice_vars.resize(static_cast<size_t>(c.choice ? c.choice_vars : 0));
    choice.entries = &entry;
    // NCHOICE wins over CHOICE=: nchoice 3 replaces the listed values with 1, 2, 3 and uses
    // variable 0. With neither, the alternatives are emptied, so the count is 0 and the value
    // pointer null.
    if (c.nchoice > 0) {
      alts.clear();
      for (int32_t i = 1; i <= c.nchoice; ++i) alts.push_back(i);
      entry.var = 0;
    } else if (c.choice) {
      entry.var = var("alt");
      choice.vars = choice_vars.data();
      choice.var_count = static_cast<int32_t>(choice_vars.size());
    } else {
      alts.clear();
    }
    entry.count = static_cast<int32_t>(alts.size());
    entry.values = alts.empty() ? nullptr : alts.data();
    unit_scale = c.unit_scale;
    // Two zeros stand in when the case gives no list, so the count is 2 even then. The given flag
    // below therefore looks at the case's own list, and is set only when that has more than one
    // entry.
    unit_variance = c.unit_variance.empty() ? std::vector<int32_t>{0, 0} : c.unit_variance;
    normal = vars(c.normal);
    uniform = vars(c.uniform);
    lognormal = vars(c.lognormal);
    normal_ec = vars(c.normal_ec);
    uniform_ec = vars(c.uniform_ec);
    // An effect with no random distribution is fixed. With effects x1 and x2 and normal holding
    // x1, only x2 lands in fixed; error components play no part in this test.
    for (int32_t v : effects) {
      auto in = [v](const std::vector<int32_t>& l) { return std::find(l.begin(), l.end(), v) != l.end(); };
      if (!in(normal) && !in(uniform) && !in(lognormal)) fixed.push_back(v);
    }
    spec.choice = &choice;
    spec.spec_kind = 2;
    spec.model_type = c.type;
    spec.var_count = static_cast<int32_t>(all.size());
    spec.response_count = 1;
    spec.alt_count = spec.choice_alt_count = entry.count;
    spec.alt_values = spec.choice_alt_values = entry.values;
    spec.choice_var_count = choice.var_count;
    spec.choice_vars = choice.vars;
    spec.unit_scale_count = static_cast<int32_t>(unit_scale.size());
    spec.unit_scale_alts = unit_scale.empty() ? nullptr : unit_scale.data();
    spec.unit_variance_count = static_cast<int32_t>(unit_variance.size());
    spec.unit_variance_alts = unit_variance.data();
    spec.unit_variance_given = c.unit_variance.size() > 1 ? 1 : 0;
    spec.fixed_count = static_cast<int32_t>(fixed.size());
    spec.fixed_vars = fixed.data();
    spec.normal_count = static_cast<int32_t>(normal.size());
    spec.normal_vars = normal.data();
    spec.uniform_count = static_cast<int32_t>(uniform.size());
    spec.uniform_vars = uniform.data();
    spec.lognormal_count = static_cast<int32_t>(lognormal.size());
    spec.lognormal_vars = lognormal.data();
    spec.normal_ec_count = static_cast<int32_t>(normal_ec.size());
    spec.normal_ec_vars = normal_ec.data();
    spec.uniform_ec_count = static_cast<int32_t>(uniform_ec.size());
    spec.uniform_ec_vars = uniform_ec.data();
    // Variable numbers start at 1, so 0 cannot be mistaken for a column and marks a case without
    // ID.
    spec.id_var = c.id ? var("id") : 0;
    spec.first_response = all[0];
    spec.vars = all.data();

    own.technique = c.block_technique;
    // Zero and above pass through as a real limit; only a negative value turns into a missing one.
    own.max_iterations = c.block_max_iter < 0 ? missing_value() : c.block_max_iter;
    me.specs = &spec;
    me.spec_count = 1;
    me.nlo_options = &own;
    me.had_nloptions = c.had_nloptions ? 1 : 0;
    tree.from_nest_statement = c.from_nest ? 1 : 0;
    link.head = c.utility ? &utility : nullptr;
    copy.item_count = static_cast<int32_t>(effects.size());
    copy.response_count = 1;

    // The table must have its full size before its address is taken for the model record. Slot
    // numbers in a case are not checked, so they have to stay within 0 to 52.
    slots.resize(53);
    set_defaults(slots.data());
    slots[3].value.number = c.type;
    // Case values go in after the defaults and the type, so they win. An entry for slot 3 changes
    // only the slot, not spec.model_type, which was set from the case's type.
    for (const auto& [slot, value] : c.slots) {
      slots[static_cast<size_t>(slot)].kind = kOptionNumber;
      slots[static_cast<size_t>(slot)].value.number = value;
    }
    std::memcpy(model.keyword, "MODEL                           ", 32);
    model.slots = slots.data();
    model.slot_count = 53;
    // Bits are numbered from the high end of each byte: bit 10 falls in byte 1 with mask 0x80 >>
    // 2, which is 0x20.
    for (int32_t b : c.bits) model.bits[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
  }

  // The model's read list in row order: effects, response, ID, CHOICE=
  // variables, error components.
  HostVarList* reader = nullptr;
  void make_reader(HostDataSet* data, const ModelCase& c, const std::function<int32_t(const std::string&)>& var) {
    std::vector<int32_t> row_vars = effects;
    row_vars.push_back(var("y"));
    if (c.id) row_vars.push_back(var("id"));
    if (c.nchoice <= 0) row_vars.insert(row_vars.end(), choice_vars.begin(), choice_vars.end());
    row_vars.insert(row_vars.end(), normal_ec.begin(), normal_ec.end());
    row_vars.insert(row_vars.end(), uniform_ec.begin(), uniform_ec.end());
    host_ds_readlist_new(data, static_cast<int32_t>(row_vars.size()) + 1, &reader);
    // Entry i sits at offset 8 * (i + 1), leaving the first 8 bytes of the row to no entry. The
    // default case puts x1 at 8, x2 at 16, y at 24, id at 32 and alt at 40.
    for (size_t i = 0; i < row_vars.size(); ++i)
      host_ds_readlist_add(reader, row_vars[i], static_cast<int32_t>(8 * (i + 1)), nullptr, 8, 8, 0, 0);
    host_ds_readlist_end(reader);
  }

  // Points the run state's cursors at this model.
  void select(RunState& run, bool output_follows) {
    // Each cursor points at a single element owned by this object, so the model index is 0 for
    // every model of a walk, and the object must outlive the body's use of the run state.
    run.readers = &reader;
    run.model_cur = &me;
    run.nest_cur = &tree;
    run.utility_cur = &link;
    run.var_copies = &copy;
    run.model_index = 0;
    run.output_follows = output_follows ? 1 : 0;
  }
};

}  // namespace

int32_t ModelTest::run_case(const ModelCase& c, const std::function<void(ProcContext*, const StmtRecord*)>& body) {
  // With one group, run_walk takes the BY group number from the case rather than from its loop
  // counter.
  return run_walk({c}, 1, [&](ProcContext* ctx, const StmtRecord* model, int32_t, int32_t) { body(ctx, model); });
}

int32_t ModelTest::run_walk(const std::vector<ModelCase>& cases, int32_t groups,
                            const std::function<void(ProcContext*, const StmtRecord*, int32_t, int32_t)>& body) {
  // Numbers are 1-based positions in columns_. Should a name occur twice, emplace keeps the first
  // position.
  std::map<std::string, int32_t> numbers;
  for (size_t i = 0; i < columns_.size(); ++i) numbers.emplace(columns_[i], static_cast<int32_t>(i + 1));
  std::function<int32_t(const std::string&)> var = [&numbers](const std::string& name) {
    auto it = numbers.find(name);
    if (it != numbers.end()) return it->second;
    // An unknown name fails the test but yields 0, so building the records carries on.
    ADD_FAILURE() << "no variable " << name;
    return 0;
  };
  // The rows are shaped by the first case alone, so later cases in the walk read the same
  // alternatives. The list of cases must not be empty.
  write_rows(cases.front());
  return step([&] {
    const ModelCase& first = cases.front();
    ModelOptions mo{};
    RunState run{};
    ProcContext ctx{};
    ctx.mopts = &mo;
    ctx.run = &run;
    ctx.seed = first.carried_seed;
    run.data = open_data();
    run.by_var_count = first.by_var_count;
    run.name_width = 12;
    run.param_name_width = 32;
    // The address of run only makes the pointer non-null. It is no data set, so code run from the
    // body may test it but must not use it as one.
    run.outest = first.outest ? reinterpret_cast<HostDataSet*>(&run) : nullptr;
    NloOptions current{};
    current.max_iterations = missing_value();
    // A bridge that holds no problem: every request succeeds with nothing
    // active and an empty point, so the results step finds nothing to do.
    NloCovarianceSettings cov{};
    NloPoint point{};
    NloMatrix matrix{};
    NloConstraintState bound_state{};
    NloIterationState eval_state{};
    NloResults results{};
    results.cov_state = &cov;
    results.point = &point;
    results.matrix = &matrix;
    results.bound_state = &bound_state;
    results.eval_state = &eval_state;
    NloOutput output{};
    NloLabelRecord labels{};
    NloOutputHolder holder{};
    holder.output = &output;
    holder.labels = &labels;
    NloCallbacks callbacks{};
    NloBridgeOps ops{};
    ops.bridge_reset = [](NloBridge*) {};
    ops.bridge_request = [](NloBridge* b) {
      // The request code is read from the bridge's results block, not passed in. The two
      // active-set requests answer 2 and 8, and any other code answers 0.
      const int32_t code = b->results->request;
      return code == NLO_REQ_ACTIVE_CONSTRAINTS ? 2 : code == NLO_REQ_ACTIVE_BOUNDS ? 8 : 0;
    };
    NloBridge bridge{};
    bridge.options = &current;
    bridge.results = &results;
    bridge.output_holder = &holder;
    bridge.callbacks = &callbacks;
    bridge.ops = &ops;
    run.bridge = &bridge;
    // Records are held by pointer so that growing the vector leaves each one at its address, which
    // their internal pointers rely on.
    std::vector<std::unique_ptr<CaseRecords>> records;
    for (const ModelCase& c : cases) {
      records.push_back(std::make_unique<CaseRecords>(c, var));
      records.back()->make_reader(run.data, c, var);
    }

    for (int32_t g = 1; g <= groups; ++g) {
      ctx.by_group = groups == 1 ? first.by_group : g;
      host_ds_pass_start(run.data, kPassRestart);
      host_ds_next_group(run.data);
      for (size_t m = 0; m < records.size(); ++m) {
        records[m]->select(run, cases[m].output_follows);
        body(&ctx, &records[m]->model, g, static_cast<int32_t>(m));
        // The next statement starts from the generator state this one left. If the body produced
        // no model state, the seed stays as it was.
        if (ctx.mstate) ctx.seed = ctx.mstate->random_state;
      }
      // The pool is destroyed once per group, after its last model, and the state pointers are
      // cleared with it so the next group starts without stale ones. Only ctx.seed, the options
      // and the shared run and bridge blocks carry over.
      if (ctx.model_pool) host_pool_destroy(ctx.model_pool);
      ctx.model_pool = nullptr;
      ctx.mstate = nullptr;
      ctx.mflags = nullptr;
      ctx.fit = nullptr;
    }
  });
}

namespace {

// The length decides where the text ends, not a terminator; a null buffer reads as empty.
std::string text_of(const TextBuffer& t) { return t.chars ? std::string(t.chars, static_cast<size_t>(t.length)) : ""; }

}  // namespace

ModelSnapshot snapshot(const ProcContext* ctx) {
  ModelSnapshot s;
  s.status = ctx->status;
  const ModelOptions* mo = ctx->mopts;
  const ModelState* ms = ctx->mstate;
  const ModelFlags* f = ctx->mflags;
  const RunState* run = ctx->run;
  s.technique = mo->technique;
  s.covest = mo->covest;
  s.cov_kind = run->bridge->results->cov_state->covariance_kind;
  s.max_iter = mo->max_iter;
  s.block_max_iter = std::isfinite(run->bridge->options->max_iterations)
                         ? static_cast<int32_t>(run->bridge->options->max_iterations)
                         : -1;
  s.est_method = mo->est_method;
  s.method = text_of(run->text_method);
  s.name_width = run->name_width;
  s.param_name_width = run->param_name_width;
  // Without model state or flags only the fields above are filled; the rest keep their defaults,
  // with empty lists and nodes_null true. The run state and bridge, by contrast, must be present.
  if (!ms || !f) return s;
  s.design_dim = ms->design_dim;
  s.param_count = ms->param_count;
  s.ext_dim = ms->xpx_dim;
  s.row_width = ms->row_stride;
  s.scale_count = ms->scale_count;
  s.linear_ec_count = ms->linear_ec_count;
  s.halton_start = ms->halton_start;
  s.seed = ms->seed;
  s.rand_state = ms->random_state;
  s.same_scale = f->samescale;
  s.datascale = f->datascale;
  s.itprint = f->itprint;
  s.nchoice_layout = f->nchoice_layout;
  s.check_variables = f->check_variables;
  s.laguerre_order = ms->node_count;
  // The bound is inclusive, so an xpx_dim of 3 allows four names, and the first entry without text
  // ends the list early.
  for (int32_t i = 0; ms->column_names && i <= ms->xpx_dim && ms->column_names[i].chars; ++i)
    s.names.push_back(text_of(ms->column_names[i]));
  for (int32_t k = 0; ms->param_names && k < ms->param_count; ++k) {
    int16_t len = 0;
    // Parameter names are packed in entries of kParamNameEntry bytes, each a two-byte length
    // followed by the characters. The length is copied out bytewise because an entry need not be
    // aligned for an int16_t.
    std::memcpy(&len, ms->param_names + kParamNameEntry * k, 2);
    s.labels.emplace_back(ms->param_names + kParamNameEntry * k + 2, static_cast<size_t>(len));
  }
  for (int32_t i = 0; ms->response_names && i < ms->response_count; ++i)
    s.responses.push_back(text_of(ms->response_names[i]));
  const int32_t nc = f->nchoice_layout ? 1 : ms->choice_cols;
  for (int32_t i = 0; ms->choice_var_names && i < nc; ++i) s.choices.push_back(text_of(ms->choice_var_names[i]));
  for (int32_t i = 0; ms->std_alt && i < ms->n_std; ++i) s.free_alts.push_back(ms->std_alt[i]);
  // Entry i of pair_u and pair_v together form one pair. Only corr_row is tested for null, so
  // corr_col has to be present whenever it is.
  for (int32_t i = 0; ms->corr_row && i < ms->n_corr; ++i) {
    s.pair_u.push_back(ms->corr_row[i]);
    s.pair_v.push_back(ms->corr_col[i]);
  }
  for (int32_t i = 0; ms->draw_codes && i < ms->regressor_count; ++i) s.coef_kind.push_back(ms->draw_codes[i]);
  for (int32_t i = 0; ms->mxl_kind_sizes && i < 4; ++i) s.kind_sizes.push_back(ms->mxl_kind_sizes[i]);
  // Kept apart from the list because nodes is empty both for a null array and for a node count of
  // 0.
  s.nodes_null = ms->laguerre_nodes == nullptr;
  for (int32_t i = 0; ms->laguerre_nodes && i < ms->node_count; ++i) {
    s.nodes.push_back(ms->laguerre_nodes[i]);
    s.weights.push_back(ms->laguerre_weights[i]);
  }
  return s;
}
