/*
 * Turns count tables into a CountMatrix whose counts are stored one whole sample after another,
 * throwing Failure as soon as the input breaks a rule. A single table goes through read_matrix,
 * which settles the sample columns from the header, collects the rows sample by sample and joins
 * them at the end. Per-sample files are instead appended in turn, with match_gene holding each one
 * to the gene list of the first. Both routes send their count fields through parse_count, which
 * hands decimals to round_count when rounding is allowed, and both add to the matrix's `rounded`
 * tally. Arrays given in memory skip the parsing and have their names and signs checked.
 */
#include "io/count_matrix.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli {
namespace {

// Case is ignored, so "Chr" and "chr" both match.
bool is_annotation(const std::string& name) {
  static const std::unordered_set<std::string> kNames = {"chr", "start", "end", "strand", "length"};
  return kNames.count(lower_case(name)) > 0;
}

// How many featureCounts annotation columns follow the id column: under featureCounts' comment
// line, every one of Chr, Start, End, Strand and Length there; without it, the five of its
// header in its order, or none. In any other table these are sample names.
std::size_t annotation_columns(const std::vector<std::string>& header, const DelimitedReader& in) {
  // `n` counts accepted columns and also indexes the next candidate, header[1 + n], since column 0
  // is the id.
  std::size_t n = 0;
  // The comment line already identifies the format, so here the columns may come in another order
  // or be partly absent; counting stops at the first other name, which becomes the first sample.
  if (in.comment().rfind("# Program:featureCounts", 0) == 0) {
    while (1 + n < header.size() && is_annotation(header[1 + n])) ++n;
    return n;
  }
  static const char* const kHeader[] = {"chr", "start", "end", "strand", "length"};
  for (const char* name : kHeader) {
    // One missing or misplaced name gives up the whole match: an id followed by chr, start, end
    // and then a sample returns 0, not 3, and those columns are read as samples.
    if (1 + n >= header.size() || lower_case(header[1 + n]) != name) return 0;
    ++n;
  }
  return n;
}

// An empty field is put into words, because a message ending in '' would be easy to misread.
std::string describe(const std::string& field) {
  if (field.empty()) return "an empty field";
  return printable_value(field);
}

// `column` is the 1-based field position in the file, not the sample's index.
[[noreturn]] void refuse_count(const DelimitedReader& in, long column, const std::string& what) {
  throw Failure(ExitStatus::bad_data, located(in.path(), in.line(), column, what));
}

// Shared by the digit loop of parse_count and by round_count, so a count that is too large reads
// the same in either notation.
[[noreturn]] void refuse_size(const std::string& field, const DelimitedReader& in, long column) {
  refuse_count(in, column,
               "count " + describe(field) + " does not fit 32 bits (at most " +
                   std::to_string(std::numeric_limits<std::int32_t>::max()) + ")");
}

// A count written as a decimal number: digits with at most one point, an optional exponent
// (1e+05), nothing else (no sign: the caller has refused one; no "inf", "nan" or hex).
bool is_decimal_number(const std::string& field) {
  // Steps over a leading '+'. A '-' is not skipped and would fail in the loop below.
  std::size_t i = field.empty() || field[0] != '+' ? 0 : 1;
  std::size_t digits = 0;
  bool point = false;
  for (; i < field.size() && field[i] != 'e' && field[i] != 'E'; ++i) {
    if (field[i] == '.' && !point) {
      point = true;
    } else if (field[i] >= '0' && field[i] <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  // At least one digit must stand before the exponent: "5." and ".5" pass, "." and "e5" do not.
  if (digits == 0) return false;
  if (i == field.size()) return true;
  ++i;  // the exponent
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
  if (i == field.size()) return false;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
  }
  return true;
}

// Whether a decimal number (is_decimal_number) with a non-zero digit is 1 or more: the power of
// ten of its first non-zero digit, from its place and its exponent, is not negative.
bool beyond_one(const std::string& field) {
  // Starts at -1, the power of a first digit directly after the point. In "0.001" the two zeros
  // after the point take it to -3; in "100" the 1 raises it to 0 and the two zeros to 2.
  long power = -1;  // of the first non-zero digit, before the exponent
  bool seen = false;
  bool point = false;
  std::size_t i = 0;
  for (; i < field.size() && field[i] != 'e' && field[i] != 'E'; ++i) {
    const char c = field[i];
    if (c == '.') {
      point = true;
    } else if (c >= '1' && c <= '9' && !seen) {
      seen = true;
      if (!point) ++power;
    } else if (c >= '0' && c <= '9' && (seen != point)) {
      // Digits after the point that follow the first non-zero digit don't reach this branch, as
      // they leave the power unchanged.
      power += seen ? 1 : -1;  // a digit before the point after the first, or a zero after it
    }
  }
  long exponent = 0;
  bool negative = false;
  // The increment steps past the 'e'. Without an exponent `i` is already at the end, so the loop
  // doesn't run and the exponent stays 0. Capping it at 100000 keeps a long run of exponent digits
  // from overflowing.
  for (++i; i < field.size(); ++i) {
    if (field[i] == '-') negative = true;
    if (field[i] >= '0' && field[i] <= '9')
      exponent = std::min(exponent * 10 + (field[i] - '0'), 100000L);
  }
  return power + (negative ? -exponent : exponent) >= 0;
}

// A decimal number rounded to the nearest integer, halves to the even one; `rounded` counts it
// when it was not whole.
std::int32_t round_count(const std::string& field, const DelimitedReader& in, long column,
                         std::int64_t& rounded) {
  // std::from_chars accepts no leading '+', so it is skipped here.
  const std::size_t first = field[0] == '+' ? 1 : 0;
  double value = 0.0;
  const char* end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data() + first, end, value);
  const double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  // On this error from_chars leaves `value` untouched, so it can't tell the two directions apart
  // and the text itself must be examined: 1e400 is refused, 1e-400 becomes 0 and is tallied as
  // rounded.
  if (ec == std::errc::result_out_of_range && ptr == end) {
    // Too small for a double rounds to 0; too large does not fit.
    if (beyond_one(field)) refuse_size(field, in, column);
    ++rounded;
    return 0;
  }
  if (ec != std::errc() || ptr != end) {
    refuse_count(in, column, "a count must be a non-negative number, found " + describe(field));
  }
  double whole = std::floor(value);
  const double rest = value - whole;
  // Halves go up only from an odd floor: 2.5 stays at 2, while 3.5 becomes 4.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  // Tested after rounding and before the cast, which would be undefined for a value outside the
  // range. 2147483647.4 still fits; 2147483647.5 rounds up to 2147483648 and is refused.
  if (whole > kMax) refuse_size(field, in, column);
  if (rest != 0.0) ++rounded;
  return static_cast<std::int32_t>(whole);
}

// A count: digits only (an optional leading '+'), at most INT32_MAX; under `round` a decimal
// number too, rounded.
std::int32_t parse_count(const std::string& field, const DelimitedReader& in, long column,
                         CountRounding rounding, std::int64_t& rounded) {
  std::size_t i = 0;
  if (!field.empty() && field[0] == '+') i = 1;
  // Decided on the sign alone, so "-0" is refused as well, whatever the rounding mode.
  if (!field.empty() && field[0] == '-') {
    refuse_count(in, column, "negative count " + describe(field));
  }
  // Needs at least one digit after the optional '+', so an empty field and a lone "+" fall through
  // to the refusal below.
  const bool digits_only =
      i < field.size() && field.find_first_not_of("0123456789", i) == std::string::npos;
  if (!digits_only) {
    if (rounding == CountRounding::round && is_decimal_number(field)) {
      return round_count(field, in, column, rounded);
    }
    refuse_count(in, column,
                 std::string("a count must be a non-negative ") +
                     (rounding == CountRounding::round ? "number" : "integer") + ", found " +
                     describe(field));
  }
  std::int64_t value = 0;
  for (; i < field.size(); ++i) {
    value = value * 10 + (field[i] - '0');
    // Checked after each digit, so `value` is at most INT32_MAX before the next multiplication and
    // cannot overflow 64 bits however long the field is. Leading zeros do no harm.
    if (value > std::numeric_limits<std::int32_t>::max()) refuse_size(field, in, column);
  }
  return static_cast<std::int32_t>(value);
}

CountMatrix read_matrix(DelimitedReader& in, const std::string& path, CountRounding rounding) {
  CountMatrix m;
  m.path = path;
  // The header has to be read first: reading the first record is what fixes the delimiter that
  // `format` is taken from below.
  std::vector<std::string> header = in.header();
  // featureCounts' annotation columns directly after the id column are skipped.
  const std::size_t first_sample = 1 + annotation_columns(header, in);
  // Rests on the annotation columns found, not on the comment line: with the comment but no such
  // column directly after the id, the format is "tsv" or "csv".
  const bool feature_counts = first_sample > 1;
  m.format = feature_counts ? "featureCounts" : (in.delimiter() == '\t' ? "tsv" : "csv");
  if (header.size() <= first_sample) {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), 0, "the header names no sample column"));
  }
  std::unordered_set<std::string> seen;
  for (std::size_t c = first_sample; c < header.size(); ++c) {
    const std::string& name = header[c];
    if (name.empty()) {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), static_cast<long>(c + 1), "empty sample name"));
    }
    if (!seen.insert(name).second) {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), static_cast<long>(c + 1),
                            "duplicate sample name " + printable_value(name)));
    }
    m.samples.push_back(name);
  }

  const std::size_t n_samples = m.samples.size();
  // Rows arrive unit by unit while the matrix is stored sample by sample, so each sample collects
  // its own column until the number of units is known.
  std::vector<std::vector<std::int32_t>> columns(n_samples);
  std::unordered_map<std::string, long> ids;
  std::vector<std::string> fields;
  while (in.next(fields)) {
    require_width(in, fields.size(), header.size());
    const std::string& id = fields[0];
    if (id.empty()) {
      throw Failure(ExitStatus::bad_data, located(in.path(), in.line(), 1, "empty unit id"));
    }
    // Tested after the width check but before the duplicate check and the count parsing, so a
    // summary row must have the full width but its values are never read.
    if (id.rfind("__", 0) == 0) {  // HTSeq-count's summary rows (__no_feature, ...)
      m.summary_rows.push_back(id);
      continue;
    }
    // emplace keeps the existing entry when the id is already there, so it->second is the line of
    // its first appearance.
    const auto [it, fresh] = ids.emplace(id, in.line());
    if (!fresh) {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), 1,
                            "duplicate unit id " + printable_value(id) + " (first on line " +
                                std::to_string(it->second) + ")"));
    }
    for (std::size_t c = 0; c < n_samples; ++c) {
      // With five annotation columns first_sample is 6, so sample 0 is read from fields[6] and
      // reported as column 7.
      columns[c].push_back(parse_count(fields[first_sample + c], in,
                                       static_cast<long>(first_sample + c + 1), rounding,
                                       m.rounded));
    }
    m.unit_ids.push_back(id);
  }
  if (m.unit_ids.empty()) {
    throw Failure(ExitStatus::bad_data, located(in.path(), 0, 0, "no unit rows after the header"));
  }
  m.counts.reserve(n_samples * m.unit_ids.size());
  // Joining the columns in sample order gives the layout CountMatrix::at expects: with 2 units,
  // unit 1 of sample 2 lands at 2 * 2 + 1 = 5.
  for (const auto& column : columns) m.counts.insert(m.counts.end(), column.begin(), column.end());
  return m;
}

}  // namespace

