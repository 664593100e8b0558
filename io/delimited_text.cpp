#include "io/delimited_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "io/errors.hpp"

namespace discotune::cli {

// What a source reports when it cannot go on; the reader adds the file and the line.
struct InputError {
  ExitStatus status;
  std::string reason;
};

// Bytes from somewhere, in order; read() gives 0 at the end and throws InputError on a failure.
// What peek() looked at is given again by read().
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  std::size_t read(char* out, std::size_t n) {
    if (pushed_back_.empty()) return read_some(out, n);
    const std::size_t k = std::min(n, pushed_back_.size());
    std::memcpy(out, pushed_back_.data(), k);
    pushed_back_.erase(0, k);
    return k;
  }

  // The first `n` bytes, fewer when the input is shorter.
  std::string peek(std::size_t n) {
    std::array<char, 64> chunk{};
    while (pushed_back_.size() < n) {
      const std::size_t got =
          read_some(chunk.data(), std::min(chunk.size(), n - pushed_back_.size()));
      if (got == 0) break;
      pushed_back_.append(chunk.data(), got);
    }
    return pushed_back_.substr(0, n);
  }

 protected:
  virtual std::size_t read_some(char* out, std::size_t n) = 0;

 private:
  std::string pushed_back_;
};

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr std::size_t kShownBytes = 80;

std::string reason_of(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string open_failure(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case ENOTDIR:
      return "no such file (a part of the path is not a folder)";
    case EACCES:
      return "permission denied";
    default:
      return "cannot be opened: " + reason_of(error);
  }
}

// A file (or a pipe, or a device), read with read(2) so that every failure is seen.
class FileSource final : public ByteSource {
 public:
  FileSource(const std::string& path, const std::string& name) {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      const std::string reason = open_failure(errno);
      throw Failure(ExitStatus::missing_input, located(name, 0, 0, reason));
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      throw Failure(ExitStatus::missing_input, located(name, 0, 0, "is a directory, not a file"));
    }
  }
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

 protected:
  std::size_t read_some(char* out, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, out, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) {
        throw InputError{ExitStatus::missing_input, "cannot be read: " + reason_of(errno)};
      }
    }
  }

 private:
  int fd_ = -1;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view text) : text_(text) {}

 protected:
  std::size_t read_some(char* out, std::size_t n) override {
    const std::size_t k = std::min(n, text_.size());
    std::memcpy(out, text_.data(), k);
    text_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view text_;
};

// A gzip stream decompressed; members one after another (as bgzip writes them) are read as one.
class GzipSource final : public ByteSource {
 public:
  explicit GzipSource(std::unique_ptr<ByteSource> raw)
      : raw_(std::move(raw)), input_(kChunk, '\0') {
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipSource() override { inflateEnd(&z_); }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

 protected:
  std::size_t read_some(char* out, std::size_t n) override {
    const auto wanted = static_cast<uInt>(std::min<std::size_t>(n, kChunk));
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = wanted;
    while (z_.avail_out == wanted) {
      if (z_.avail_in == 0) {
        const std::size_t got = raw_->read(input_.data(), input_.size());
        if (got == 0) {
          if (in_member_) {
            throw InputError{ExitStatus::bad_data,
                             "truncated gzip data: the compressed stream ends early"};
          }
          break;
        }
        z_.next_in = reinterpret_cast<Bytef*>(input_.data());
        z_.avail_in = static_cast<uInt>(got);
      }
      in_member_ = true;
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        in_member_ = false;
        inflateReset(&z_);
      } else if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        throw InputError{
            ExitStatus::bad_data,
            std::string("corrupt gzip data (") + (z_.msg != nullptr ? z_.msg : "unreadable") + ")"};
      }
    }
    return wanted - z_.avail_out;
  }

 private:
  std::unique_ptr<ByteSource> raw_;
  std::string input_;
  z_stream z_{};
  bool in_member_ = false;
};

