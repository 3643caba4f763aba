// End of the step: the data sets the conversion statement and CLASS
// expansion wrote, which stayed open as the procedure's input.
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "proc/stmt/stmt_state.h"

namespace {

// A member the procedure made is closed and deleted; one the user named by
// OUT= is closed and kept; a handle never opened is only released.
void close_one(HostDataSet*& handle, bool made, bool opened) {
  if (!handle) return;
  HostDataSet* h = handle;
  handle = nullptr;
  if (!made && !opened) {
    host_ds_release(h);
    return;
  }
  if (host_ds_close(h, made ? 1 : 0) != 0) host_step_end(kStepStatementError, 0);
}

}  // namespace

void proc_close_stmt_data_sets(StmtParseState* state) {
  if (!state) return;
  if (FlatDataSpec* flat = state->flat)
    close_one(flat->output, flat->made_by_procedure != 0, flat->output_opened != 0);
  if (VarListState* lists = state->var_lists)
    close_one(lists->class_output, lists->class_member_made != 0, lists->class_output_opened != 0);
}