CountMatrix read_count_matrix(const std::string& path, CountRounding rounding) {
  DelimitedReader in(path);
  return read_matrix(in, path, rounding);
}

CountMatrix parse_count_matrix(std::string_view text, const std::string& name,
                               CountRounding rounding) {
  DelimitedReader in(text, name);
  return read_matrix(in, name, rounding);
}

namespace {

// Line in.line()'s gene, the j-th of its file: the first file's genes are taken (each once),
// every other file's must be the first's in its order. `lines` holds the first file's line of
// each gene.
void match_gene(const std::string& id, bool first_file, std::size_t j, const DelimitedReader& in,
                const std::string& first, CountMatrix& m,
                std::unordered_map<std::string, long>& lines) {
  const char* const kSameGenes = ": the files must list the same genes in the same order";
  if (first_file) {
    // The first file's genes are made unique here, so a gene repeated in a later file needs no
    // test of its own: it cannot equal the gene expected at its new position and is reported as a
    // mismatch.
    const auto [it, fresh] = lines.emplace(id, in.line());
    if (!fresh) {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), 1,
                            "duplicate gene id " + printable_value(id) + " (first on line " +
                                std::to_string(it->second) + ")"));
    }
    m.unit_ids.push_back(id);
  } else if (j >= m.unit_ids.size()) {
    throw Failure(
        ExitStatus::bad_data,
        located(in.path(), in.line(), 1,
                "gene " + printable_value(id) + " after the " + std::to_string(m.unit_ids.size()) +
                    " genes of " + printable_text(first) + kSameGenes));
  } else if (id != m.unit_ids[j]) {
    // lines.at() cannot throw here, since each id in m.unit_ids was entered in `lines` when it was
    // added.
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), 1,
                          "gene " + printable_value(id) + " where " + printable_text(first) +
                              " has " + printable_value(m.unit_ids[j]) + " (line " +
                              std::to_string(lines.at(m.unit_ids[j])) + ")" + kSameGenes));
  }
}

}  // namespace

