// The host's current task and the slot where the procedure hangs its
// per-procedure record (task +0x48, then +0x50, then +0xA0).
#pragma once
#include "abi/host_env.h"

// The simple rule: the task holder (HostEnv +0x020) itself.
HostTask* host_current_task();

// The full rule of the parser driver: v is the word the task slot
// (HostEnv +0x1C0) points to when set, else the holder's first word; the
// current task is the holder when v is 1, else v.
HostTask* host_current_task_full();

// Address of the task's per-procedure record slot.
void** host_task_proc_slot(HostTask* task);

// The current task's handle (HostTask +0x110), the one host services take.
void* host_current_task_handle();
