// One MODEL statement into the working records of one model run in the
// current BY group: switches and options, the checks that the model can be
// estimated as specified, the optimiser technique and covariance estimator,
// the seed, the first data pass, the dimensions and work arrays and the
// parameter names. Every failure leaves its code in ctx->status and
// returns at once.
#include <cmath>
#include <cstring>

#include "abi/host_env.h"
#include "abi/host_types.h"
#include "abi/nlo_bridge.h"
#include "abi/nlo_records.h"
#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host/rt_array.h"
#include "host/step_codes.h"
#include "model/mdl_nl_setup.h"
#include "model/mdl_run.h"
#include "model/mdl_setup.h"
#include "model/mdl_technique.h"
#include "model/nest_tree.h"
#include "msg_names.h"
#include "num/num_limits.h"
#include "num/num_seed.h"
#include "gram_symbols.h"

namespace {

// Switch bits of the MODEL statement.
using gram_model::kBitAll;
using gram_model::kBitNoint;
using gram_model::kBitNoprint;
using gram_model::kBitItprint;
using gram_model::kBitCovb;
using gram_model::kBitCorrb;
using gram_model::kBitNomiss;
using gram_model::kBitNocheckvar;
using gram_model::kBitSamescale;
using gram_model::kBitRestart;
using gram_model::kBitRandinit;
using gram_model::kBitAddrandom;
using gram_model::kBitRank;
using gram_model::kBitSpscale;
using gram_model::kBitHessfd;
using gram_model::kBitDebug;

uint8_t bit(const StmtRecord* r, int n) { return stmt_bit(r, n) ? 1 : 0; }

void fail(ProcContext* ctx, int32_t code) { ctx->status = code; }

// A count option given past 32 bits: 688/5101 and 1008, true; else false.
bool refused_past_int32(ProcContext* ctx, const StmtRecord* model, int32_t slot, const char* name) {
  const double m = mdl_slot_number(model, slot);
  if (!model || !model->slots || slot >= model->slot_count || !model->slots[slot].given || m < 2147483648.0) return false;
  host_msg_issue(msg::value_not_int32, static_cast<int32_t>(std::strlen(name)), name, m);
  fail(ctx, kStepSetupError);
  return true;
}

NloOptions* current_block(const ProcContext* ctx) {
  const NloBridge* b = ctx->run->bridge;
  return b ? b->options : nullptr;
}

NloCovarianceSettings* covariance_settings(const ProcContext* ctx) {
  const NloBridge* b = ctx->run->bridge;
  return (b && b->results) ? b->results->cov_state : nullptr;
}

void copy_switches(ProcContext* ctx, const StmtRecord* model, const ModelSpec* spec) {
  ModelFlags* f = ctx->mflags;
  f->noint = bit(model, kBitNoint);
  f->print = stmt_bit(model, kBitNoprint) ? 0 : 1;
  f->itprint = bit(model, kBitItprint);
  f->restart = bit(model, kBitRestart);
  f->covb = bit(model, kBitCovb);
  f->corrb = bit(model, kBitCorrb);
  if (stmt_bit(model, kBitAll)) f->covb = f->corrb = f->itprint = 1;
  f->nomiss = bit(model, kBitNomiss);
  f->debug = bit(model, kBitDebug);
  f->check_variables = stmt_bit(model, kBitNocheckvar) ? 0 : 1;
  f->samescale = bit(model, kBitSamescale);
  f->spscale = bit(model, kBitSpscale);
  f->fd_hessian = bit(model, kBitHessfd);
  f->randinit = bit(model, kBitRandinit);
  f->addrandom = bit(model, kBitAddrandom);
  f->rank = bit(model, kBitRank);
  f->covout = ctx->mopts->covout;
  f->output_follows = ctx->run->output_follows;
  if (f->samescale && f->spscale) f->samescale = 0;
  const ChoiceSpec* choice = spec ? spec->choice : nullptr;
  if (choice && choice->var_count == 0) {
    f->check_variables = 0;
    if (choice->entries && choice->entries[0].count >= 1) f->nchoice_layout = 1;
  }
  if (!f->print) f->itprint = 0;
}

double width_or_one(double v) { return std::fabs(v) > kNumSqrtDblMin ? v : 1.0; }

bool has_alternatives(const ModelSpec* spec) {
  return spec->choice_var_count > 0 ||
         (spec->choice && spec->choice->entries && spec->choice->entries[0].count >= 1);
}

// 0, or the code after the message of a model that cannot be estimated as
// specified.
int32_t check_specification(ProcContext* ctx, const ModelSpec* spec) {
  const int32_t type = ctx->mopts->model_type;
  const bool id = spec->id_var > 0;
  if (type == MODEL_HEV || type == MODEL_MNP) {
    if (!id) {
      host_msg_issue(msg::id_needed);
      return kStepDataError;
    }
  } else if (type == MODEL_CL || type == MODEL_MXL) {
    if (!has_alternatives(spec)) {
      host_msg_issue(msg::choice_needed);
      return kStepDataError;
    }
    if (!id) {
      host_msg_issue(msg::id_needed);
      return kStepDataError;
    }
  } else if (spec->choice_var_count < 1 || !id) {
    host_msg_issue(msg::nlogit_needs_choice_id);
    return kStepDataError;
  }
  return 0;
}

void set_method_label(RunState* run, int32_t method) {
  static const char kLabels[] = "        ML      SML     ";
  TextBuffer* t = &run->text_method;
  if (t->capacity < 8) {
    t->chars = static_cast<char*>(proc_alloc_or_end(host_env->task_allocator, 8, kHostAllocZeroed));
    t->capacity = 8;
  }
  std::memset(t->chars, ' ', static_cast<size_t>(t->capacity));
  std::memcpy(t->chars, kLabels + 8 * method, 8);
  t->length = 8;
}

// The seed of the model's draws. The generator state starts there, so a
// model that draws nothing carries its seed to the next statement.
int32_t seed_generator(ProcContext* ctx, const StmtRecord* model) {
  ModelState* ms = ctx->mstate;
  if (ctx->by_group == 1) {
    const double s = mdl_slot_number(model, kSlotSeed);
    if (s >= 2147483647.0) {
      host_msg_issue(msg::value_too_large, 5, "SEED=", 2147483647);
      return kStepActionError;
    }
    ms->seed = s <= 0.0 || std::isnan(s) ? 0 : mdl_int_part(s);
    num_seed_setup(&ms->seed, kNumSeedModel);
    ms->random_state = ms->seed;
    if (s < 0.0) host_msg_issue(msg::seed_negative);
  } else {
    ms->seed = ctx->seed;
    num_seed_setup(&ms->seed, kNumSeedModel);
    ms->random_state = ms->seed;
  }
  return 0;
}

void lay_out_fit_blocks(ProcContext* ctx) {
  auto* block = static_cast<double*>(mdl_alloc(ctx, 200, kHostAllocWork));
  if (!block) return;
  FitStats* fit = ctx->fit;
  fit->measures = block;
}

}  // namespace