CountMatrix read_count_files(const std::vector<CountFile>& files, const std::string& name,
                             CountRounding rounding) {
  CountMatrix m;
  m.path = name;
  m.format = "htseq-count";
  std::unordered_map<std::string, long> lines;  // the first file's line of each gene
  std::unordered_set<std::string> set_aside;
  std::vector<std::string> fields;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // The lines are read with next() from the start, with no header() call, so a heading such as
    // "gene, count" is taken as a gene line and refused for its count.
    DelimitedReader in(files[k].path);
    const std::string& first = files[0].path;
    std::size_t j = 0;  // genes of this file so far
    while (in.next(fields)) {
      if (fields.size() != 2) {
        throw Failure(ExitStatus::bad_data,
                      located(in.path(), in.line(), 0,
                              std::to_string(fields.size()) +
                                  " fields where an HTSeq-count line has 2 (gene, count)"));
      }
      const std::string& id = fields[0];
      if (id.empty()) {
        throw Failure(ExitStatus::bad_data, located(in.path(), in.line(), 1, "empty gene id"));
      }
      if (id.rfind("__", 0) == 0) {  // __no_feature, __ambiguous, ...
        // The same counters usually recur in each file; the set lets each name be listed once.
        if (set_aside.insert(id).second) m.summary_rows.push_back(id);
        continue;
      }
      match_gene(id, k == 0, j, in, first, m, lines);
      // Files are read one after another, so appending already gives the column-major order, and
      // no regrouping is needed as in read_matrix.
      m.counts.push_back(parse_count(fields[1], in, 2, rounding, m.rounded));
      ++j;
    }
    // Can only fire for the first file, because after it the gene list is not empty. A later file
    // without genes is reported by the next test as ending after 0 genes.
    if (m.unit_ids.empty()) {
      throw Failure(ExitStatus::bad_data, located(in.path(), 0, 0, "no gene lines"));
    }
    // Together with match_gene this ensures that each file adds exactly one count per gene; a
    // shorter column would shift the counts of the samples after it.
    if (j < m.unit_ids.size()) {
      throw Failure(
          ExitStatus::bad_data,
          located(in.path(), 0, 0,
                  "ends after " + std::to_string(j) + " genes, without " +
                      printable_value(m.unit_ids[j]) + " and the rest of the " +
                      std::to_string(m.unit_ids.size()) + " genes of " + printable_text(first)));
    }
    m.samples.push_back(files[k].sample);
    m.files.push_back(files[k].path);
  }
  return m;
}

