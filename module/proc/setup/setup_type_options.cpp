// The MODEL options that only some model types read, and the warning for
// one given to a type that does not read it. Which types read which
// option is said once, by each type's row (ModelKind.reads); this list
// only says how to tell that an option was given. DATASCALE= is not here:
// a type that does not read it has its own warning at the model statement,
// for a value other than NONE.
#include <cstring>

#include "abi/parse_records.h"
#include "core/model_kind.h"
#include "core/setup_records.h"
#include "est/est_model_types.h"
#include "host/host_vectors.h"
#include "msg_names.h"
#include "proc/setup/setup_models.h"
#include "proc/stmt/stmt_state.h"
#include "gram_symbols.h"

namespace {

enum class Given : uint8_t {
  kModelSlot,  // a slot of the MODEL statement alone
  kSharedSlot, // a slot the procedure statement's value fills when MODEL has none
  kSwitch,     // a switch of either statement (the switches are merged)
  kMixed,      // MIXED= entries, which the statement actions collect
};

struct ReadOption {
  const char* name;
  Given given;
  int32_t index;  // the slot or switch bit
  uint32_t read;  // the ModelReads bit; 0 when no type reads it
};

constexpr ReadOption kReadOptions[] = {
    {"DIST=", Given::kModelSlot, gram_model::kSlotDist, 0},
    {"MIXED=", Given::kMixed, 0, kReadsMixed},
    {"HEV=(UNITSCALE=)", Given::kModelSlot, gram_model::kSlotUnitScale, kReadsHev},
    {"HEV=(GAUSSMAXIT=)", Given::kModelSlot, gram_model::kSlotGaussMaxIt, kReadsHev},
    {"HEV=(INTORDER=)", Given::kModelSlot, gram_model::kSlotIntOrder, kReadsHev},
    {"HEV=(INTEGRATE=)", Given::kModelSlot, gram_model::kSlotIntegrate, kReadsHev},
    {"NSIMUL=", Given::kSharedSlot, gram_model::kSlotNsimul, kReadsDraws},
    {"RANDNUM=", Given::kSharedSlot, gram_model::kSlotRandNum, kReadsDraws},
    {"HALTONSTART=", Given::kSharedSlot, gram_model::kSlotHaltonStart, kReadsDraws},
    {"UNITVARIANCE=", Given::kModelSlot, gram_model::kSlotUnitVariance, kReadsUnitVariance},
    {"SAMESCALE", Given::kSwitch, gram_model::kBitSamescale, kReadsNestScales},
    {"SPSCALE", Given::kSwitch, gram_model::kBitSpscale, kReadsNestScales},
    {"HESSFD", Given::kSwitch, gram_model::kBitHessfd, kReadsHessfd},
};

constexpr char kMixedLetters[] = "ABCDE";  // the MIXED= entry tags

bool slot_given(const StmtRecord* r, int32_t slot) {
  return r && r->slots && slot < r->slot_count && r->slots[slot].given != 0;
}

bool mixed_given(StmtParseState* state) {
  for (const char* t = kMixedLetters; *t; ++t)
    if (proc_stmt_tagged_count(state, *t) > 0) return true;
  return false;
}

bool given(const ReadOption& o, const StmtRecord* model, const StmtRecord* proc, StmtParseState* state) {
  switch (o.given) {
    case Given::kModelSlot: return slot_given(model, o.index);
    case Given::kSharedSlot: return slot_given(model, o.index) || slot_given(proc, o.index);
    case Given::kSwitch: return stmt_bit(model, o.index) || (proc && stmt_bit(proc, o.index));
    case Given::kMixed: return mixed_given(state);
  }
  return false;
}

}  // namespace

void proc_warn_unread_options(const StmtRecord* model, const StmtRecord* proc, int32_t type, StmtParseState* state) {
  const ModelKind* kind = est_model_kind(type);
  if (!kind || !model) return;
  for (const ReadOption& o : kReadOptions) {
    if ((kind->reads & o.read) != 0 || !given(o, model, proc, state)) continue;
    host_msg_issue(msg::option_not_read, static_cast<int32_t>(std::strlen(o.name)), o.name,
                   static_cast<int32_t>(std::strlen(kind->group)), kind->group);
  }
}
