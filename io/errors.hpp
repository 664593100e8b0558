// The program's failures: each carries the exit status of its kind and a one-line message that
// names the file and, where it applies, the line and column.
#pragma once

#include <stdexcept>
#include <string>

namespace discotune::cli {

enum class ExitStatus : int {
  ok = 0,
  usage = 64,          // bad command line
  bad_data = 65,       // an input file is malformed or inconsistent
  missing_input = 66,  // an input file does not exist or cannot be read
  internal = 70,       // a fault of the program itself
  cannot_write = 73,   // the output folder or a result file cannot be written
  io_error = 74,       // the results are in place, but standard output or flushing them failed
  busy = 75,           // another run holds the output folder: try again when it has finished
};

class Failure : public std::runtime_error {
 public:
  Failure(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// "file:line:column: message" (line and column omitted when 0).
inline std::string located(const std::string& file, long line, long column,
                           const std::string& message) {
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line);
  if (line > 0 && column > 0) out += ":" + std::to_string(column);
  return out + ": " + message;
}

}  // namespace discotune::cli
