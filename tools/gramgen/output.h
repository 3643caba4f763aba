// The generator's outputs as text, and the file writer they go through.
#pragma once
#include <string>

#include "grammar.h"

namespace gramgen {

std::string tables_source(const Numbered& ng, const Tables& t, const std::string& sources);
std::string symbols_header(const Numbered& ng, const std::string& sources);
std::string listing(const Numbered& ng, const Analysis& an, const Completion& c, const Tables& t,
                    const std::string& sources);
// What a reference of the language must name (gramgen --keywords).
std::string keyword_listing(const Grammar& g);
std::string summary_line(const Numbered& ng, const Tables& t);
bool write_file(const std::string& path, const std::string& text, std::string& error);

}  // namespace gramgen
