// Text of one value in the listing by its display format. Missing values
// are the host's NaNs whose top 16 bits are all ones, with a letter code in
// bits 40-47 ("._" 0xD0, "." 0xD1, ".A" to ".Z" 0xD2 to 0xEB).
#pragma once
#include <cstdint>
#include <string>

#include "render/document.h"

// "." for the ordinary missing value, ".A" ... ".Z" or "._" for a special
// one, "" when v is not a host missing value.
std::string missing_text(double v);

// Format codes: 0 up to 8 significant digits; 98 and 89 four decimals
// (exponent form from 1e10 and below 1e-4); 2 two decimals. The format
// name "PVALUE" gives "<.0001" below 1e-4, else four decimals.
std::string format_double(double v, int32_t format, const std::string& format_name);

// Integers are exact whatever the format; texts as they are.
std::string format_cell(const DocCell& c, int32_t format, const std::string& format_name);
