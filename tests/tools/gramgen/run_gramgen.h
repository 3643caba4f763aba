// Runs the gramgen executable on fixture files in a scratch directory of
// its own and collects its exit status, output streams and listing.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct GramgenRun {
  int status = -1;
  std::string out, err;
  std::filesystem::path dir;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each run gets a fresh directory named after the case. MODE replaces
// "-o DIR/out" when given ("--keywords").
inline GramgenRun run_gramgen(const std::string& name, const std::vector<std::string>& fixtures,
                              const std::string& mode = "") {
  GramgenRun r;
  r.dir = std::filesystem::path(SCRATCH_DIR) / name;
  std::filesystem::remove_all(r.dir);
  std::filesystem::create_directories(r.dir);
  std::string cmd = std::string("'") + GRAMGEN_PATH + "' " +
                    (mode.empty() ? "-o '" + (r.dir / "out").string() + "'" : mode);
  for (const std::string& f : fixtures) cmd += std::string(" '") + FIXTURE_DIR + "/" + f + "'";
  cmd += " >'" + (r.dir / "stdout").string() + "' 2>'" + (r.dir / "stderr").string() + "'";
  int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_text(r.dir / "stdout");
  r.err = read_text(r.dir / "stderr");
  return r;
}
