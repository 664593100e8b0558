// What the fuzz targets share: the entry point's declaration, how a target reports a finding,
// the input as a file for the readers (which take a path), and a reader of the input's bytes
// for the C interface's arguments.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace discotune::fuzz {

// A finding: what was wrong, on standard error, then abort(), which libFuzzer reports as a
// crash with the input that caused it.
[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

inline void require(bool holds, const std::string& what) {
  if (!holds) finding(what);
}

// The input written to a file of a private folder, rewritten for every input; the folder goes
// when the process ends normally.
class InputFile {
 public:
  InputFile() {
    const char* tmp = std::getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/discotune-fuzz-XXXXXX";
    require(mkdtemp(folder_.data()) != nullptr, "cannot make a folder for the input file");
    path_ = folder_ + "/input";
  }
  ~InputFile() {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& write(const std::uint8_t* data, std::size_t size) {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "cannot open the input file " + path_);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      require(n > 0, "cannot write the input file " + path_);
      done += static_cast<std::size_t>(n);
    }
    require(close(fd) == 0, "cannot close the input file " + path_);
    return path_;
  }

 private:
  std::string folder_;
  std::string path_;
};

// The input's bytes taken from the front; past the end every byte reads as 0, so that every
// input, however short, decodes to one call.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::int32_t i32() {
    const std::uint32_t v = u32();
    std::int32_t out = 0;
    std::memcpy(&out, &v, sizeof out);
    return out;
  }
  // One byte mapped onto lo .. lo + 255 (or fewer values, wrapping).
  std::int32_t small(std::int32_t lo, std::int32_t hi) {
    return lo + static_cast<std::int32_t>(byte() % static_cast<std::uint32_t>(hi - lo + 1));
  }
  double raw_double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double out = 0.0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }
  template <std::size_t N, class T>
  T pick(const T (&values)[N]) {
    return values[byte() % N];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace discotune::fuzz
