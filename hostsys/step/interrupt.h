// SIGINT and SIGTERM. The handler only records the signal; the host acts on
// it at its next entry call (host_interrupt_check): one ERROR names the
// signal and the step, and the step ends with 128 + the signal as a failed
// step ends (its outputs are not put in place, its files are closed and
// removed). The run then writes its document, removes a temporary WORK and
// ends by the signal with its default action (host_interrupt_finish).
//
// A second signal, or no entry call within the grace time of the first,
// takes the handler's own path: it removes the files of the host's fixed
// table (env/cleanup_table.h), writes the run's document as it was prepared
// when the running step began, writes its line to standard error and ends
// by the signal; nothing else can be done safely inside a handler.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr int kInterruptGraceMs = 1000;

namespace interrupt_detail {
// A signal was recorded and the host has not acted on it yet.
extern volatile std::sig_atomic_t pending;
void act();
}  // namespace interrupt_detail

// Installs the handlers (the program does, once).
void host_interrupt_install();

// Acts on a recorded signal: inside a step that has not ended, logs the
// ERROR and ends the step (throws the step-end signal); elsewhere logs it.
inline void host_interrupt_check() {
  if (interrupt_detail::pending) interrupt_detail::act();
}

// The signal recorded, or 0.
int host_interrupt_signal();

// The step runner tells which step runs (0: none); the handler's line
// names it.
void host_interrupt_set_step(int step);

// The run's document for the handler's own path: make(signal, step) gives
// its text for an interruption by signal during step (0: no step); it is
// called whenever the running step changes, and the handler writes the
// latest text to path.
using InterruptDocument = std::function<std::string(int signal, int step)>;
void host_interrupt_set_document(const std::string& path, InterruptDocument make);

// The handler's line for signal during step (0: no step) as the prepared
// document logs it: its text without severity, and its id "129/N".
std::string host_interrupt_line_text(int signal, int step);
std::string host_interrupt_line_id(int step);

// Ends the process by the recorded signal with its default action, after
// the temporary WORK is removed. Only when host_interrupt_signal() != 0.
[[noreturn]] void host_interrupt_finish();

// Test aid: the grace time of the first signal.
void host_interrupt_set_grace_ms(int ms);
