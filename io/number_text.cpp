/*
 * Turns doubles into text through std::to_chars, so the locale never changes the decimal point.
 */
#include "io/number_text.hpp"

#include <charconv>
#include <cmath>

namespace discotune::cli {

std::string format_double(double value) {
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string format_rounded(double value, int digits) {
  if (!std::isfinite(value)) return format_double(value);
  char buffer[64];
  // As with printf's %g, trailing zeros are dropped and large values take an exponent: 1234.5 to 3
  // digits gives "1.23e+03".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return std::string(buffer, result.ptr);
}

}  // namespace discotune::cli
