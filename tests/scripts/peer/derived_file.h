// Inputs derived from the peer data are written into the build tree by every
// test process that needs them, and the tests of one binary run in parallel.
// Each writer fills a file of its own beside the target and renames it into
// place, so a reader sees the old whole file or the new one, never half.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

inline bool replace_file(const std::string& target, const std::string& text) {
  const std::string part = target + ".part" + std::to_string(::getpid());
  {
    std::ofstream out(part, std::ios::binary);
    out << text;
    out.close();
    if (out && std::rename(part.c_str(), target.c_str()) == 0) return true;
  }
  std::remove(part.c_str());
  return false;
}
