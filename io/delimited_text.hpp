// Reading delimited text (TSV or CSV), plain or gzip-compressed: records split into fields,
// with quoting ("..." with "" for a quote inside; a quoted field may hold delimiters and line
// ends), line numbers for messages, and bounds on what one record may take. And the other way:
// fields written so that this reader reads them back unchanged, and input values shown safely
// in messages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace discotune::cli {

// The longest record a reader takes (a line, or several joined by line ends inside quotes),
// and the most fields in one. A header of 100,000 samples with 40-byte names is 4 MB; the
// limits stop a file that is not a table (/dev/zero, a binary) early, and keep one record's
// fields under 16 MiB of text plus 4 MiB of string objects.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxFields = std::size_t{1} << 17;

std::string lower_case(std::string s);
std::string trim_blanks(const std::string& s);

// A value read from an input, as a message shows it: in single quotes, with tab, CR and LF
// written \t, \r, \n and every other control byte or byte that is not UTF-8 as \xHH, and
// shortened past 80 bytes ("'abc...' (1048576 bytes)").
std::string printable_value(std::string_view value);
// A file name or a label as a message or the short summary shows it: control bytes and bytes
// that are not UTF-8 escaped as above, never shortened, not quoted ('' when empty).
std::string printable_text(std::string_view text);

// The offset of the first byte of `text` that does not belong to well-formed UTF-8 (no
// overlong forms, no surrogates, nothing past U+10FFFF), or npos.
std::size_t invalid_utf8_at(std::string_view text);

// The items of a list option (--group1, --labels, --draws-units, ...): every value given (the
// option may be repeated) split at its commas, where \, stands for a comma inside an item and
// \\ for a backslash; any other backslash is itself. An empty item (as in a,,b) is a usage
// error naming the option and `item` (e.g. "sample name"), not left out.
std::vector<std::string> list_items(const std::vector<std::string>& given,
                                    const std::string& option, const char* item);

// A field for a tab-separated output: as it is, or in double quotes with each quote doubled
// when it holds a tab, a CR, an LF or a quote, which is how DelimitedReader takes it back.
std::string tsv_field(std::string_view value);

// Fails (bad data) when a row's field count differs from the header's.
void require_width(const class DelimitedReader& in, std::size_t fields, std::size_t header);

class ByteSource;

// A whole file as it is (no decoding), read with read(2): a missing, unreadable or failing file
// is a missing-input Failure naming it, as for the tables. A file of more than `limit` bytes,
// or a device, is a bad-data Failure naming it; a pipe is read up to the limit.
std::string read_whole_file(const std::string& path, std::size_t limit);

// Records of a delimited table. The delimiter is a tab when the first record holds one outside
// quotes, otherwise a comma. A file starting with the gzip magic bytes is decompressed,
// whatever its name; other compressed or binary files are named as such. Only a first line
// starting with "# Program:" (featureCounts) is a comment: any other line starting with '#'
// is data. Blank lines are skipped; LF, CRLF and CR alone all end a line. Every failure is a
// Failure carrying file, line and, where it applies, column: an unreadable file or a read
// error (missing input), or a malformed file (bad data: NUL bytes, a record past the limits, an
// unclosed quote, text after a closing quote, a field that is not UTF-8, corrupt gzip data).
class DelimitedReader {
 public:
  // Opens the file (a missing or unreadable file or a folder is a missing-input failure).
  explicit DelimitedReader(const std::string& path);
  // Reads `text`, plain or gzip-compressed, held in memory for as long as the reader lives;
  // `name` stands for the file in messages.
  DelimitedReader(std::string_view text, const std::string& name);
  ~DelimitedReader();
  DelimitedReader(const DelimitedReader&) = delete;
  DelimitedReader& operator=(const DelimitedReader&) = delete;

  // The next record that is not blank, split into fields; false at the end.
  bool next(std::vector<std::string>& fields);
  // The first record; an empty file is a bad-data failure.
  std::vector<std::string> header();
  // The line on which the last record began.
  long line() const { return line_; }
  char delimiter() const { return delimiter_; }
  // The file's name as messages show it.
  const std::string& path() const { return name_; }
  // The first line when it is a "# Program:" comment (featureCounts writes one), else empty.
  const std::string& comment() const { return comment_; }

 private:
  void start();
  bool fill();
  int get();
  bool read_record(std::string& raw, bool quotes);
  void split(const std::string& raw, std::vector<std::string>& fields) const;
  [[noreturn]] void fail_record(const std::string& what) const;

  std::unique_ptr<ByteSource> source_;
  std::string name_;
  std::string comment_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  bool read_any_ = false;
  long line_ = 0;       // where the last record began
  long next_line_ = 1;  // the line of the next byte
  bool after_cr_ = false;
  bool delimiter_known_ = false;
  bool tab_outside_quotes_ = false;  // in the last record read
  char delimiter_ = '\t';
};

}  // namespace discotune::cli
