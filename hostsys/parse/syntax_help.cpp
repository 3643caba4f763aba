// The reference sections of syntax_help.h, one row per statement keyword
// and alias; the first row is the list of statements.
#include "parse/syntax_help.h"

namespace {

constexpr SyntaxHelpSection kSections[] = {
    {"", "Statements"},
    {"QRV", "QRV"},
    {"MODEL", "MODEL"},
    {"ID", "ID"},
    {"BY", "BY"},
    {"CLASS", "CLASS"},
    {"CLASSVARS", "CLASS"},
    {"QRVDATA", "QRVDATA"},
    {"QRVFLAT", "QRVDATA"},
    {"UTILITY", "UTILITY"},
    {"NEST", "NEST"},
    {"OUTPUT", "OUTPUT"},
    {"RESTRICT", "RESTRICT"},
    {"TEST", "TEST"},
    {"BOUNDS", "BOUNDS"},
    {"BOUND", "BOUNDS"},
    {"NLOPTIONS", "NLOPTIONS"},
};

}  // namespace

std::span<const SyntaxHelpSection> syntax_help_sections() { return kSections; }

const char* syntax_help_section(std::string_view keyword) {
  for (const SyntaxHelpSection& s : kSections)
    if (keyword == s.keyword) return s.section;
  return kSections[0].section;
}
