// live_history QRV SCRIPT DATA_DIR: runs an ITPRINT fit with its listing on
// a pipe and passes when the first row of the Iteration History arrives
// while qrv is still fitting: qrv has not exited (waitpid WNOHANG) and the
// rest of the history has not come with that row. It fails when the
// listing ends first, or when the history arrives whole.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

enum class Seen { Nothing, Label, Blank, Headings, FirstRow, End };

// Moves the state on by one complete listing line.
Seen next(Seen s, const std::string& line) {
  switch (s) {
    case Seen::Nothing: return line == "Iteration History" ? Seen::Label : s;
    case Seen::Label: return line.empty() ? Seen::Blank : Seen::Nothing;
    case Seen::Blank: return line.find("Iter") != std::string::npos ? Seen::Headings : Seen::Nothing;
    case Seen::Headings: return line.empty() ? Seen::End : Seen::FirstRow;
    case Seen::FirstRow: return line.empty() ? Seen::End : s;
    case Seen::End: return s;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: live_history QRV SCRIPT DATA_DIR\n");
    return 2;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    return 1;
  }
  std::vector<std::string> args = {argv[1], "--lib", std::string("ref=") + argv[3], argv[2]};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  close(fds[1]);

  std::string listing, line;
  Seen seen = Seen::Nothing;
  bool live = false;
  std::string verdict = "the listing ended before the first row of the Iteration History";
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    listing.append(buf, static_cast<size_t>(n));
    bool first_row_now = false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      const Seen before = seen;
      seen = next(seen, line);
      line.clear();
      first_row_now = first_row_now || (before == Seen::Headings && seen == Seen::FirstRow);
    }
    if (!first_row_now) continue;
    // Judged once, on the read that brought the first row.
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) verdict = "qrv had ended when the first history row arrived";
    else if (seen == Seen::End) verdict = "the whole Iteration History arrived at once, after the fit";
    else live = true;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!live) {
    std::fprintf(stderr, "%s\n--- listing ---\n%s", verdict.c_str(), listing.c_str());
    return 1;
  }
  // Exit 1 is a fit whose results carry a caveat (it stopped before
  // convergence): its history is listed all the same.
  if (code > 1 || seen != Seen::End) {
    std::fprintf(stderr, "qrv exited with %d%s\n--- listing ---\n%s", code,
                 seen != Seen::End ? " and the Iteration History never ended" : "", listing.c_str());
    return 1;
  }
  std::printf("the first history row arrived while qrv was fitting\n");
  return 0;
}
