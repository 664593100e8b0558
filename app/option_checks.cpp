// The option checks (see option_checks.hpp).
#include "app/option_checks.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "io/errors.hpp"

namespace discotune::cli {
namespace {

// The length of the UTF-8 sequence that starts `text` at `i`, or 0 when the bytes there are not
// one (an overlong form, a surrogate, past U+10FFFF, a cut sequence).
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// The printable form of the character or byte at `i`, and how many bytes it takes.
std::pair<std::string, std::size_t> printable_piece(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  switch (c) {
    case '\n':
      return {"\\n", 1};
    case '\r':
      return {"\\r", 1};
    case '\t':
      return {"\\t", 1};
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) return {std::string(1, static_cast<char>(c)), 1};
  if (c >= 0x80) {
    const std::size_t length = utf8_length(text, i);
    if (length > 0) return {std::string(text.substr(i, length)), length};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  return {std::string{'\\', 'x', kHex[c >> 4], kHex[c & 0xF]}, 1};
}

// Shortest text that reads back as the same double, with the exponent as 1e6 and 1e-6.
std::string readable_number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent[0] == '-';
  exponent.erase(0, exponent.find_first_not_of("+-0"));
  return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}

// The number `text` reads as in full, when it is one (the forms strtod takes, without leading
// space); a value too small for a double reads as the nearest one, one too large as infinite.
std::optional<double> read_number(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

CLI::Validator number_check(double low, double high, bool low_open) {
  const std::string range =
      (low_open ? "(" : "[") + readable_number(low) + ", " + readable_number(high) + "]";
  const auto check = [=](std::string& text) -> std::string {
    const std::optional<double> value = read_number(text);
    const bool inside = value && std::isfinite(*value) &&
                        (low_open ? *value > low : *value >= low) && *value <= high;
    if (inside) return {};
    return "'" + printable(text) + "' is not a number in " + range;
  };
  return {check, "in " + range};
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto [piece, length] = printable_piece(text, i);
    if (out.size() + piece.size() > limit) return out + "...";
    out += piece;
    i += length;
  }
  return out;
}

CLI::Validator number_in(double low, double high) { return number_check(low, high, false); }

CLI::Validator number_above(double low, double high) { return number_check(low, high, true); }

CLI::Validator whole_number_in(std::int64_t low, std::int64_t high) {
  const std::string range = "[" + std::to_string(low) + ", " + std::to_string(high) + "]";
  const auto check = [=](std::string& text) -> std::string {
    std::string_view digits(text);
    const bool plus = !digits.empty() && digits[0] == '+';
    if (plus) digits.remove_prefix(1);
    const bool signed_twice = plus && !digits.empty() && digits[0] == '-';
    std::int64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (!signed_twice && ec == std::errc{} && ptr == end && value >= low && value <= high) {
      text = std::to_string(value);
      return {};
    }
    return "'" + printable(text) + "' is not a whole number in " + range;
  };
  return {check, "in " + range};
}

}  // namespace discotune::cli
