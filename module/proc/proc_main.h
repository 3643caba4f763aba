// The procedure entry named by the module header and the step's routines
// around it.
#pragma once

struct ProcContext;
struct RunState;

int proc_main();

void proc_start();
void proc_parse_and_setup(ProcContext* ctx);
void proc_terminate(ProcContext* ctx);

// Closes the prediction file when it is open and clears the handle and the
// written flag; a failed close ends the step with 1020.
void proc_prediction_file_close(ProcContext* ctx);

// Calls the bridge's terminate operation when there is a bridge whose table
// has one.
void proc_bridge_terminate(const RunState* run);
