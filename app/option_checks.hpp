// The checks of the command line's values, made while it is parsed so that a bad value ends the
// run before any work: numbers must be finite and inside the option's range, whole numbers
// decimal and inside theirs. Their messages print numbers in the shortest form that reads back
// as the same value, and echo what was given only in a printable, shortened form.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace discotune::cli {

// How much of a value a message echoes.
inline constexpr std::size_t kEchoLimit = 80;

// `text` as a message may show it: control bytes, DEL and bytes that are not UTF-8 written as
// \n, \r, \t or \xHH, and anything past `limit` characters cut with "...".
std::string printable(std::string_view text, std::size_t limit = kEchoLimit);

// A finite number in [low, high].
CLI::Validator number_in(double low, double high);

// A finite number in (low, high]: above low.
CLI::Validator number_above(double low, double high);

// A whole decimal number (optionally signed) in [low, high], rewritten as plain decimal digits so
// that the parser never reads it as octal or hexadecimal. Use with transform(), not check().
CLI::Validator whole_number_in(std::int64_t low, std::int64_t high);

}  // namespace discotune::cli
