// Numbers as the result files and the messages write them.
#pragma once

#include <string>

namespace discotune::cli {

// Shortest text that reads back as the same double; "NA" for a missing value.
std::string format_double(double value);

}  // namespace discotune::cli