// The input's text: decompressed when it starts with the gzip magic bytes; the other compressed
// and archive formats are named and refused.
std::unique_ptr<ByteSource> decoded(std::unique_ptr<ByteSource> raw) {
  const std::string head = raw->peek(10);
  const auto starts = [&](std::string_view magic) { return head.rfind(magic, 0) == 0; };
  if (starts("\x1F\x8B")) return std::make_unique<GzipSource>(std::move(raw));
  // bzip2: "BZh", the block size digit, then the magic of the first block.
  const bool bzip2 = head.size() == 10 && starts("BZh") && head[3] >= '1' && head[3] <= '9' &&
                     head.compare(4, 6, "1AY&SY") == 0;
  std::string format;
  if (bzip2) format = "bzip2";
  if (starts("\xFD\x37zXZ")) format = "xz";
  if (starts("\x28\xB5\x2F\xFD")) format = "zstd";
  if (!format.empty()) {
    throw InputError{ExitStatus::bad_data,
                     format + "-compressed, which is not read: decompress it or use gzip"};
  }
  if (starts("PK\x03\x04")) {
    throw InputError{ExitStatus::bad_data,
                     "a zip archive (an .xlsx workbook?), not a table: save it as CSV or TSV"};
  }
  return raw;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + n > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

// A byte as a message shows it: \t, \n, \r, or \xHH.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (c == '\t') {
    out += "\\t";
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else {
    out += "\\x";
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
}

// `text` with control characters (C0, DEL, C1) and bytes outside UTF-8 escaped, at most about
// `limit` bytes of it; `shortened` tells whether some was left out.
std::string escaped(std::string_view text, std::size_t limit, bool& shortened) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const std::size_t n = utf8_length(text, i);
    const bool control = n == 1 ? byte(i) < 0x20 || byte(i) == 0x7F
                                : n == 2 && byte(i) == 0xC2 && byte(i + 1) < 0xA0;
    const std::size_t take = std::max<std::size_t>(n, 1);
    if (n == 0 || control) {
      for (std::size_t k = i; k < i + take; ++k) append_escape(out, byte(k));
    } else {
      out.append(text.substr(i, n));
    }
    i += take;
  }
  shortened = i < text.size();
  return out;
}

}  // namespace

std::string lower_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_blanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string printable_value(std::string_view value) {
  bool shortened = false;
  std::string out = "'" + escaped(value, kShownBytes, shortened);
  if (!shortened) return out + "'";
  return out + "...' (" + std::to_string(value.size()) + " bytes)";
}

std::string printable_text(std::string_view text) {
  if (text.empty()) return "''";
  bool shortened = false;
  return escaped(text, std::string::npos, shortened);
}

std::size_t invalid_utf8_at(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

std::string tsv_field(std::string_view value) {
  if (value.find_first_of("\t\r\n\"") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

void require_width(const DelimitedReader& in, std::size_t fields, std::size_t header) {
  if (fields != header) {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), 0,
                          "ragged row: " + std::to_string(fields) +
                              " fields where the header has " + std::to_string(header)));
  }
}

DelimitedReader::DelimitedReader(const std::string& path)
    : source_(std::make_unique<FileSource>(path, printable_text(path))),
      name_(printable_text(path)) {
  start();
}

DelimitedReader::DelimitedReader(std::string_view text, const std::string& name)
    : source_(std::make_unique<MemorySource>(text)), name_(printable_text(name)) {
  start();
}

DelimitedReader::~DelimitedReader() = default;

std::string read_whole_file(const std::string& path, std::size_t limit) {
  const std::string name = printable_text(path);
  const auto too_large = [&name, limit] {
    return Failure(ExitStatus::bad_data,
                   located(name, 0, 0,
                           "is larger than " + std::to_string(limit) +
                               " bytes, more than any run writes: not an output of a run"));
  };
  // A device (/dev/zero, a terminal) is no run's output and may never end; a pipe is taken,
  // as `<(zcat run.summary.json.gz)` gives one, and the limit bounds it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      throw Failure(ExitStatus::bad_data, located(name, 0, 0, "is a device, not a file"));
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) throw too_large();
  }
  FileSource source(path, name);
  std::string text;
  std::string chunk(kChunk, '\0');
  try {
    while (const std::size_t got = source.read(chunk.data(), chunk.size())) {
      if (got > limit - text.size()) throw too_large();
      text.append(chunk, 0, got);
    }
  } catch (const InputError& e) {
    throw Failure(e.status, located(name, 0, 0, e.reason));
  }
  return text;
}

