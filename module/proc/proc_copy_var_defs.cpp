// Copies of input variables with the host's listing mark (see
// proc_copy_var_defs.h). The descriptors stay fetched across the copy, so
// the mark is on every listed variable while the host reads them.
#include "proc/proc_copy_var_defs.h"

#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"

namespace {

// A descriptor with its fetch result; not fetched ones are passed over.
struct MarkedVar {
  HostVarDesc desc;
  int32_t fetched;
};

}  // namespace

int32_t proc_copy_var_defs(HostOutDef* def, HostDataSet* source, const int32_t* numbers, int32_t count,
                           void* extra) {
  int32_t marking = 0;
  if (xoinfo(source, kXoMarkListed, &marking) != 0) marking = 0;
  if (marking == 0 || count <= 0) return host_ds_outdef_copy_vars(def, source, numbers, count, extra);

  int32_t listed = count;
  if (!numbers && xoinfo(source, kXoVariables, &listed) != 0) listed = 0;
  HostAllocator* allocator = host_env->proc_allocator;
  int64_t bytes = int64_t{listed} * static_cast<int64_t>(sizeof(MarkedVar));
  auto* marks = static_cast<MarkedVar*>(listed > 0 ? proc_alloc_or_end(allocator, bytes, kHostAllocCleared) : nullptr);
  for (int32_t k = 0; k < listed; ++k) {
    int32_t number = numbers ? (numbers[k] < 0 ? -numbers[k] : numbers[k]) : k + 1;
    marks[k].fetched = host_var_info(source, number, &marks[k].desc) == 0;
    if (marks[k].fetched) marks[k].desc.flags |= kVarDescListed;
  }
  int32_t status = host_ds_outdef_copy_vars(def, source, numbers, count, extra);
  for (int32_t k = 0; k < listed; ++k)
    if (marks[k].fetched) marks[k].desc.flags &= static_cast<uint16_t>(~kVarDescListed);
  if (marks) allocator->ops->free(allocator, marks, bytes, 0);
  return status;
}
