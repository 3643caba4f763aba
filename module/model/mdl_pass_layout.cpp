// Row positions of a model and its current ModelSpec (see mdl_passes.h).
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "model/mdl_passes.h"

// Derives column positions by adding counts: with p = 3, h = 1, an ID and one choice column, the
// response is 4, the ID 5, the choice 6 and ec 7; also finds the current spec by the chain entry's
// index.
PassLayout mdl_pass_layout(const ModelState* ms) {
  PassLayout l;
  l.p = ms->regressor_count;
  l.h = ms->response_count;
  l.w = 1 + l.p + l.h;
  l.e = ms->row_stride;
  l.response = 1 + l.p;
  l.id = ms->has_id ? l.w : -1;
  l.key = l.w;
  l.alternative = l.key + 1;
  l.choice = l.w + (ms->has_id ? 1 : 0);
  l.k = ms->choice_cols;
  l.ec = l.choice + l.k;
  l.ec_count = l.e - l.ec > 0 ? l.e - l.ec : 0;
  return l;
}

ModelSpec* mdl_current_spec(const ProcContext* ctx) {
  ModelChainEntry* entry = ctx->run->model_cur;
  return &entry->specs[entry->spec_index];
}
