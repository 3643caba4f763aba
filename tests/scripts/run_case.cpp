// script_case QRV CASE_DIR: runs one end-to-end case.
//   args         optional; extra arguments for qrv, split at white space,
//                placed before the script name
//   expect.exit  the exit status qrv must give
//   expect.log   optional; literal lines that stderr must contain, in order;
//                with expect.out/, $OUT stands for the directory T below
//   expect.absent optional; texts that no line of stderr may contain
//   expect.lst   optional; stdout (the listing) exactly
//   expect.json  optional; qrv runs with --json into a temporary file, and
//                every key and array element of expect.json must be in that
//                document, equal (tests/support/json_subset.h)
//   expect.out/  optional; qrv also gets --lib out=T --work T/work for a fresh
//                directory T, and every file under expect.out/ must be in T
//                after the run with the same bytes
//   expect.gone  optional (with expect.out/); paths under T, one a line,
//                that must not exist after the run
//   script.path  optional; a script elsewhere in the tree (relative to the
//                case folder) to run instead of script.qrv, from its own
//                folder, as a user runs an example
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_subset.h"

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: script_case QRV CASE_DIR\n");
    return 2;
  }
  std::string qrv = argv[1];
  std::string dir = argv[2];

  std::vector<std::string> args = {qrv};
  std::string text;
  if (read_file(dir + "/args", text)) {
    std::istringstream in(text);
    std::string a;
    while (in >> a) args.push_back(a);
  }
  std::string want_json_text;
  bool check_json = read_file(dir + "/expect.json", want_json_text);
  char json_tmpl[] = "/tmp/script_case_json_XXXXXX";
  if (check_json) {
    int fd = mkstemp(json_tmpl);
    if (fd < 0) {
      std::perror("mkstemp");
      return 1;
    }
    close(fd);
    args.push_back("--json");
    args.push_back(json_tmpl);
  }
  namespace fs = std::filesystem;
  const bool check_out = fs::is_directory(dir + "/expect.out");
  char out_dir_tmpl[] = "/tmp/script_case_dir_XXXXXX";
  std::string out_dir;
  if (check_out) {
    if (!mkdtemp(out_dir_tmpl)) {
      std::perror("mkdtemp");
      return 1;
    }
    out_dir = out_dir_tmpl;
    args.push_back("--lib");
    args.push_back("out=" + out_dir);
    args.push_back("--work");
    args.push_back(out_dir + "/work");
  }
  std::string run_dir = dir;
  std::string script = "script.qrv";
  if (read_file(dir + "/script.path", text)) {
    const fs::path path = fs::path(dir) / split_lines(text).at(0);
    run_dir = path.parent_path().string();
    script = path.filename().string();
  }
  args.push_back(script);

  std::string exit_text;
  if (!read_file(dir + "/expect.exit", exit_text)) {
    std::fprintf(stderr, "%s: expect.exit is missing\n", dir.c_str());
    return 1;
  }
  int want_exit = std::atoi(exit_text.c_str());

  char out_tmpl[] = "/tmp/script_case_out_XXXXXX";
  char err_tmpl[] = "/tmp/script_case_err_XXXXXX";
  int out_fd = mkstemp(out_tmpl);
  int err_fd = mkstemp(err_tmpl);
  if (out_fd < 0 || err_fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(run_dir.c_str()) != 0) _exit(127);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(out_fd);
  close(err_fd);
  std::string out, err;
  read_file(out_tmpl, out);
  read_file(err_tmpl, err);
  unlink(out_tmpl);
  unlink(err_tmpl);

  bool ok = true;
  int got_exit = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (got_exit != want_exit) {
    std::fprintf(stderr, "exit status %d, expected %d\n", got_exit, want_exit);
    ok = false;
  }
  if (read_file(dir + "/expect.log", text)) {
    std::vector<std::string> got = split_lines(err);
    size_t at = 0;
    for (std::string want : split_lines(text)) {
      if (want.empty()) continue;
      for (size_t at_out; check_out && (at_out = want.find("$OUT")) != std::string::npos;)
        want.replace(at_out, 4, out_dir);
      while (at < got.size() && got[at].find(want) == std::string::npos) ++at;
      if (at == got.size()) {
        std::fprintf(stderr, "stderr lacks (in order) the line: %s\n", want.c_str());
        ok = false;
        break;
      }
      ++at;
    }
  }
  if (read_file(dir + "/expect.absent", text))
    for (const std::string& unwanted : split_lines(text))
      if (!unwanted.empty() && err.find(unwanted) != std::string::npos) {
        std::fprintf(stderr, "stderr holds what it must not: %s\n", unwanted.c_str());
        ok = false;
      }
  if (read_file(dir + "/expect.lst", text) && text != out) {
    std::fprintf(stderr, "stdout differs from expect.lst\n--- expected ---\n%s", text.c_str());
    ok = false;
  }
  if (check_json) {
    std::string got_json;
    if (!read_file(json_tmpl, got_json)) {
      std::fprintf(stderr, "qrv wrote no JSON document\n");
      ok = false;
    } else {
      try {
        std::string m = json_subset_mismatch(nlohmann::ordered_json::parse(want_json_text),
                                             nlohmann::ordered_json::parse(got_json));
        if (!m.empty()) {
          std::fprintf(stderr, "JSON document lacks expect.json's content: %s\n--- JSON ---\n%s\n", m.c_str(),
                       got_json.c_str());
          ok = false;
        }
      } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "JSON does not parse: %s\n", e.what());
        ok = false;
      }
    }
    unlink(json_tmpl);
  }
  if (check_out) {
    for (const auto& e : fs::recursive_directory_iterator(dir + "/expect.out")) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), dir + "/expect.out").string();
      std::string want, got;
      read_file(e.path().string(), want);
      if (!read_file(out_dir + "/" + rel, got)) {
        std::fprintf(stderr, "the run wrote no %s\n", rel.c_str());
        ok = false;
      } else if (got != want) {
        std::fprintf(stderr, "%s differs from expect.out\n--- written ---\n%s", rel.c_str(), got.c_str());
        ok = false;
      }
    }
    if (read_file(dir + "/expect.gone", text))
      for (const std::string& rel : split_lines(text))
        if (!rel.empty() && fs::exists(out_dir + "/" + rel)) {
          std::fprintf(stderr, "%s exists after the run\n", rel.c_str());
          ok = false;
        }
    std::error_code ec;
    fs::remove_all(out_dir, ec);
  }
  if (!ok) std::fprintf(stderr, "--- stdout ---\n%s--- stderr ---\n%s", out.c_str(), err.c_str());
  return ok ? 0 : 1;
}