namespace {

// Each name non-empty, UTF-8 and given once; `what` says what they name.
void check_names(const std::string& matrix, const std::vector<std::string>& names,
                 const char* what) {
  // Holds views into `names`, which is not changed while the set exists.
  std::unordered_set<std::string_view> seen;
  for (const std::string& name : names) {
    if (name.empty()) throw Failure(ExitStatus::bad_data, matrix + ": empty " + what);
    if (invalid_utf8_at(name) != std::string::npos) {
      throw Failure(ExitStatus::bad_data,
                    matrix + ": " + what + " " + printable_value(name) + " is not UTF-8");
    }
    if (!seen.insert(name).second) {
      throw Failure(ExitStatus::bad_data,
                    matrix + ": duplicate " + what + " " + printable_value(name));
    }
  }
}

}  // namespace

CountMatrix count_matrix_from_columns(const std::string& name, std::vector<std::string> unit_ids,
                                      std::vector<std::string> samples,
                                      std::vector<std::int32_t> counts) {
  check_names(name, unit_ids, "unit id");
  check_names(name, samples, "sample name");
  // Must come before the loop below, which divides by the number of units to locate a bad count.
  if (unit_ids.empty()) throw Failure(ExitStatus::bad_data, name + ": no units");
  if (samples.empty()) throw Failure(ExitStatus::bad_data, name + ": no samples");
  const std::size_t n = unit_ids.size();
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] < 0) {
      // Undoes the column-major index: with 3 units, k = 7 is unit 7 % 3 = 1 of sample 7 / 3 = 2.
      throw Failure(ExitStatus::bad_data, name + ": negative count " + std::to_string(counts[k]) +
                                              " of unit " + printable_value(unit_ids[k % n]) +
                                              " in sample " + printable_value(samples[k / n]));
    }
  }
  CountMatrix m;
  m.path = name;
  m.format = "arrays";
  // The vectors are moved only after the checks, whose messages still need the names.
  m.unit_ids = std::move(unit_ids);
  m.samples = std::move(samples);
  m.counts = std::move(counts);
  return m;
}

}  // namespace discotune::cli
