// The FitSummary fact list of a fitted model, followed by its response
// profile and goodness of fit. A file of its own so that tests of the run
// driver can link a fake in its place.
#include <cstdint>

#include "abi/host_objects.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "msg_names.h"

namespace {

// The catalogue 688 message that names an optimiser technique; codes
// without a name of their own share the generic one.
HostMsgId technique_message(int32_t technique) {
  switch (technique) {
    case 2: return msg::technique_trust_region;
    case 4: return msg::technique_newton_ridge;
    case 5: return msg::technique_newton_line_search;
    case 9: return msg::technique_double_dogleg;
    case 10: return msg::technique_quasi_newton;
    case 11: return msg::technique_dual_quasi_newton;
    case 12: return msg::technique_hybrid_quasi_newton;
    case 13: return msg::technique_conjugate_gradient;
    case 14: return msg::technique_simplex;
    case 15: return msg::technique_simplex_second;
    default: return msg::technique_newton;
  }
}

// The technique the optimiser ran the fit with, which an NLOPTIONS
// statement or a code the optimiser replaces may make another than the
// model's; the model's when no fit ran.
int32_t technique_run(const ProcContext* ctx) {
  const NloBridge* bridge = ctx->run != nullptr ? ctx->run->bridge : nullptr;
  const NloIterationState* it = bridge != nullptr && bridge->results != nullptr ? bridge->results->eval_state : nullptr;
  return it != nullptr && it->technique != 0 ? it->technique : ctx->mopts->technique;
}

// A negative status is written and ends the summary; the step goes on.
bool failed(int32_t rc) {
  if (rc >= 0) return false;
  host_status_print(nullptr, rc);
  return true;
}

bool add_fact(HostObject* list, HostMsgId label, HostAttr value, int32_t format) {
  HostAttr items[] = {host_attr_string(hosta_label, host_str_from_msg(label)), value,
                      host_attr_int(hosta_width, 10), host_attr_int(hosta_format, format)};
  if (value.type == hostt_string) items[2] = host_attr_int(hosta_width, 15);
  return !failed(rt_send_message(list, nullptr, hostm_add_fact, 4, items));
}

// The seed row belongs to fits that drew random numbers from it.
bool shows_seed(const ProcContext* ctx, int32_t t) {
  const ModelFlags* f = ctx->mflags;
  if (f->randinit != 0 || f->addrandom != 0) return true;
  const bool pseudo = ctx->mopts->draw_kind == DRAWS_PSEUDO;
  if (t == MODEL_MXL) return pseudo;
  if (t == MODEL_MNP) return pseudo && (ctx->mstate->ghk_state == nullptr || ctx->mstate->ghk_state->dim != 1);
  return false;
}

// True when every fact went in.
bool write_facts(ProcContext* ctx, HostObject* list) {
  const ModelState* ms = ctx->mstate;
  const FitStats* fit = ctx->fit;
  const int32_t t = ms->eval_model_type;
  const ModelKind& row = est_model_type(t);
  const bool simulated = row.simulated != 0;

  const TextBuffer* response = ms->response_names;
  const char* name = response != nullptr ? response->chars : "";
  const auto length = static_cast<int32_t>(response != nullptr ? response->length : 0);
  HostAttr first[] = {host_attr_string(hosta_label, host_str_from_msg(msg::label_dependent_variable)),
                      host_attr_string(hosta_fact_text, host_str_from_text(name, length)),
                      host_attr_int(hosta_width, length)};
  if (failed(rt_send_message(list, nullptr, hostm_add_fact, 3, first))) return false;

  if (!add_fact(list, msg::label_cases, host_attr_double(hosta_value, fit->choice_sets), 0)) return false;
  if (!add_fact(list, msg::label_observations, host_attr_double(hosta_value, ms->rows_used), 0)) return false;
  if (!add_fact(list, msg::label_loglik, host_attr_double(hosta_value, ms->loglik), 98)) return false;
  if (row.fit_measures != 0 && !add_fact(list, msg::label_null_loglik, host_attr_double(hosta_value, ms->null_loglik), 98)) return false;
  if (!add_fact(list, msg::label_max_gradient, host_attr_double(hosta_value, ms->fit_final_value), 98)) return false;
  if (!add_fact(list, msg::label_iterations, host_attr_int(hosta_value, ms->iterations), 0)) return false;
  HostString* technique = host_str_from_msg(technique_message(technique_run(ctx)));
  if (!add_fact(list, msg::label_technique, host_attr_string(hosta_value, technique), 0)) return false;
  if (!add_fact(list, msg::label_aic, host_attr_double(hosta_value, fit->aic), 98)) return false;
  if (!add_fact(list, msg::label_sbc, host_attr_double(hosta_value, fit->sbc), 98)) return false;
  if (shows_seed(ctx, t) && !add_fact(list, msg::label_seed, host_attr_int2(hosta_value, ms->seed), 0)) return false;
  if (simulated && !add_fact(list, msg::label_draws, host_attr_int2(hosta_value, ms->n_draws), 0)) return false;
  if (simulated && ctx->mopts->draw_kind == DRAWS_HALTON &&
      !add_fact(list, msg::label_halton_start, host_attr_int2(hosta_value, ms->halton_start), 0))
    return false;
  return true;
}

}  // namespace

void est_print_fit_summary(ProcContext* ctx, int32_t) {
  HostAttr create[] = {host_attr_cstr(hosta_system, "ytb"),
                       host_attr_cstr(hosta_kind, "factoid"),
                       host_attr_handle(hosta_handle_out, nullptr),
                       host_attr_string(hosta_template, host_str_from_text("kuv.qrv.FitSummary", -1)),
                       host_attr_int(hosta_create_flag, -1),
                       host_attr_string(hosta_description, host_str_from_msg(msg::label_fit_summary)),
                       host_attr_string(hosta_label, host_str_from_msg(msg::label_fit_summary)),
                       host_attr_string(hosta_name, host_str_from_text("FitSummary", -1))};
  if (failed(rt_send_message(ctx->manager, nullptr, hostm_create, 8, create))) return;
  HostObject* list = create[2].value.obj;
  const bool complete = write_facts(ctx, list);
  rt_send_message(list, nullptr, hostm_close, 0, nullptr);
  if (!complete) return;
  est_print_response_profile(ctx);
  if (est_model_type(ctx->mstate->eval_model_type).fit_measures != 0) est_print_goodness_of_fit(ctx);
}
