#include "delimited_text.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.hpp"

namespace discotune::cli {

std::string lower_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_blanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

void require_width(const DelimitedReader& in, std::size_t fields, std::size_t header) {
  if (fields != header) {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), 0,
                          "ragged row: " + std::to_string(fields) +
                              " fields where the header has " + std::to_string(header)));
  }
}

DelimitedReader::DelimitedReader(const std::string& path) : path_(path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw Failure(ExitStatus::missing_input, located(path, 0, 0, "no such file"));
  }
  if (std::filesystem::is_directory(path, ec)) {
    throw Failure(ExitStatus::missing_input, located(path, 0, 0, "is a directory, not a file"));
  }
  in_.open(path, std::ios::binary);
  if (!in_) {
    throw Failure(ExitStatus::missing_input,
                  located(path, 0, 0, std::string("cannot be read: ") + std::strerror(errno)));
  }
  // Look ahead to the first field line to choose the delimiter.
  std::string text;
  while (read_line(text)) {
    if (text.empty() || text[0] == '#') continue;
    delimiter_ = text.find('\t') != std::string::npos ? '\t' : ',';
    pending_ = text;
    has_pending_ = true;
    break;
  }
}

bool DelimitedReader::read_line(std::string& text) {
  if (!std::getline(in_, text)) {
    // A failed read is not the end of the file.
    if (in_.bad()) {
      throw Failure(
          ExitStatus::missing_input,
          located(path_, line_ + 1, 0, std::string("cannot be read: ") + std::strerror(errno)));
    }
    return false;
  }
  ++line_;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (line_ == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // byte-order mark
  return true;
}

bool DelimitedReader::next(std::vector<std::string>& fields) {
  std::string text;
  if (has_pending_) {
    has_pending_ = false;  // the reader stopped right after it, so line_ is its number
    split(pending_, fields);
    return true;
  }
  while (read_line(text)) {
    if (text.empty() || text[0] == '#') continue;
    split(text, fields);
    return true;
  }
  return false;
}

std::vector<std::string> DelimitedReader::header() {
  std::vector<std::string> fields;
  if (!next(fields)) {
    throw Failure(ExitStatus::bad_data, located(path_, 0, 0, "empty file: no header row"));
  }
  return fields;
}

void DelimitedReader::split(const std::string& text, std::vector<std::string>& fields) const {
  fields.clear();
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == delimiter_) {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  fields.push_back(field);
}

}  // namespace discotune::cli
