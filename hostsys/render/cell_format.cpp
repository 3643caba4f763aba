// Display formats of the listing.
#include "render/cell_format.h"

#include "abi/missing.h"

#include <cmath>
#include <cstdio>

// Turns one typed cell into listing text. format_cell chooses by the cell's kind and passes
// doubles to format_double, which asks missing_text first: a host missing value is itself a NaN
// and would otherwise print as "NaN".
std::string missing_text(double v) {
  char lit[2];
  return std::string(lit, static_cast<size_t>(missing_literal(v, lit)));
}

namespace {

std::string printf_double(const char* fmt, double v) {
  // The longest text, "%.2f" of a value near -1.8e308, has 313 characters, so the buffer holds it.
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string four_decimals(double v) {
  double a = std::fabs(v);
  // Zero stays in fixed form: 0 gives 0.0000, 0.00005 gives 5.0000E-05.
  return printf_double(a >= 1e10 || (a > 0 && a < 1e-4) ? "%.4E" : "%.4f", v);
}

}  // namespace

std::string format_double(double v, int32_t format, const std::string& format_name) {
  std::string m = missing_text(v);
  if (!m.empty()) return m;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  if (format_name == "PVALUE") return v < 1e-4 ? "<.0001" : printf_double("%.4f", v);
  switch (format) {
    case 98:
    case 89: return four_decimals(v);
    case 2: return printf_double("%.2f", v);
    default: return printf_double("%.8g", v);
  }
}

std::string format_cell(const DocCell& c, int32_t format, const std::string& format_name) {
  switch (c.kind) {
    case DocCell::Kind::Int: return std::to_string(c.i);
    case DocCell::Kind::Double: return format_double(c.d, format, format_name);
    case DocCell::Kind::Text: return c.text;
  }
  return "";
}
