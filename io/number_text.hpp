// Numbers as the result files and the messages write them.
#pragma once

#include <string>

namespace discotune::cli {

// Shortest text that reads back as the same double; "NA" for a missing value.
std::string format_double(double value);

// The value to `digits` significant digits, for messages ("1.034", "212"); "NA" as above.
std::string format_rounded(double value, int digits);

}  // namespace discotune::cli
