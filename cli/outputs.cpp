#include "outputs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "errors.hpp"

namespace fs = std::filesystem;

namespace discotune::cli {
namespace {

std::string temporary_name(const std::string& path) {
  return path + ".tmp." + std::to_string(::getpid());
}

// Writes the whole content and flushes it to the disk; false with errno set on failure.
bool write_all(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return false;
  return true;
}

}  // namespace

void check_output_folder(const std::string& folder) {
  std::error_code ec;
  fs::path existing = fs::absolute(folder, ec);
  while (!existing.empty() && !fs::exists(existing, ec)) {
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  if (!fs::is_directory(existing, ec)) {
    throw Failure(ExitStatus::cannot_write, folder + ": cannot create the output folder: " +
                                                existing.string() + " is not a folder");
  }
  const std::string probe =
      (existing / ".discotune-write-test").string() + "." + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw Failure(ExitStatus::cannot_write,
                  folder + ": the output folder is not writable: " + std::strerror(errno));
  }
  ::close(fd);
  ::unlink(probe.c_str());
}

void create_output_folder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    throw Failure(ExitStatus::cannot_write,
                  folder + ": cannot create the output folder: " + ec.message());
  }
}

void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> temporaries;
  auto discard = [&] {
    for (const std::string& t : temporaries) ::unlink(t.c_str());
  };
  for (const auto& [path, content] : files) {
    const std::string temporary = temporary_name(path);
    temporaries.push_back(temporary);
    if (!write_all(temporary, content)) {
      const std::string reason = std::strerror(errno);
      discard();
      throw Failure(ExitStatus::cannot_write, path + ": cannot write: " + reason);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (std::rename(temporaries[i].c_str(), files[i].first.c_str()) != 0) {
      const std::string reason = std::strerror(errno);
      for (std::size_t k = i; k < temporaries.size(); ++k) ::unlink(temporaries[k].c_str());
      for (std::size_t k = 0; k < i; ++k) ::unlink(files[k].first.c_str());
      throw Failure(ExitStatus::cannot_write, files[i].first + ": cannot write: " + reason);
    }
  }
}

std::string format_double(double value) {
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace discotune::cli
