// The model's sorted set of alternatives: the integer parts of the first
// CHOICE= values of the sorted pass file, or the declared CHOICE= list, and
// the HEV unit-scale and probit unit-variance lists settled against it.
#include <algorithm>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_convert.h"
#include "model/mdl_passes.h"
#include "model/mdl_value_text.h"
#include "msg_names.h"

namespace {

constexpr int32_t kMaxAlternatives = 30000;
constexpr int32_t kNoCode = 2147483647;

// Grows the set by 10 entries: 0 (out of memory ends the step).
int32_t grow(ProcContext* ctx, ModelState* ms) {
  const int64_t bytes = static_cast<int64_t>(ms->alt_capacity) * 4 + 40;
  auto* block = static_cast<int32_t*>(proc_alloc_or_end(ctx->model_pool, bytes, kHostAllocBlock));
  if (ms->alternatives) {
    std::memcpy(block, ms->alternatives, static_cast<size_t>(ms->alt_count) * sizeof(int32_t));
    rt_free(ctx->model_pool, ms->alternatives);
  }
  ms->alternatives = block;
  ms->alt_capacity += 10;
  return 0;
}

// Reads the first CHOICE= values of the sorted file. Records whose first
// value has no int32 integer part (missing, infinite, huge) are passed
// over wherever they stand, and a record whose integer part equals the last
// one stored adds nothing: non-integer codes such as 1.7 and 1.2, and
// records that differ only in a later CHOICE= variable, give one
// alternative. Every record read counts toward the record count.
int32_t scan(ProcContext* ctx, ModelState* ms, int32_t count) {
  HostFile* file = ctx->run->pass_file;
  host_file_rewind(file, 0);
  ms->alt_count = 0;
  ms->alt_capacity = 0;
  ms->alternatives = nullptr;
  if (count <= 0) {
    host_msg_issue(msg::too_few_alternatives);
    return 1;
  }
  double previous = -1.7976931348623157e308;
  for (int32_t read = 0; read < count;) {
    if (ms->alt_count >= ms->alt_capacity && grow(ctx, ms)) return 1;
    double value = 0.0;
    int32_t rc = host_file_read(file, &value, 8);
    if (rc < 0) {
      host_status_print(nullptr, rc);
      return 1;
    }
    if (rc > 0) break;  // past the last record
    ++read;
    int32_t code = 0;
    if (!rt_trunc_to_int32(value, &code)) continue;
    if (ms->alt_count > 0 && code == ms->alternatives[ms->alt_count - 1]) continue;
    if (value <= previous || code == kNoCode) break;
    ms->alternatives[ms->alt_count++] = code;
    previous = value;
    if (read == count) break;
    if (ms->alt_count > kMaxAlternatives) {
      host_msg_issue(msg::too_many_alternatives);
      return 1;
    }
  }
  return 0;
}

// The found set against the declared CHOICE= values: same number, every
// found value declared. 0, or 1 after 688/1205.
int32_t check_declared(const ModelState* ms, const ModelSpec* spec) {
  const int32_t declared = spec->choice_alt_count;
  if (declared <= 0) return 0;
  bool ok = ms->alt_count == declared;
  for (int32_t i = 0; ok && i < ms->alt_count; ++i)
    ok = rt_count_equal(spec->choice_alt_values, declared, &ms->alternatives[i], kElemInt32B) != 0;
  if (ok) return 0;
  // The values that differ, each side named: which list to mend is the
  // user's to see.
  MdlValueText t;
  mdl_value_text_missing(t, "not in the data:", spec->choice_alt_values, declared, ms->alternatives, ms->alt_count);
  mdl_value_text_missing(t, "not given with CHOICE=:", ms->alternatives, ms->alt_count, spec->choice_alt_values,
                         declared);
  host_msg_issue(msg::alternatives_disagree_choice, t.length, static_cast<const char*>(t.text));
  return 1;
}

// The list as written back into list: the codes a BY group lacks are
// dropped from this copy only.
void restore(int32_t* list, int32_t* count, const int32_t* given, int32_t given_count) {
  if (given == nullptr) return;
  std::memcpy(list, given, static_cast<size_t>(given_count) * sizeof(int32_t));
  *count = given_count;
}

// Drops from list[0..n) every entry that is no alternative and that a later
// entry can replace: the new length, or -1 when an entry has no
// replacement.
int32_t compact(int32_t* list, int32_t n, const ModelState* ms) {
  int32_t end = n;
  for (int32_t i = 0; i < end; ++i) {
    int32_t j = i;
    while (j < end && !rt_count_equal(ms->alternatives, ms->alt_count, &list[j], kElemInt32B)) ++j;
    if (j == end) return -1;
    if (j > i) {
      std::memmove(&list[i], &list[j], static_cast<size_t>(end - j) * sizeof(int32_t));
      end -= j - i;
    }
  }
  return end;
}

}  // namespace

int32_t mdl_alternative_set(ProcContext* ctx, int32_t from_file, int32_t count) {
  ModelState* ms = ctx->mstate;
  ModelSpec* spec = mdl_current_spec(ctx);
  if (from_file) {
    if (scan(ctx, ms, count)) return 1;
    if (ms->alt_count < 2) {
      host_msg_issue(msg::too_few_alternatives);
      return 1;
    }
    if (check_declared(ms, spec)) return 1;
  } else {
    const int32_t n = spec->choice_alt_count;
    ms->alt_count = ms->alt_capacity = n;
    ms->alternatives =
        static_cast<int32_t*>(proc_alloc_or_end(ctx->model_pool, static_cast<int64_t>(n > 0 ? n : 1) * 4, kHostAllocBlock));
    if (n > 0) std::memcpy(ms->alternatives, spec->choice_alt_values, static_cast<size_t>(n) * sizeof(int32_t));
  }
  spec->alt_count = ms->alt_count;
  spec->alt_values = ms->alternatives;

  const int32_t type = ctx->mopts->model_type;
  if (type == MODEL_HEV) restore(spec->unit_scale_alts, &spec->unit_scale_count, spec->unit_scale_as_given, spec->unit_scale_given_count);
  if (type == MODEL_HEV && spec->unit_scale_count > 0) {
    int32_t end = compact(spec->unit_scale_alts, spec->unit_scale_count, ms);
    if (end <= 0) {
      host_msg_issue(msg::unitscale_unknown_alternative);
      return 1;
    }
    spec->unit_scale_count = rt_remove_duplicates(spec->unit_scale_alts, end, kElemInt32B);
  }
  if (type == MODEL_MNP) {
    if (!spec->unit_variance_given) {
      // A declared list of one code cannot give the two largest.
      if (ms->alt_count < 2) {
        host_msg_issue(msg::unitvariance_not_in_data);
        return 1;
      }
      spec->unit_variance_alts[0] = ms->alternatives[ms->alt_count - 2];
      spec->unit_variance_alts[1] = ms->alternatives[ms->alt_count - 1];
      spec->unit_variance_count = 2;
    } else {
      restore(spec->unit_variance_alts, &spec->unit_variance_count, spec->unit_variance_as_given,
              spec->unit_variance_given_count);
      int32_t end = compact(spec->unit_variance_alts, spec->unit_variance_count, ms);
      if (end >= 2) end = rt_remove_duplicates(spec->unit_variance_alts, end, kElemInt32B);
      if (end < 2) {
        host_msg_issue(msg::unitvariance_not_in_data);
        return 1;
      }
      spec->unit_variance_count = end;
    }
  }
  return 0;
}
