// The result files, written atomically: each is written in full to a temporary file in the
// output folder and renamed into place only when every file has been written, so a failure
// leaves no partial file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace discotune::cli {

// Checks, creating nothing, that the folder (or, when it does not exist yet, its nearest
// existing parent) is a folder in which a file can be created.
void check_output_folder(const std::string& folder);

// Creates the folder (and its parents) if needed.
void create_output_folder(const std::string& folder);

// Writes every (path, content) pair, all or none.
void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files);

// Shortest text that reads back as the same double; "NA" for a missing value.
std::string format_double(double value);

}  // namespace discotune::cli