void mdl_model_statement(ProcContext* ctx, const StmtRecord* model) {
  RunState* run = ctx->run;
  ModelOptions* mo = ctx->mopts;
  ModelFlags* f = ctx->mflags;
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  ModelChainEntry* entry = run->model_cur;

  // Fresh records. The switches a stopped fit may have left on must not
  // make this model write predictions or accumulate outer products.
  std::memset(f, 0, sizeof *f);
  std::memset(ms, 0, sizeof *ms);
  mo->predict = 0;
  mo->eval_mode = 0;
  mo->accumulate_outer = 0;
  ctx->status = 0;
  if (!spec) return fail(ctx, kStepDataError);

  // The model's option block always replaces the bridge's current one.
  NloOptions* block = current_block(ctx);
  if (entry && entry->nlo_options && block) std::memcpy(block, entry->nlo_options, sizeof(NloOptions));
  f->own_nloptions = (entry && entry->had_nloptions) ? 1 : 0;

  // Switches and the widths of the random starts.
  copy_switches(ctx, model, spec);
  ms->randinit_range = width_or_one(mdl_slot_number(model, kSlotRandInit));
  ms->addrandom_range = width_or_one(mdl_slot_number(model, kSlotAddRandom));

  // Every method is estimated by full maximum likelihood.
  mo->est_method = EST_ML;
  mo->opt_method = mdl_slot_int(model, kSlotOptMethod);
  mo->opt_method_given = mo->opt_method != 0 ? 1 : 0;

  // COVEST=, TYPE= and the defaults of the type's row.
  mo->covest = mdl_slot_int(model, kSlotCovest);
  mo->model_type = mdl_slot_int(model, kSlotType);
  const int32_t type = mo->model_type;
  const ModelKind* kind = ctx->kind;
  if (kind == nullptr) {
    host_msg_issue(msg::no_model_type);
    return fail(ctx, kStepDataError);
  }
  f->probit = kind->probit;
  if (!mo->opt_method_given) mo->opt_method = kind->opt_method;
  if (kind->fd_hessian) f->fd_hessian = 1;
  f->hev = kind->hev;

  // DATASCALE=, which the probit does not read: a value other than NONE
  // draws its own warning there, and the data stay unscaled.
  const int32_t datascale = mdl_slot_int(model, kSlotDataScale);
  const bool scales = (kind->reads & kReadsDataScale) != 0;
  if (!scales && datascale != 0 && datascale != 1) host_msg_issue(msg::datascale_with_probit);
  f->datascale = scales && datascale == 2 ? 1 : 0;

  // The specification's checks; a nested logit needs a tree or two CHOICE= variables.
  if (int32_t code = check_specification(ctx, spec); code != 0) return fail(ctx, code);
  f->noint = 1;
  const NestTree* tree = run->nest_cur;
  if (type == MODEL_NL && !(tree && tree->from_nest_statement) && spec->choice_var_count < 2) {
    host_msg_issue(msg::nlogit_needs_two_choices);
    return fail(ctx, kStepDataError);
  }

  // Mixed-logit coefficient kinds; UTILITY lists only for a nested logit.
  if (type == MODEL_MXL && mdl_mxl_kinds(ctx) != 0) return;
  if (type == MODEL_NL) {
    if (mdl_nl_utility_order(ctx) != 0) return;
  } else if (run->utility_cur && run->utility_cur->head) {
    host_msg_issue(msg::utility_needs_nlogit);
    return fail(ctx, kStepDataError);
  }

  // Method label, row layout, effects and the first data pass.
  set_method_label(run, mo->est_method);
  if (mdl_row_layout(ctx, model) != 0) return;
  if (ctx->mstate->regressor_count == 0) {
    host_msg_issue(msg::no_effects);
    return fail(ctx, kStepDataError);
  }
  if (int32_t code = mdl_first_pass(ctx); code != 0) return fail(ctx, code);

  // Dimensions, then the technique and covariance estimator for K parameters.
  if (mdl_dimensions(ctx) != 0) return;
  NloOptions local_block;
  if (!block) {
    // Without a loaded bridge (unit tests of the set-up) the choice runs on
    // a block of its own.
    std::memset(&local_block, 0, sizeof local_block);
    local_block.max_iterations = std::nan("");
    block = &local_block;
  }
  mdl_choose_technique(mo, block, covariance_settings(ctx), ms->param_count, ctx->kind->technique);

  // Draws, seed, Halton start, the fit blocks and the convergence options.
  // NSIMUL= past 32 bits is refused as MAXITER= is, not cut.
  if (refused_past_int32(ctx, model, kSlotNsimul, "NSIMUL")) return;
  ms->n_draws = mdl_slot_int(model, kSlotNsimul);
  if (int32_t code = seed_generator(ctx, model); code != 0) return fail(ctx, code);
  ms->halton_start = rt_min_int(mdl_slot_int(model, kSlotHaltonStart), 500);
  mo->draw_kind = mdl_slot_int(model, kSlotRandNum);
  lay_out_fit_blocks(ctx);
  if (ctx->status != 0) return;
  mo->converge = mdl_slot_number(model, kSlotConverge);
  mo->singular = mdl_slot_number(model, kSlotSingular);
  mo->update = mdl_slot_int(model, kSlotUpdate);
  mo->add_max_iter = mdl_slot_int(model, kSlotAddMaxIt);

  // The iteration limit. MAXITER= past 32 bits is refused as the procedure statement's
  // is, not cut to 2147483647.
  if (refused_past_int32(ctx, model, kSlotMaxIter, "MAXITER")) return;
  mdl_choose_max_iter(mo, block, mdl_slot_int(model, kSlotMaxIter), f->own_nloptions != 0);

  // Integration, probit set-up, work arrays and parameter names.
  ms->integration_method = mdl_slot_int(model, kSlotIntegrate);
  if (ms->integration_method == 0) ms->integration_method = INTEGRATE_LAGUERRE;
  if (mdl_laguerre_setup(ctx, model) != 0) return;
  if (mdl_probit_setup(ctx) != 0) return;
  if (mdl_work_arrays(ctx) != 0) return;
  if (mdl_param_names(ctx) != 0) return;

  // With printing on, the output manager is synchronised once the statement is read.
  if (f->print && ctx->manager) rt_send_message(ctx->manager, nullptr, hostm_mgr_sync, 0, nullptr);
}
