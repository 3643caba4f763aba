// Interrupts (see interrupt.h). What the handlers touch is static and
// prepared beforehand: the recorded signal, the grace timer, and the line
// and the document of the handler's own path, made whenever the running
// step changes into the set the handler does not read, then published by
// one index.
#include "step/interrupt.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/library.h"
#include "env/cleanup_table.h"
#include "env/host_system.h"
#include "env/step_codes.h"
#include "msg/messages.h"
#include "step/step_end.h"

namespace interrupt_detail {
volatile std::sig_atomic_t pending = 0;
}  // namespace interrupt_detail

namespace {

constexpr int32_t kMsgInterruptedStep = 9050;
constexpr int32_t kMsgInterruptedRun = 9051;
constexpr int32_t kMsgEndedAtOnceStep = 9052;
constexpr int32_t kMsgEndedAtOnceRun = 9053;

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr int kSignalCount = 2;
constexpr size_t kLineBytes = 512;

const char* signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

int signal_index(int sig) { return sig == SIGTERM ? 1 : 0; }

struct Line {
  char text[kLineBytes];
  size_t length;
};

// What the handler writes for each signal.
struct Prepared {
  Line line[kSignalCount];
  std::string document[kSignalCount];
};

volatile std::sig_atomic_t recorded = 0;
volatile std::sig_atomic_t active = 0;
Prepared prepared[2];
int grace_ms = kInterruptGraceMs;
int current_step = 0;
std::string document_path, document_temporary;
InterruptDocument make_document;

void set_timer(int ms) {
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = (ms % 1000) * 1000;
  ::setitimer(ITIMER_REAL, &t, nullptr);
}

// Ends the process by sig with its default action. Async-signal-safe.
[[noreturn]] void end_by(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(kSignalCodeBase + sig);
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Through a temporary renamed into place, as the normal end writes it.
void write_document(const std::string& text) {
  if (document_path.empty() || text.empty()) return;
  int fd = ::open(document_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool ok = write_all(fd, text.data(), text.size());
  if (::close(fd) != 0 || !ok || ::rename(document_temporary.c_str(), document_path.c_str()) != 0)
    ::unlink(document_temporary.c_str());
}

// The handler's own path: no allocation, no lock, no stdio.
[[noreturn]] void end_at_once(int sig) {
  const int saved = errno;
  cleanup_remove_all_signal_safe();
  const Prepared& p = prepared[active];
  write_document(p.document[signal_index(sig)]);
  const Line& l = p.line[signal_index(sig)];
  write_all(STDERR_FILENO, l.text, l.length);
  errno = saved;
  end_by(sig);
}

void on_signal(int sig) {
  if (recorded != 0) end_at_once(sig);
  recorded = sig;
  interrupt_detail::pending = 1;
  set_timer(grace_ms);
}

// The grace time passed without an entry call that acted on the signal.
void on_timer(int) {
  if (interrupt_detail::pending) end_at_once(recorded);
}

std::vector<MsgArg> line_args(int sig, int step) {
  if (step > 0) return {std::string(signal_name(sig)), int32_t{step}};
  return {std::string(signal_name(sig))};
}

void prepare() {
  const int next = 1 - active;
  Prepared& p = prepared[next];
  for (int i = 0; i < kSignalCount; ++i) {
    const int32_t number = current_step > 0 ? kMsgEndedAtOnceStep : kMsgEndedAtOnceRun;
    const std::string text = host_message_line(129, number, line_args(kSignals[i], current_step)) + "\n";
    Line& l = p.line[i];
    l.length = std::min(text.size(), kLineBytes);
    std::memcpy(l.text, text.data(), l.length);
    p.document[i] = make_document ? make_document(kSignals[i], current_step) : std::string();
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active = next;
}

}  // namespace

void interrupt_detail::act() {
  pending = 0;
  set_timer(0);
  const int sig = recorded;
  HostSystem& hs = host_system();
  const std::string name = signal_name(sig);
  if (current_step == 0) {
    host_message(129, kMsgInterruptedRun, {name});
    return;
  }
  host_message(129, kMsgInterruptedStep, {name, int32_t{current_step}});
  const int32_t code = kSignalCodeBase + sig;
  const bool ended = hs.step_ended();
  hs.record_step_end(code);
  // In the step's own end (its clean-ups) the end goes on with the code
  // filed; otherwise the step ends here.
  if (!ended) throw StepEndSignal{code};
}

void host_interrupt_install() {
  prepare();
  struct sigaction sa {};
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_handler = &on_signal;
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
  sa.sa_handler = &on_timer;
  ::sigaction(SIGALRM, &sa, nullptr);
}

int host_interrupt_signal() { return recorded; }

void host_interrupt_set_step(int step) {
  current_step = step;
  prepare();
}

void host_interrupt_finish() {
  const int sig = recorded;
  set_timer(0);
  library_table().reset();
  std::fflush(stdout);
  std::fflush(stderr);
  end_by(sig);
}

void host_interrupt_set_document(const std::string& path, InterruptDocument make) {
  document_path = path;
  document_temporary = path + ".tmp" + std::to_string(::getpid()) + "-interrupted";
  make_document = std::move(make);
  prepare();
}

std::string host_interrupt_line_text(int signal, int step) {
  std::string text;
  host_message_text(129, step > 0 ? kMsgEndedAtOnceStep : kMsgEndedAtOnceRun, line_args(signal, step), text);
  return text;
}

std::string host_interrupt_line_id(int step) {
  return "129/" + std::to_string(step > 0 ? kMsgEndedAtOnceStep : kMsgEndedAtOnceRun);
}

void host_interrupt_set_grace_ms(int ms) { grace_ms = ms; }
