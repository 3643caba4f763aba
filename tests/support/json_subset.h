// Whether an expected JSON value is contained in an actual one: every key
// of an expected object must be in the actual object with a contained
// value; the elements of an expected array must be contained, in order, in
// elements of the actual array (others may stand between them); scalars
// are equal (numbers by value). Shared by the script cases and unit tests.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

// Empty when contained; otherwise the path of the first value not found
// with what was expected there.
inline std::string json_subset_mismatch(const nlohmann::ordered_json& want, const nlohmann::ordered_json& got,
                                        const std::string& path = "$") {
  if (want.is_object()) {
    if (!got.is_object()) return path + ": expected an object, got " + got.dump();
    for (auto it = want.begin(); it != want.end(); ++it) {
      auto g = got.find(it.key());
      if (g == got.end()) return path + "." + it.key() + ": missing";
      std::string m = json_subset_mismatch(it.value(), *g, path + "." + it.key());
      if (!m.empty()) return m;
    }
    return "";
  }
  if (want.is_array()) {
    if (!got.is_array()) return path + ": expected an array, got " + got.dump();
    size_t at = 0;
    for (const auto& w : want) {
      std::string nearest;
      bool found = false;
      while (at < got.size() && !found) {
        std::string m = json_subset_mismatch(w, got[at], path + "[" + std::to_string(at) + "]");
        ++at;
        found = m.empty();
        if (!found && nearest.empty()) nearest = m;
      }
      if (!found)
        return path + ": no element (in order) contains " + w.dump() +
               (nearest.empty() ? "" : "; first difference: " + nearest);
    }
    return "";
  }
  if (want.is_number() && got.is_number()) {
    if (want.get<double>() == got.get<double>()) return "";
    return path + ": expected " + want.dump() + ", got " + got.dump();
  }
  if (want != got) return path + ": expected " + want.dump() + ", got " + got.dump();
  return "";
}