// Chooses the decoding, then passes the byte-order mark and the featureCounts comment line.
void DelimitedReader::start() {
  try {
    source_ = decoded(std::move(source_));
  } catch (const InputError& e) {
    throw Failure(e.status, located(name_, 0, 0, e.reason));
  }
  const auto starts_with = [this](std::string_view prefix) {
    while (buffer_.size() - pos_ < prefix.size() && fill()) {
    }
    return std::string_view(buffer_).substr(pos_).rfind(prefix, 0) == 0;
  };
  if (starts_with("\xEF\xBB\xBF")) pos_ += 3;
  if (starts_with("# Program:")) read_record(comment_, false);
}

// Appends the source's next bytes to the buffer (dropping those already taken); false at the
// end of the input.
bool DelimitedReader::fill() {
  if (at_end_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kChunk);
  std::size_t got = 0;
  try {
    got = source_->read(buffer_.data() + kept, kChunk);
  } catch (const InputError& e) {
    buffer_.resize(kept);
    throw Failure(e.status, located(name_, read_any_ ? next_line_ : 0, 0, e.reason));
  }
  buffer_.resize(kept + got);
  at_end_ = got == 0;
  read_any_ = read_any_ || got > 0;
  return got > 0;
}

int DelimitedReader::get() {
  if (pos_ == buffer_.size() && !fill()) return -1;
  return static_cast<unsigned char>(buffer_[pos_++]);
}

namespace {

enum class Scan { field_start, unquoted, quoted, after_quote };

// Where a record's scan is after byte `c`; `separator` tells whether c separates fields.
Scan advance(Scan state, int c, bool separator) {
  switch (state) {
    case Scan::field_start:
      if (c == '"') return Scan::quoted;
      return separator ? Scan::field_start : Scan::unquoted;
    case Scan::unquoted:
      return separator ? Scan::field_start : Scan::unquoted;
    case Scan::quoted:
      return c == '"' ? Scan::after_quote : Scan::quoted;
    case Scan::after_quote:
      if (c == '"') return Scan::quoted;  // a doubled quote
      return separator ? Scan::field_start : Scan::unquoted;
  }
  return state;
}

// Where a record's scan is: whether inside a quoted field, and since which line.
struct RecordScan {
  Scan state = Scan::field_start;
  long quote_line = 0;
  bool tab_outside_quotes = false;

  bool in_quotes() const { return state == Scan::quoted; }
  void step(int c, bool separator, long line) {
    if (state != Scan::quoted && c == '\t') tab_outside_quotes = true;
    const Scan next = advance(state, c, separator);
    if (state == Scan::field_start && next == Scan::quoted) quote_line = line;
    state = next;
  }
};

// Whether byte `c` separates fields: until the first record fixes the delimiter, a tab and a
// comma both do.
bool separates(int c, bool delimiter_known, char delimiter) {
  return delimiter_known ? c == delimiter : (c == '\t' || c == ',');
}

// Why a record that outgrew kMaxRecordBytes is refused: a quoted field left open, most likely,
// or a file that is not a table.
std::string overlong_record(const RecordScan& scan) {
  return scan.in_quotes() ? "the quoted field opened on line " + std::to_string(scan.quote_line) +
                                " runs past 16 MiB: its closing quote is missing"
                          : "a line longer than 16 MiB: this is not a table";
}

}  // namespace

