// The note and the "Linear" equations of a design whose cross-product
// matrix has less than full rank: each dependent column as a combination of
// the earlier independent ones, read from the swept cross-product matrix.
#include <cmath>
#include <cstddef>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "msg_names.h"

namespace {

// Coefficients at or below this are rounding left by the sweep.
constexpr double kTermTolerance = 1e-6;

HostString* column_name(const ModelState* ms, int32_t column) {
  const TextBuffer& name = ms->column_names[column + 1];
  return host_str_from_text(name.chars, static_cast<int32_t>(name.length));
}

}  // namespace

void est_dependency_note(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const ModelKind& kind = est_model_type(ctx->mopts->model_type);
  const int32_t k = ms->regressor_count;
  const int32_t coefficients = k + 1 - ctx->mflags->noint;
  if (ctx->mflags->print == 0 || kind.rank_check == 0 || ctx->fit->xpx_rank >= coefficients) return;
  // Regressor i is cross-product slot i + 1: slot 0 is the intercept column.
  // A regressor constant within every choice set is no combination of the
  // others; its own warning has said why it is held.
  const char* status = ms->xpx_status + 1;
  auto dependent = [&](int32_t i) { return status[i] != '1' && !(ms->set_constant && ms->set_constant[i] != 0.0); };
  bool any = false;
  for (int32_t i = 0; i < k && !any; ++i) any = dependent(i);
  if (!any) return;

  HostAttr note[3] = {host_attr_int(hosta_note_kind, 2), host_attr_char(hosta_note_style, 'l'),
                      host_attr_string(hosta_text, host_str_from_msg(msg::label_design_dependent))};
  rt_send_message(ctx->manager, nullptr, hostm_note, 3, note);

  HostAttr create[6] = {host_attr_cstr(hosta_system, "ytb"), host_attr_cstr(hosta_kind, "equation"),
                        host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_create_flag, -1),
                        host_attr_string(hosta_template, host_str_from_text("kuv.qrv.Equation", -1)),
                        host_attr_string(hosta_name, host_str_from_text("Linear", -1))};
  if (rt_send_message(ctx->manager, nullptr, hostm_create, 6, create) < 0) return;
  HostObject* equation = create[2].value.obj;

  for (int32_t i = 0; i < k; ++i) {
    if (!dependent(i)) continue;
    HostAttr begin[2] = {host_attr_string(hosta_eq_name, column_name(ms, i)), host_attr_double(hosta_eq_constant, 0.0)};
    rt_send_message(equation, nullptr, hostm_equation_begin, 2, begin);
    for (int32_t j = 0; j < i; ++j) {
      if (status[j] == '0') continue;
      double* c = &ms->xpx[static_cast<ptrdiff_t>(i + 1) * (i + 2) / 2 + j + 1];
      // A NaN coefficient is shown: it says the sweep broke down.
      if (std::fabs(*c) <= kTermTolerance) continue;
      HostString* names[1] = {column_name(ms, j)};
      HostAttr term[3] = {host_attr_int(hosta_term_kind, 1), host_attr_doubles(hosta_eq_coef, c),
                          host_attr_strings(hosta_term_names, names)};
      rt_send_message(equation, nullptr, hostm_add_fact, 3, term);
    }
  }
  hostm_generic_close(equation);
}
