// Where the statement reference explains what a syntax error expected: the
// section of docs/statements.md for each statement keyword as the user may
// write it. An error message points there when its list of expected words
// is too long to show whole.
#pragma once
#include <span>
#include <string_view>

struct SyntaxHelpSection {
  const char* keyword;  // upper case, as written; "" before any keyword
  const char* section;  // a heading of the reference
};

// Every row, for the check that the reference has each section.
std::span<const SyntaxHelpSection> syntax_help_sections();

// The section for a statement keyword (upper case); the list of statements
// for "" or a word that begins no statement.
const char* syntax_help_section(std::string_view keyword);