// The next record's bytes into `raw`, without its line end; false at the end of the input. With
// `quotes`, quoted fields are followed (a line end inside one belongs to the record), and until
// the delimiter is known both a tab and a comma separate fields.
bool DelimitedReader::read_record(std::string& raw, bool quotes) {
  raw.clear();
  RecordScan scan;
  bool any = false;
  line_ = next_line_;
  for (int c = get(); c >= 0; c = get()) {
    any = true;
    if (c == '\n' && after_cr_) {  // the LF of a CRLF, whose line is counted
      after_cr_ = false;
      if (scan.in_quotes()) raw.push_back('\n');
      continue;
    }
    after_cr_ = c == '\r';
    if (c == 0) {
      throw Failure(ExitStatus::bad_data,
                    located(name_, next_line_, 0, "NUL byte: this is not a text file"));
    }
    if (c == '\n' || c == '\r') {
      ++next_line_;
      if (!scan.in_quotes()) break;
    }
    raw.push_back(static_cast<char>(c));
    if (raw.size() > kMaxRecordBytes) fail_record(overlong_record(scan));
    if (quotes) scan.step(c, separates(c, delimiter_known_, delimiter_), next_line_);
  }
  if (scan.in_quotes()) {
    throw Failure(ExitStatus::bad_data,
                  located(name_, scan.quote_line, 0,
                          "the quoted field opened here is never closed (a quote inside a "
                          "quoted field is written \"\")"));
  }
  tab_outside_quotes_ = scan.tab_outside_quotes;
  return any;
}

void DelimitedReader::fail_record(const std::string& what) const {
  throw Failure(ExitStatus::bad_data, located(name_, line_, 0, what));
}

bool DelimitedReader::next(std::vector<std::string>& fields) {
  std::string raw;
  while (read_record(raw, true)) {
    if (raw.empty()) continue;  // a blank line
    if (!delimiter_known_) {    // the first record: a tab outside quotes makes it a TSV
      delimiter_ = tab_outside_quotes_ ? '\t' : ',';
      delimiter_known_ = true;
    }
    split(raw, fields);
    return true;
  }
  return false;
}

std::vector<std::string> DelimitedReader::header() {
  std::vector<std::string> fields;
  if (!next(fields)) {
    throw Failure(ExitStatus::bad_data, located(name_, 0, 0, "empty file: no header row"));
  }
  return fields;
}

// The record's fields: a field is quoted when its first byte is a quote, and then ends at the
// next single quote, which a delimiter or the end of the record must follow.
void DelimitedReader::split(const std::string& raw, std::vector<std::string>& fields) const {
  fields.clear();
  std::string field;
  bool quoted = false, closed = false;
  std::size_t start = 0;  // where the current field began
  const auto finish = [&] {
    const long column = static_cast<long>(fields.size()) + 1;
    if (const std::size_t bad = invalid_utf8_at(field); bad != std::string::npos) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(field[bad]));
      throw Failure(ExitStatus::bad_data, located(name_, line_, column,
                                                  std::string("not UTF-8 text (byte ") + byte +
                                                      " at byte " + std::to_string(bad + 1) +
                                                      " of the field): save the file as UTF-8"));
    }
    if (fields.size() == kMaxFields) {
      fail_record("more than " + std::to_string(kMaxFields) + " fields in one row");
    }
    fields.push_back(std::move(field));
    field.clear();
    closed = false;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < raw.size() && raw[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        quoted = false;
        closed = true;
      }
    } else if (c == delimiter_) {
      finish();
      start = i + 1;
    } else if (closed) {
      throw Failure(ExitStatus::bad_data,
                    located(name_, line_, static_cast<long>(fields.size()) + 1,
                            "text after the closing quote of a quoted field (a quote inside a "
                            "quoted field is written \"\")"));
    } else if (c == '"' && i == start) {
      quoted = true;
    } else {
      field.push_back(c);
    }
  }
  if (quoted) fail_record("a quoted field is never closed");
  finish();
}

std::vector<std::string> list_items(const std::vector<std::string>& given,
                                    const std::string& option, const char* item) {
  std::vector<std::string> items;
  for (const std::string& value : given) {
    std::string current;
    const auto finish = [&] {
      if (current.empty()) {
        throw Failure(ExitStatus::usage,
                      option + ": an empty " + item + " in " + printable_value(value));
      }
      items.push_back(std::move(current));
      current.clear();
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      const bool escaped =
          c == '\\' && i + 1 < value.size() && (value[i + 1] == ',' || value[i + 1] == '\\');
      if (escaped) {
        current += value[++i];
      } else if (c == ',') {
        finish();
      } else {
        current += c;
      }
    }
    finish();
  }
  return items;
}

}  // namespace discotune::cli
