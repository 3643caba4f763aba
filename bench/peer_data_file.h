// Where a benchmark finds a file of the peer data: the folder configured at
// build time first, then the places a checkout keeps it relative to the
// working directory; empty when none holds it (the benchmark then skips).
#pragma once
#include <filesystem>
#include <string>

inline std::string peer_data_file(const char* name) {
  const std::filesystem::path configured = std::filesystem::path(QRV_PEER_DATA) / name;
  if (!std::string(QRV_PEER_DATA).empty() && std::filesystem::exists(configured)) return configured.string();
  for (const char* prefix : {"", "../", "../../", "/work/"}) {
    const std::filesystem::path p = std::filesystem::path(prefix) / "../shared/peer-data" / name;
    if (std::filesystem::exists(p)) return std::filesystem::absolute(p).string();
  }
  return "";
}
