// Message catalogues: the texts of catalogues 688, 496, 720, 235 and 129,
// compiled into the host from hostsys/msg/catalogues/*.cat, and the
// formatting of an entry's text with its arguments.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct CatalogueEntry {
  int32_t catalogue = 0;
  int32_t number = 0;
  std::string name;       // the code's name for it (msg::name); empty for '-'
  char severity = 'N';    // N, W, E or T
  std::string signature;  // letters i, d, s; empty for '-'
  std::string text;       // with %1 ... %9 and %%
};

struct CatalogueSource {
  int32_t catalogue;
  const char* text;
};

// The catalogue files as compiled in (generated at configure time).
const std::vector<CatalogueSource>& compiled_catalogue_sources();

struct CatalogueParse {
  std::vector<CatalogueEntry> entries;
  std::vector<std::string> errors;  // "688 line 3: ..."; empty when sound
};

// Parses one catalogue file: format (NUMBER NAME SEVERITY SIGNATURE TEXT,
// the name column optional), unique numbers and names, placeholders within
// the signature.
CatalogueParse parse_catalogue(int32_t catalogue, std::string_view text);

// Adds the entries of a catalogue text at run time, as tests do for
// messages of their own; the program's messages are in the .cat files.
// Returns the parse errors.
std::vector<std::string> add_catalogue_entries(int32_t catalogue, std::string_view text);

// The entry of catalogue/number, or NULL.
const CatalogueEntry* find_message(int32_t catalogue, int32_t number);

using MsgArg = std::variant<int32_t, double, std::string, int64_t>;

// The signature the arguments have, in catalogue letters.
std::string signature_of(const std::vector<MsgArg>& args);

// The text with each %k replaced by argument k; numbers in decimal,
// doubles in shortest round-trip form and missing values as '.'.
std::string format_message(const CatalogueEntry& entry, const std::vector<MsgArg>& args);

// Shortest text that reads back to the same double; '.' for missing (NaN).
std::string format_double(double v);
