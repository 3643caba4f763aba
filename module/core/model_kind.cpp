// The registry of model kinds (model_kind.h).
#include "core/model_kind.h"

namespace {

// Keeps one row pointer per model type in a fixed array that registration fills, unregistration
// clears and look-up reads. The rows are not copied, so each must stay alive while registered.
const ModelKind* slots[kModelKindSlots] = {};

// Slot 0 stays unused: with 8 slots, types 1 to 7 pass and 0 or 8 fail.
bool in_slots(int32_t type) { return type > 0 && type < kModelKindSlots; }

bool has_text(HostMsgId id) { return id.catalogue != 0 || id.number != 0; }

}  // namespace

int32_t model_kind_register(const ModelKind* kind) {
  if (kind == nullptr || !in_slots(kind->type)) return kModelKindRefused;
  if (kind->group == nullptr || kind->group[0] == '\0' || !has_text(kind->title) || !has_text(kind->failure))
    return kModelKindRefused;
  if (kind->dimensions == nullptr || kind->layout == nullptr) return kModelKindRefused;
  if (kind->evaluate == nullptr || kind->loglik == nullptr || (kind->prepare == nullptr && kind->defaults == nullptr)) return kModelKindRefused;
  // Every check precedes this store, so a refused row leaves the slot's earlier row in place.
  slots[kind->type] = kind;
  return 0;
}

void model_kind_unregister(int32_t type) {
  if (in_slots(type)) slots[type] = nullptr;
}

const ModelKind* model_kind_find(int32_t type) { return in_slots(type) ? slots[type] : nullptr; }
