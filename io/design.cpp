/*
 * Matches sample names or group codes to the columns of a count matrix and builds from them a
 * Design: two compared groups, optional other levels, scale factors and nuisance covariates. Sheet
 * input is first read into a SampleSheet, and a model request turns its terms into group labels
 * before design_of_levels assigns the columns. The sheet, list and code paths end in
 * check_and_finish, which validates the groups and fills the library sizes and scale factors. The
 * state they share is the analysis order of analysed_columns (group 1, group 2, other levels),
 * which every per-sample vector must follow. Bad input leaves as a Failure whose status separates
 * wrong options from bad data.
 */
#include "io/design.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "io/delimited_text.hpp"
#include "io/design_formula.hpp"
#include "io/errors.hpp"
#include "io/normalisation.hpp"

namespace discotune::cli {
namespace {

// Held as a 64-bit value so that a parsed 64-bit number is compared with it before any narrowing.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// A sample whose size equals the geometric mean gets this scale factor; the others lie above or
// below it in proportion.
constexpr double kRelativeScale = 1000.0;

// The matrix's samples not analysed.
void finish_unused(const CountMatrix& matrix, Design& d) {
  // Samples at other levels count as analysed when the design fits them, since analysed_columns
  // includes them. The rest are appended in matrix order, so this has to run after the design's
  // columns are settled and once per design.
  const std::vector<std::size_t> analysed = analysed_columns(d);
  const std::unordered_set<std::size_t> used(analysed.begin(), analysed.end());
  for (std::size_t c = 0; c < matrix.samples.size(); ++c) {
    if (used.count(c) == 0) d.unused_samples.push_back(matrix.samples[c]);
  }
}

// Every sample of the design once, known to the matrix, each group with at least 2 samples and
// no sample that is zero in every unit; then the scale factors: those given, or the samples'
// sizes by the chosen method. A method chosen explicitly beside given factors is refused: it
// would not be used.
void check_and_finish(const CountMatrix& matrix, Design& d,
                      const std::vector<std::optional<std::int64_t>>& sheet_factors,
                      const NormalisationChoice& normalisation, const std::string& where) {
  // Only the two compared groups are held to the minimum; another level in d.other_columns may
  // have a single sample.
  for (int g = 0; g < 2; ++g) {
    if (d.columns[g].size() < 2) {
      throw Failure(ExitStatus::bad_data, where + ": group " + printable_value(d.group_labels[g]) +
                                              " has " + std::to_string(d.columns[g].size()) +
                                              " sample(s); each group needs at least 2");
    }
  }
  // The position in analysis order, which indexes sheet_factors, whereas c is a matrix column.
  // After the loop it holds the number of analysed samples and serves as the divisor of the mean.
  std::size_t i = 0;
  const std::vector<std::size_t> columns = analysed_columns(d);
  for (std::size_t c : columns) {
    std::int64_t total = 0;
    // Summed in 64 bits, as the total over many units can pass the 32-bit range. It is both the
    // test for an all-zero sample and the sample's library size.
    for (std::size_t j = 0; j < matrix.n_units(); ++j) total += matrix.at(j, c);
    if (total == 0) {
      throw Failure(ExitStatus::bad_data, located(printable_text(matrix.path), 0, 0,
                                                  "sample " + printable_value(matrix.samples[c]) +
                                                      " is zero in every unit"));
    }
    // Recorded even when scale factors are given, so library_sizes always has one entry per
    // analysed sample.
    d.library_sizes.push_back(total);
    // An empty vector means that no factors were given. Otherwise it needs one entry per analysed
    // column, in the same order. The cast loses nothing: parse_scale_factor bounds the sheet's
    // values, and those of design_from_codes started as 32-bit integers.
    if (!sheet_factors.empty() && sheet_factors[i].has_value()) {
      d.scale_factors.push_back(static_cast<std::int32_t>(*sheet_factors[i]));
    }
    ++i;
  }
  // The callers pass a factor for every analysed sample or for none, so one entry here means that
  // the set is complete and nothing is left to compute.
  if (!d.scale_factors.empty()) {
    if (normalisation.chosen) {
      throw Failure(ExitStatus::usage,
                    std::string("--normalisation: ") +
                        (d.scale_source == "sample sheet"
                             ? "the sample sheet gives the scale factors (its scale_factor column)"
                             : "the scale factors are given") +
                        ", so no method computes them: drop the one or the other");
    }
    // This early return has to list the unused samples itself, as the computing path does at its
    // end. d.normalisation is left as it was, because no method ran.
    finish_unused(matrix, d);
    return;
  }
  // The sizes relative to their geometric mean, times 1000: only their ratios matter to the
  // model, and at this scale typical rates lie near the chains' start value 0.1.
  d.scale_source = "computed";
  // The method is recorded only on this path, where it really determines the factors.
  d.normalisation = normalisation.method;
  const std::vector<double> sizes =
      sample_sizes(matrix, columns, d.library_sizes, normalisation.method);
  // The geometric mean is taken through logarithms, as the plain product of many library sizes
  // would overflow a double. Sizes of 2,000,000 and 8,000,000 have the mean 4,000,000, which gives
  // the factors 500 and 2000.
  double log_sum = 0.0;
  for (double size : sizes) log_sum += std::log(size);
  const double geometric_mean = std::exp(log_sum / static_cast<double>(i));
  for (double size : sizes) {
    // Rounded first and then clamped to 1..2147483647: a sample far smaller than the mean would
    // otherwise round to 0, which is no valid factor, and converting a double beyond the 32-bit
    // range to an integer is undefined.
    const double relative = kRelativeScale * size / geometric_mean;
    d.scale_factors.push_back(
        static_cast<std::int32_t>(std::max(1.0, std::min(std::round(relative), 2147483647.0))));
  }
  finish_unused(matrix, d);
}

// The matrix columns by name, and by file stem for the names that are paths or have an
// extension (featureCounts names its columns by their BAM files).
struct SampleColumns {
  // Full column name to matrix column.
  std::unordered_map<std::string, std::size_t> exact;
  // The stem keeps all the columns that share it, so that find_column can tell a unique match from
  // an ambiguous one and name the candidates.
  std::unordered_map<std::string, std::vector<std::size_t>> by_stem;
};

// Builds both lookups once per design, so that each sample name is then resolved without scanning
// the matrix header.
SampleColumns sample_columns(const CountMatrix& matrix) {
  SampleColumns columns;
  for (std::size_t c = 0; c < matrix.samples.size(); ++c) {
    columns.exact.emplace(matrix.samples[c], c);
    // Only the folder and the last extension go: "bam/ctl_1.sorted.bam" has the stem
    // "ctl_1.sorted", not "ctl_1".
    const std::string stem = std::filesystem::path(matrix.samples[c]).stem().string();
    // A name equal to its own stem is left out, since the exact lookup already finds it. An empty
    // stem, as of a name ending in a slash, could match nothing useful.
    if (!stem.empty() && stem != matrix.samples[c]) columns.by_stem[stem].push_back(c);
  }
  return columns;
}

// The column `name` stands for: the one of that name, else the one whose file stem it is;
// nullopt when there is none. Two of that stem are bad data, the message starting with `file`
// and `line` (0 for none).
std::optional<std::size_t> find_column(const SampleColumns& columns, const CountMatrix& matrix,
                                       const std::string& name, const std::string& file,
                                       long line) {
  // A full name wins over stems, so a column named "a" is found even when "a.bam" and "x/a.bam"
  // are columns too. The ambiguity check below concerns stems alone.
  if (const auto it = columns.exact.find(name); it != columns.exact.end()) return it->second;
  const auto it = columns.by_stem.find(name);
  if (it == columns.by_stem.end()) return std::nullopt;
  if (it->second.size() > 1) {
    throw Failure(
        ExitStatus::bad_data,
        located(file, line, 0,
                "sample " + printable_value(name) + " is the file stem of " +
                    std::to_string(it->second.size()) + " columns of " +
                    printable_text(matrix.path) + ", " +
                    printable_value(matrix.samples[it->second[0]]) + " and " +
                    printable_value(matrix.samples[it->second[1]]) + ": name the column in full"));
  }
  return it->second[0];
}

// A column a second name of the design stands for is bad data.
void check_once(std::unordered_map<std::size_t, std::string>& used, std::size_t column,
                const CountMatrix& matrix, const std::string& name, const std::string& file,
                long line) {
  // Different names can reach one column: with a column "a.bam", both "a.bam" and "a" resolve to
  // it. emplace leaves an existing entry alone, so it->second is still the name that claimed the
  // column first, which the message quotes.
  const auto [it, fresh] = used.emplace(column, name);
  if (!fresh) {
    throw Failure(ExitStatus::bad_data,
                  located(file, line, 0,
                          "sample " + printable_value(name) + " is the column " +
                              printable_value(matrix.samples[column]) + ", which " +
                              printable_value(it->second) + " names too"));
  }
}

// The columns a sample sheet names, counted from 0; -1 for one it lacks.
struct SheetColumns {
  // Signed, so that -1 can mark an absent column. Positions count from 0, and messages add 1.
  long sample = -1;
  long group = -1;
  long scale_factor = -1;
  long file = -1;
};

// Expects a name already in lower case. The four names must stay the same as those sheet_columns
// looks for: a name missing here would also be offered as a design term by read_sheet.
bool is_known_column(const std::string& lower_name) {
  return lower_name == "sample" || lower_name == "group" || lower_name == "scale_factor" ||
         lower_name == "file";
}

// Names are compared with surrounding blanks removed and case ignored, so " Sample " is the sample
// column. Whether a column is required is left to read_sheet.
SheetColumns sheet_columns(const std::vector<std::string>& header) {
  SheetColumns columns;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string name = lower_case(trim_blanks(header[c]));
    if (name == "sample") columns.sample = static_cast<long>(c);
    if (name == "group") columns.group = static_cast<long>(c);
    if (name == "scale_factor") columns.scale_factor = static_cast<long>(c);
    if (name == "file") columns.file = static_cast<long>(c);
  }
  return columns;
}

// A scale factor of the sheet's current row, in column `column`: digits only (leading zeros
// too, as in the counts), a positive 32-bit integer.
std::int64_t parse_scale_factor(const DelimitedReader& in, long column, const std::string& text) {
  std::int64_t value = 0;
  // The index of the first digit that counts, or the text's length when it is empty or all zeros,
  // as find_first_not_of then returns npos.
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
  // At most ten digits after the leading zeros keep std::stoll well within 64 bits, so it cannot
  // throw for range. "007" has first = 2 and gives 7; "2147483648" passes here with ten digits and
  // is refused by the kInt32Max test below.
  bool ok = !text.empty() && text.size() - first <= 10;
  for (char c : text) ok = ok && c >= '0' && c <= '9';
  // Converted only once every character is known to be a digit. For "000" the value stays 0 and
  // fails the test for a positive number.
  if (ok && first < text.size()) value = std::stoll(text.substr(first));
  if (!ok || value <= 0 || value > kInt32Max) {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), column + 1,
                          "a scale factor must be a positive 32-bit integer, found " +
                              printable_value(text)));
  }
  return value;
}

// The sheet's current row: a sample name not `seen` on an earlier row (it is added), a group,
// and the scale factor when the sheet has the column.
SampleSheetRow read_sheet_row(const DelimitedReader& in, const std::vector<std::string>& fields,
                              const SheetColumns& columns, const std::vector<long>& other_positions,
                              std::unordered_map<std::string, long>& seen) {
  const std::string& path = in.path();
  // The fields are indexed without a bounds check: read_sheet has already made sure that the
  // sample column exists and that the row is as wide as the header. Without a group column the
  // group stays empty.
  SampleSheetRow row{trim_blanks(fields[columns.sample]),
                     columns.group >= 0 ? trim_blanks(fields[columns.group]) : std::string(),
                     std::nullopt,
                     in.line(),
                     {},
                     {}};
  if (row.sample.empty()) {
    throw Failure(ExitStatus::bad_data,
                  located(path, in.line(), columns.sample + 1, "empty sample name"));
  }
  // An empty group is refused whenever the sheet has the column, even if the caller did not
  // require one.
  if (columns.group >= 0 && row.group.empty()) {
    throw Failure(ExitStatus::bad_data, located(path, in.line(), columns.group + 1, "empty group"));
  }
  // Duplicates are judged on the trimmed name, case included. The map keeps the line of the first
  // occurrence for the message. Two different names for one matrix column are not seen here;
  // check_once finds those.
  const auto [it, fresh] = seen.emplace(row.sample, in.line());
  if (!fresh) {
    throw Failure(ExitStatus::bad_data,
                  located(path, in.line(), columns.sample + 1,
                          "duplicate sample " + printable_value(row.sample) + " (first on line " +
                              std::to_string(it->second) + ")"));
  }
  if (columns.scale_factor >= 0) {
    row.scale_factor =
        parse_scale_factor(in, columns.scale_factor, trim_blanks(fields[columns.scale_factor]));
  }
  // An empty file name is accepted at this point, as not every use of a sheet needs the files;
  // count_files refuses it.
  if (columns.file >= 0) row.file = trim_blanks(fields[columns.file]);
  // The values follow other_positions, so row.values[i] belongs to sheet.other_columns[i], which
  // term_value relies on.
  for (long c : other_positions) row.values.push_back(trim_blanks(fields[c]));
  return row;
}

// Reads the header, settles where the columns are, then takes the rows one by one. Both public
// readers come through here, so a sheet from a file and one from memory obey the same rules.
SampleSheet read_sheet(DelimitedReader& in, const std::string& path, bool group_required) {
  SampleSheet sheet;
  // The path as given, not in.path(), which is the form for messages: count_files resolves file
  // names against its folder.
  sheet.path = path;
  std::vector<std::string> header = in.header();
  const SheetColumns columns = sheet_columns(header);
  if (columns.sample < 0 || (group_required && columns.group < 0)) {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), 0,
                          group_required ? "the header must name the columns 'sample' and 'group' "
                                           "(and optionally 'scale_factor' and 'file')"
                                         : "the header must name the column 'sample'"));
  }
  // Decides later whether the rows' factors are used at all. parse_scale_factor accepts no empty
  // field, so with this set every row has one.
  sheet.has_scale_factors = columns.scale_factor >= 0;
  sheet.file_column = columns.file;
  sheet.group_column = columns.group;
  // The remaining columns become possible design terms. The name keeps its spelling from the
  // header, and the position is kept beside it so that a message can point to the real column.
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string name = trim_blanks(header[c]);
    if (is_known_column(lower_case(name))) continue;
    sheet.other_columns.push_back(name);
    sheet.other_positions.push_back(static_cast<long>(c));
  }
  std::unordered_map<std::string, long> seen;
  std::vector<std::string> fields;
  while (in.next(fields)) {
    // Has to come before read_sheet_row, which indexes the fields by header position.
    require_width(in, fields.size(), header.size());
    sheet.rows.push_back(read_sheet_row(in, fields, columns, sheet.other_positions, seen));
  }
  if (sheet.rows.empty()) {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), 0, 0, "no sample rows after the header"));
  }
  return sheet;
}

}  // namespace

// Sets the order that scale_factors, library_sizes and the rows of the nuisance matrix share. With
// columns {4, 5} and {1} and the other level's {0} it is 4, 5, 1, 0. Changing it means changing
// with_groups_swapped and the indicator columns as well.
std::vector<std::size_t> analysed_columns(const Design& design) {
  std::vector<std::size_t> columns(design.columns[0]);
  columns.insert(columns.end(), design.columns[1].begin(), design.columns[1].end());
  columns.insert(columns.end(), design.other_columns.begin(), design.other_columns.end());
  return columns;
}

namespace {

// The label with each byte that is not an ASCII letter or digit written as '_'.
std::string plain_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    // Explicit ranges rather than std::isalnum, whose answer depends on the locale. The test is
    // per byte, so a two-byte UTF-8 letter becomes two underscores. Different labels can come out
    // the same, which check_rate_columns guards against.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(plain ? c : '_');
  }
  return out;
}

}  // namespace

// "24-h" gives "rate_24_h".
std::string rate_column_name(const std::string& label) { return "rate_" + plain_label(label); }

// The numerator comes first: "treated" and "control" give "treated_vs_control".
std::string contrast_name(const std::string& numerator, const std::string& denominator) {
  return plain_label(numerator) + "_vs_" + plain_label(denominator);
}

// Group 2, at index 1, is the numerator. This also holds for a reversed design, because
// with_groups_swapped exchanges the labels.
std::string contrast_name(const Design& design) {
  return contrast_name(design.group_labels[1], design.group_labels[0]);
}

// Labels that differ can still share a column name: "24 h" and "24-h" both give "rate_24_h". The
// caller chooses the status, usage for labels given directly and bad data for those from a sheet.
void check_rate_columns(const std::string (&labels)[2], ExitStatus status,
                        const std::string& where) {
  const std::string column = rate_column_name(labels[0]);
  if (column == rate_column_name(labels[1])) {
    throw Failure(status, where + ": the group labels " + printable_value(labels[0]) + " and " +
                              printable_value(labels[1]) + " both give the results column " +
                              printable_value(column) +
                              " (characters other than letters and digits are written as '_'): "
                              "rename one");
  }
}

// The number is checked first because the later steps read labels[0] and labels[1].
void check_list_labels(const std::vector<std::string>& labels) {
  if (labels.size() != 2) {
    throw Failure(ExitStatus::usage,
                  "--labels takes the two group labels of --group1 and --group2, e.g. "
                  "--labels control,treated");
  }
  for (const std::string& label : labels) {
    if (label.empty()) throw Failure(ExitStatus::usage, "--labels: a group label is empty");
    // Labels from a sheet have passed DelimitedReader, which refuses fields that are not UTF-8;
    // those from the command line have not, so they are checked here.
    if (invalid_utf8_at(label) != std::string::npos) {
      throw Failure(ExitStatus::usage,
                    "--labels: the group label " + printable_value(label) + " is not UTF-8 text");
    }
  }
  if (labels[0] == labels[1]) {
    throw Failure(ExitStatus::usage, "--labels takes two distinct group labels");
  }
  const std::string pair[2] = {labels[0], labels[1]};
  check_rate_columns(pair, ExitStatus::usage, "--labels");
}

SampleSheet read_sample_sheet(const std::string& path, bool group_required) {
  DelimitedReader in(path);
  return read_sheet(in, path, group_required);
}

// `name` also becomes the sheet's path, so relative file names in count_files are resolved against
// the folder part of `name`.
SampleSheet parse_sample_sheet(std::string_view text, const std::string& name,
                               bool group_required) {
  DelimitedReader in(text, name);
  return read_sheet(in, name, group_required);
}

// Gives one entry per sheet row, in the sheet's order, and stops at the first row without a file
// name.
std::vector<CountFile> count_files(const SampleSheet& sheet) {
  std::vector<CountFile> files;
  const std::filesystem::path folder = std::filesystem::path(sheet.path).parent_path();
  for (const SampleSheetRow& row : sheet.rows) {
    if (row.file.empty()) {
      throw Failure(ExitStatus::bad_data, located(printable_text(sheet.path), row.line,
                                                  sheet.file_column + 1, "empty file name"));
    }
    // Relative to the sheet's folder, so that a sheet and its files move together.
    const std::filesystem::path named(row.file);
    // For the sheet "study/samples.csv", the file "counts/a.tsv" becomes "study/counts/a.tsv". A
    // sheet named without a folder has an empty parent path, so its files stay relative to the
    // working directory.
    files.push_back({row.sample, named.is_absolute() ? row.file : (folder / named).string()});
  }
  return files;
}

Design design_from_sheet(const CountMatrix& matrix, const SampleSheet& sheet,
                         const std::vector<std::string>& group_order,
                         const NormalisationChoice& normalisation) {
  // The labels are collected in order of first appearance, which makes the first group in the
  // sheet group 1 unless group_order says otherwise. `levels` runs parallel to sheet.rows, as
  // design_of_levels expects.
  std::vector<std::string> labels;
  std::vector<std::string> levels;
  for (const SampleSheetRow& row : sheet.rows) {
    if (std::find(labels.begin(), labels.end(), row.group) == labels.end()) {
      labels.push_back(row.group);
    }
    levels.push_back(row.group);
  }
  if (labels.size() != 2) {
    throw Failure(ExitStatus::bad_data, located(printable_text(sheet.path), 0, 0,
                                                "the sheet names " + std::to_string(labels.size()) +
                                                    " group(s); exactly 2 are needed"));
  }
  // A given order replaces the sheet's, so its first label becomes group 1, the denominator. Both
  // labels are read below, so group_order must be empty or hold two.
  if (!group_order.empty()) {
    for (const std::string& label : group_order) {
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
        throw Failure(ExitStatus::usage, "--groups names " + printable_value(label) +
                                             ", which the sheet " + printable_text(sheet.path) +
                                             " does not use (it has " + printable_value(labels[0]) +
                                             " and " + printable_value(labels[1]) + ")");
      }
    }
    labels = group_order;
  }
  const std::string pair[2] = {labels[0], labels[1]};
  // The null pointer says that the caller does not need to know which sheet rows were analysed.
  return design_of_levels(matrix, sheet, levels, pair, normalisation, nullptr);
}

namespace {

// The other levels' samples level by level (the levels in the order they first appear, each
// level's samples in the sheet's order), as the summary lists them.
void group_other_levels(Design& d, std::vector<std::optional<std::int64_t>>& factors,
                        std::vector<std::size_t>& rows) {
  std::vector<std::string> order;
  for (const std::string& level : d.other_levels) {
    if (std::find(order.begin(), order.end(), level) == order.end()) order.push_back(level);
  }
  // A permutation of positions is sorted rather than the data, so that four parallel vectors can
  // be reordered alike. For the levels b, c, b it becomes 0, 2, 1, and the columns 4, 5, 6 turn
  // into 4, 6, 5.
  std::vector<std::size_t> by_level(d.other_levels.size());
  std::iota(by_level.begin(), by_level.end(), 0);
  const auto rank = [&](std::size_t i) {
    return std::find(order.begin(), order.end(), d.other_levels[i]) - order.begin();
  };
  // The sort must be stable to keep each level's samples in the sheet's order.
  std::stable_sort(by_level.begin(), by_level.end(),
                   [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  // Builds a new vector and returns it by value, so assigning the result to the source is fine.
  // Each vector passed must be as long as by_level.
  const auto permuted = [&by_level](const auto& v) {
    std::remove_cvref_t<decltype(v)> out;
    for (std::size_t i : by_level) out.push_back(v[i]);
    return out;
  };
  // The permutation is complete by now, so replacing other_levels, which rank reads, no longer
  // affects it. Leaving out one of the four would pair samples with another sample's level, factor
  // or sheet row.
  d.other_columns = permuted(d.other_columns);
  d.other_levels = permuted(d.other_levels);
  factors = permuted(factors);
  rows = permuted(rows);
}

}  // namespace

Design design_of_levels(const CountMatrix& matrix, const SampleSheet& sheet,
                        const std::vector<std::string>& levels, const std::string (&labels)[2],
                        const NormalisationChoice& normalisation,
                        std::vector<std::size_t>* analysed_rows, bool fit_others) {
  // levels[r] is the level of sheet.rows[r], whichever column it came from. labels[0] names the
  // denominator's group and labels[1] the numerator's; rows at any other level are fitted only
  // with fit_others.
  Design d;
  d.group_labels[0] = labels[0];
  d.group_labels[1] = labels[1];
  check_rate_columns(d.group_labels, ExitStatus::bad_data, printable_text(sheet.path));
  const SampleColumns columns = sample_columns(matrix);
  std::unordered_map<std::size_t, std::string> used;
  const std::string sheet_name = printable_text(sheet.path);
  // Group 1's, group 2's and the other levels'.
  std::vector<std::optional<std::int64_t>> factors[3];
  std::vector<std::size_t> rows[3];
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const SampleSheetRow& row = sheet.rows[r];
    // Names are resolved before the level is looked at, so a row that will be left out must still
    // name a matrix column, and one that no other row names.
    const auto column = find_column(columns, matrix, row.sample, sheet_name, row.line);
    if (!column) {
      throw Failure(ExitStatus::bad_data,
                    located(sheet_name, row.line, 0,
                            "sample " + printable_value(row.sample) + " is not a column of " +
                                printable_text(matrix.path)));
    }
    check_once(used, *column, matrix, row.sample, sheet_name, row.line);
    const bool compared = levels[r] == labels[0] || levels[r] == labels[1];
    // The skipped row's column is in none of the design's lists, so finish_unused reports it among
    // the unused samples.
    if (!compared && !fit_others) continue;
    // Index 2 stands for the other levels, whose columns are kept in d.other_columns rather than
    // in d.columns, which has two groups.
    const int g = !compared ? 2 : levels[r] == labels[0] ? 0 : 1;
    if (g == 2) {
      d.other_columns.push_back(*column);
      d.other_levels.push_back(levels[r]);
    } else {
      d.columns[g].push_back(*column);
    }
    factors[g].push_back(row.scale_factor);
    rows[g].push_back(r);
  }
  // Has to come before the factors are joined below, since it reorders the other levels' columns,
  // factors and rows together.
  group_other_levels(d, factors[2], rows[2]);
  std::vector<std::optional<std::int64_t>> all;
  // Joined as group 1, group 2, others, the order in which check_and_finish walks the columns; any
  // other order would give samples the wrong factors.
  for (const auto& group : factors) all.insert(all.end(), group.begin(), group.end());
  // Set beforehand because check_and_finish words its refusal of a chosen method by it. That
  // function sets the source itself when it computes the factors.
  if (sheet.has_scale_factors) d.scale_source = "sample sheet";
  check_and_finish(matrix, d, sheet.has_scale_factors ? all : decltype(all){}, normalisation,
                   printable_text(sheet.path));
  // Entry i is the sheet row of analysed sample i. With the levels ctl, trt, ctl and the labels
  // ctl, trt the rows are 0, 2, 1, so covariates read through them line up with the design's
  // columns.
  if (analysed_rows != nullptr) {
    analysed_rows->clear();
    for (const auto& group : rows)
      analysed_rows->insert(analysed_rows->end(), group.begin(), group.end());
  }
  return d;
}

Design design_from_lists(const CountMatrix& matrix, const std::vector<std::string>& group1,
                         const std::vector<std::string>& group2,
                         const std::vector<std::string>& labels,
                         const NormalisationChoice& normalisation) {
  Design d;
  if (!labels.empty()) check_list_labels(labels);
  d.group_labels[0] = labels.empty() ? "group1" : labels[0];
  d.group_labels[1] = labels.empty() ? "group2" : labels[1];
  const SampleColumns columns = sample_columns(matrix);
  std::unordered_map<std::size_t, std::string> used;
  // Shared by both lists, so a name given in --group1 and again in --group2 is refused too.
  // check_once below then catches two different names for one column.
  std::unordered_set<std::string> seen;
  const std::vector<std::string>* lists[2] = {&group1, &group2};
  for (int g = 0; g < 2; ++g) {
    const std::string option = g == 0 ? "--group1" : "--group2";
    for (const std::string& name : *lists[g]) {
      if (!seen.insert(name).second) {
        throw Failure(ExitStatus::usage,
                      option + ": sample " + printable_value(name) + " is named twice");
      }
      const auto column = find_column(columns, matrix, name, option, 0);
      if (!column) {
        throw Failure(ExitStatus::bad_data, option + ": sample " + printable_value(name) +
                                                " is not a column of " +
                                                printable_text(matrix.path));
      }
      check_once(used, *column, matrix, name, option, 0);
      d.columns[g].push_back(*column);
    }
  }
  // Lists carry no scale factors, so they are computed here from the samples' sizes.
  check_and_finish(matrix, d, {}, normalisation, "--group1/--group2");
  return d;
}

Design design_from_codes(const CountMatrix& matrix, std::span<const std::int32_t> groups,
                         std::span<const std::int32_t> scale_factors,
                         const std::string (&labels)[2], const NormalisationChoice& normalisation) {
  // These labels do not pass through check_list_labels, so emptiness and equality are tested here.
  if (labels[0].empty() || labels[1].empty() || labels[0] == labels[1]) {
    throw Failure(ExitStatus::usage, "the group labels must be two distinct non-empty names, got " +
                                         printable_value(labels[0]) + " and " +
                                         printable_value(labels[1]));
  }
  Design d;
  d.group_labels[0] = labels[0];
  d.group_labels[1] = labels[1];
  check_rate_columns(d.group_labels, ExitStatus::usage, "group_labels");
  std::vector<std::optional<std::int64_t>> factors[2];
  // Both spans are indexed by matrix column: `groups` needs an entry for each matrix sample, and
  // `scale_factors` is either empty or just as long.
  for (std::size_t c = 0; c < matrix.samples.size(); ++c) {
    const std::int32_t group = groups[c];
    if (group < 0 || group > 2) {
      throw Failure(ExitStatus::bad_data, "group: sample " + printable_value(matrix.samples[c]) +
                                              " has group " + std::to_string(group) +
                                              "; a group is 1, 2 or 0 (not analysed)");
    }
    // Comes before the factor is read, so a sample that is not analysed may have any value there.
    if (group == 0) continue;
    std::optional<std::int64_t> factor;
    if (!scale_factors.empty()) {
      factor = scale_factors[c];
      if (*factor <= 0) {
        throw Failure(ExitStatus::bad_data,
                      "scale factors: sample " + printable_value(matrix.samples[c]) + " has " +
                          std::to_string(*factor) + "; a scale factor must be positive");
      }
    }
    // Codes 1 and 2 become the indices 0 and 1; the range check and the skip of 0 above keep the
    // index valid.
    d.columns[group - 1].push_back(c);
    factors[group - 1].push_back(factor);
  }
  // There are no other levels on this path, so group 1 followed by group 2 is the whole analysis
  // order.
  std::vector<std::optional<std::int64_t>> all = factors[0];
  all.insert(all.end(), factors[1].begin(), factors[1].end());
  if (!scale_factors.empty()) d.scale_source = "given";
  check_and_finish(matrix, d, scale_factors.empty() ? decltype(all){} : all, normalisation,
                   "group");
  return d;
}

namespace {

// "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += printable_value(items[i]);
  }
  return out;
}

// A term of the design, as the sheet has it: its header name and where its values are (-1 for
// the group column, else the index among the sheet's other columns).
struct SheetTerm {
  // Spelled as in the sheet's header, not as in the formula, so that messages and nuisance names
  // show the sheet's own spelling.
  std::string name;
  long other = -1;
};

// The sheet's column that `term` names, case aside; a usage failure listing the columns a term
// may name when there is none, or when two of them have that name.
SheetTerm sheet_term(const SampleSheet& sheet, const std::string& term, const std::string& option) {
  const std::string wanted = lower_case(term);
  // Gathered only for the message. The sample, scale_factor and file columns are never in
  // other_columns, so a term cannot name them.
  std::vector<std::string> names;
  if (sheet.group_column >= 0) names.emplace_back("group");
  names.insert(names.end(), sheet.other_columns.begin(), sheet.other_columns.end());
  std::optional<SheetTerm> found;
  if (sheet.group_column >= 0 && wanted == "group") found = SheetTerm{"group", -1};
  // The search goes on after a match in order to notice a second one: with the headers "Batch" and
  // "batch", either spelling in a formula would be ambiguous. "group" cannot match twice, since
  // read_sheet keeps that column out of other_columns.
  for (std::size_t c = 0; c < sheet.other_columns.size(); ++c) {
    if (lower_case(sheet.other_columns[c]) != wanted) continue;
    if (found) {
      throw Failure(ExitStatus::usage, option + ": the sample sheet " + printable_text(sheet.path) +
                                           " has two columns named " + printable_value(term) +
                                           ": rename one");
    }
    found = SheetTerm{sheet.other_columns[c], static_cast<long>(c)};
  }
  if (!found) {
    throw Failure(ExitStatus::usage,
                  option + ": " + printable_value(term) + " is no column of the sample sheet " +
                      printable_text(sheet.path) + " that a design may name (" +
                      (names.empty() ? std::string("it has none besides sample, scale_factor "
                                                   "and file")
                                     : "it has " + quoted_list(names)) +
                      ")");
  }
  return *found;
}

// The term's text on sheet row `r`; an empty one is bad data.
const std::string& term_value(const SampleSheet& sheet, const SheetTerm& term, std::size_t r) {
  const SampleSheetRow& row = sheet.rows[r];
  // Returns a reference into the sheet, valid only as long as the sheet lives and its rows are not
  // changed.
  const std::string& value = term.other < 0 ? row.group : row.values[term.other];
  if (value.empty()) {
    // The index among the other columns is turned back into a header position. With the header
    // sample,batch,group,sex the term sex has other = 1 and position 3, and is reported as column
    // 4.
    const long column = term.other < 0 ? sheet.group_column : sheet.other_positions[term.other];
    throw Failure(ExitStatus::bad_data, located(printable_text(sheet.path), row.line, column + 1,
                                                "empty value of " + printable_value(term.name)));
  }
  return value;
}

// The term the contrast compares: the one it names, else the formula's last.
std::size_t condition_term(const std::vector<std::string>& named, const ModelRequest& request) {
  const std::vector<std::string>& contrast = request.contrast;
  // `named` must not be empty, or the subtraction would wrap around.
  if (contrast.empty()) return named.size() - 1;
  if (contrast.size() != 3) {
    throw Failure(ExitStatus::usage,
                  "--contrast takes a column and two of its levels, numerator first, e.g. "
                  "--contrast condition,treated,control");
  }
  // Column names are matched with case ignored, as in sheet_term, whereas contrast_labels compares
  // levels exactly.
  const std::string wanted = lower_case(contrast[0]);
  for (std::size_t t = 0; t < named.size(); ++t) {
    if (lower_case(named[t]) == wanted) return t;
  }
  throw Failure(ExitStatus::usage,
                request.formula.empty()
                    ? "--contrast without --design compares the sample sheet's group column: "
                      "name 'group', or give --design"
                    : "--contrast names " + printable_value(contrast[0]) +
                          ", which is no term of --design " + printable_value(request.formula));
}

// The labels of group 1 and group 2: the contrast's denominator and numerator, or the column's
// first two levels.
void contrast_labels(const std::vector<std::string>& levels,
                     const std::vector<std::string>& contrast, const SheetTerm& compared,
                     const std::string& sheet_name, std::string (&labels)[2]) {
  // Without a contrast, the level that appears first in the sheet is the denominator and the
  // second the numerator; further levels play no part in the labels.
  if (contrast.empty()) {
    if (levels.size() < 2) {
      throw Failure(ExitStatus::bad_data,
                    located(sheet_name, 0, 0,
                            "the column " + printable_value(compared.name) + " has one level (" +
                                printable_value(levels[0]) + "); a contrast needs two"));
    }
    labels[0] = levels[0];
    labels[1] = levels[1];
    return;
  }
  // Entry 0 is the column, which condition_term has already matched; entries 1 and 2 are the
  // levels.
  for (std::size_t i = 1; i < 3; ++i) {
    if (std::find(levels.begin(), levels.end(), contrast[i]) == levels.end()) {
      throw Failure(ExitStatus::usage, "--contrast: the column " + printable_value(compared.name) +
                                           " has no level " + printable_value(contrast[i]) +
                                           " (its levels are " + quoted_list(levels) + ")");
    }
  }
  if (contrast[1] == contrast[2]) {
    throw Failure(ExitStatus::usage,
                  "--contrast takes two different levels of " + printable_value(compared.name));
  }
  // The request puts the numerator first but the design keeps it second: condition,treated,control
  // gives the labels control and treated.
  labels[0] = contrast[2];
  labels[1] = contrast[1];
}

// Fails unless the coded terms can be fitted: at most the solver's columns, more samples than
// coefficients, and full rank.
void check_fit(const std::vector<CodedTerm>& coded, std::size_t n, std::size_t k,
               const std::string& formula, const std::string& sheet_name) {
  // k counts nuisance columns alone; the condition's two coefficients are added wherever the total
  // matters. The two cheap counts come before the search for confounding.
  if (k > kMaxNuisanceColumns) {
    throw Failure(ExitStatus::bad_data,
                  located(sheet_name, 0, 0,
                          "the design " + printable_value(formula) + " has " + std::to_string(k) +
                              " nuisance columns; at most " + std::to_string(kMaxNuisanceColumns) +
                              " fit beside the condition's two, as the per-unit solver holds up "
                              "to " +
                              std::to_string(kMaxNuisanceColumns + 2) + " coefficients"));
  }
  // With k = 3 there are 5 coefficients, so 5 samples are refused and 6 are the fewest accepted.
  // Equality is not enough, as it would leave no sample to spare beyond the coefficients.
  if (n <= k + 2) {
    throw Failure(ExitStatus::bad_data,
                  located(sheet_name, 0, 0,
                          "the design " + printable_value(formula) + " has " +
                              std::to_string(k + 2) + " coefficients for " + std::to_string(n) +
                              " analysed samples; it needs more samples than coefficients"));
  }
  // The coded terms include the condition, so a covariate that merely repeats the two groups is
  // tested against it as well. The result holds indices into `coded`, which are turned into term
  // names for the message.
  const Confounding confounded = find_confounding(n, coded);
  if (!confounded.found) return;
  std::vector<std::string> with;
  for (std::size_t u : confounded.with) with.push_back(coded[u].term);
  throw Failure(
      ExitStatus::bad_data,
      located(sheet_name, 0, 0,
              "the design cannot separate " + printable_value(coded[confounded.term].term) +
                  " from " + quoted_list(with) +
                  ": over the analysed samples its values follow from theirs; drop "
                  "one of them or add samples that tell them apart"));
}

// The condition as the indicator of the numerator's samples (group 2's), without nuisance names.
CodedTerm condition_columns(const std::string& name, const Design& d) {
  // Over 3 samples of group 1, 2 of group 2 and 1 of another level the column is 0, 0, 0, 1, 1, 0.
  // The empty list of names marks the term as the condition: it takes part in check_fit, but is
  // neither counted in k nor copied by set_nuisance.
  const std::size_t n1 = d.columns[0].size();
  std::vector<double> numerator(n1 + d.columns[1].size() + d.other_columns.size(), 0.0);
  std::fill_n(numerator.begin() + static_cast<std::ptrdiff_t>(n1), d.columns[1].size(), 1.0);
  return {name, {}, {std::move(numerator)}, {}};
}

// The indicators of the condition's other levels, each over its samples (which follow group 2's),
// in the sheet's order of the levels: `column[level]`.
CodedTerm other_level_columns(const std::string& name, const Design& d) {
  // The other levels' samples begin here in analysis order. With 2 samples in each group and the
  // other levels b, b, c, the term "group" gives group[b] = 0000110 and group[c] = 0000001.
  const std::size_t first = d.columns[0].size() + d.columns[1].size();
  const std::size_t n = first + d.other_columns.size();
  CodedTerm term{name, {}, {}, {}};
  std::vector<std::string> seen;
  for (const std::string& level : d.other_levels) {
    if (std::find(seen.begin(), seen.end(), level) != seen.end()) continue;
    seen.push_back(level);
    std::vector<double> indicator(n, 0.0);
    for (std::size_t i = 0; i < d.other_levels.size(); ++i) {
      if (d.other_levels[i] == level) indicator[first + i] = 1.0;
    }
    // Having names makes these nuisance columns, unlike the condition's: each other level gets a
    // coefficient of its own, so its samples do not shift the two compared groups' means.
    term.names.push_back(name + "[" + level + "]");
    term.columns.push_back(std::move(indicator));
  }
  return term;
}

// The design's terms over its analysed sheet rows `rows` (analysis order), in formula order: the
// condition as the indicator of its numerator (with the intercept, the span of the two cell
// means), the others coded as nuisance terms, those left out said in `warnings`.
std::vector<CodedTerm> coded_terms(const SampleSheet& sheet, const std::vector<SheetTerm>& terms,
                                   std::size_t condition, const std::vector<std::size_t>& rows,
                                   const Design& d, std::vector<std::string>& warnings) {
  // Each nuisance term's values are handed to code_term twice, in analysis order and in the
  // sheet's order. For the rows 0, 2, 1 the sorted copy is 0, 1, 2.
  std::vector<std::size_t> sheet_order = rows;
  std::sort(sheet_order.begin(), sheet_order.end());
  std::vector<CodedTerm> coded;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    if (t == condition) {
      coded.push_back(condition_columns(terms[t].name, d));
      if (!d.other_levels.empty()) coded.push_back(other_level_columns(terms[t].name, d));
      continue;
    }
    std::vector<std::string> values(rows.size());
    std::vector<std::string> in_sheet_order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // An empty covariate is refused here, but only on analysed rows; a row left out of the fit
      // may have one.
      values[i] = term_value(sheet, terms[t], rows[i]);
      in_sheet_order[i] = term_value(sheet, terms[t], sheet_order[i]);
    }
    CodedTerm term = code_term(terms[t].name, values, in_sheet_order);
    // left_out holds the reason and is worded to follow the term's name in the warning. A term
    // with a reason is not added to `coded`, so it takes up no coefficient and no rank check.
    if (term.left_out.empty()) {
      coded.push_back(std::move(term));
    } else {
      warnings.push_back("the design's term " + printable_value(terms[t].name) + " " +
                         term.left_out + ": it is left out");
    }
  }
  return coded;
}

// The nuisance columns of the coded terms (the condition's aside), row-major by sample.
void set_nuisance(Design& d, const std::vector<CodedTerm>& coded, std::size_t n) {
  // All names are gathered before any value is written, because their number is the row stride of
  // the matrix.
  for (const CodedTerm& term : coded) {
    d.nuisance_names.insert(d.nuisance_names.end(), term.names.begin(), term.names.end());
  }
  const std::size_t k = d.nuisance_names.size();
  d.nuisance.assign(n * k, 0.0);
  std::size_t first = 0;
  for (const CodedTerm& term : coded) {
    if (term.names.empty()) continue;  // the condition
    for (std::size_t j = 0; j < term.columns.size(); ++j) {
      // Sample i's row starts at i * k, and this term's columns start at `first`. With k = 3,
      // first = 1, j = 1 and i = 2 the value goes to index 8. A nuisance term needs as many
      // columns as names, each n values long.
      for (std::size_t i = 0; i < n; ++i) d.nuisance[i * k + first + j] = term.columns[j][i];
    }
    first += term.columns.size();
  }
}

}  // namespace

Design with_groups_swapped(const Design& d) {
  Design s = d;
  std::swap(s.group_labels[0], s.group_labels[1]);
  std::swap(s.columns[0], s.columns[1]);
  // Taken from the unswapped design `d`, as these bounds describe how the copied vectors are still
  // laid out.
  const std::size_t first = d.columns[0].size();
  const std::size_t compared = first + d.columns[1].size();
  const std::size_t k = d.nuisance_names.size();
  // Group 2's samples, then group 1's; the other levels' stay last.
  const auto rotate = [first, compared](auto& v, std::size_t width) {
    if (v.empty()) return;
    // A rotation keeps the order within each group. With 2 and 3 samples and one of another level,
    // a b c d e f becomes c d e a b f. For the row-major nuisance matrix the bounds are multiplied
    // by its k columns, so that whole rows move.
    std::rotate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(first * width),
                v.begin() + static_cast<std::ptrdiff_t>(compared * width));
  };
  rotate(s.scale_factors, 1);
  rotate(s.library_sizes, 1);
  rotate(s.nuisance, k);
  // Toggled rather than set, so swapping twice gives back the original design.
  s.reversed = !d.reversed;
  return s;
}

Design design_from_model(const CountMatrix& matrix, const SampleSheet& sheet,
                         const ModelRequest& request, const NormalisationChoice& normalisation,
                         std::vector<std::string>& warnings) {
  const std::string sheet_name = printable_text(sheet.path);
  const bool formula_given = !request.formula.empty();
  // Without a formula the model is the group column alone, and a failed lookup is then reported
  // under --contrast.
  const std::vector<std::string> named =
      formula_given ? formula_terms(request.formula) : std::vector<std::string>{"group"};
  std::vector<SheetTerm> terms;
  terms.reserve(named.size());
  for (const std::string& name : named) {
    terms.push_back(sheet_term(sheet, name, formula_given ? "--design" : "--contrast"));
  }
  const std::size_t condition = condition_term(named, request);
  const SheetTerm& compared = terms[condition];
  std::vector<std::string> row_levels;
  std::vector<std::string> levels;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    // The compared column must be filled on every row of the sheet, even on rows whose level is
    // later left out.
    row_levels.push_back(term_value(sheet, compared, r));
    if (std::find(levels.begin(), levels.end(), row_levels.back()) == levels.end()) {
      levels.push_back(row_levels.back());
    }
  }
  std::string labels[2];
  contrast_labels(levels, request.contrast, compared, sheet_name, labels);
  // A reversed contrast is made as the sheet's order makes it, then swapped: its scale factors
  // and covariates are computed over the samples in one order whichever way the contrast goes,
  // so that the fast engine's fit of either order is the same fit.
  const bool reversed = std::find(levels.begin(), levels.end(), labels[1]) <
                        std::find(levels.begin(), levels.end(), labels[0]);
  const std::string in_order[2] = {reversed ? labels[1] : labels[0],
                                   reversed ? labels[0] : labels[1]};
  std::vector<std::size_t> rows;
  // Passing formula_given as fit_others keeps the samples at other levels in the fit when there is
  // a formula and drops them otherwise. `rows` receives the analysed sheet rows in analysis order.
  Design d =
      design_of_levels(matrix, sheet, row_levels, in_order, normalisation, &rows, formula_given);
  d.formula = request.formula;
  d.contrast_column = formula_given ? compared.name : "group";
  // Two levels leave nothing out, and with a formula the others are fitted, so only this case
  // drops samples and has to say so.
  if (levels.size() > 2 && !formula_given) {
    std::vector<std::string> others;
    for (const std::string& level : levels) {
      if (level != labels[0] && level != labels[1]) others.push_back(level);
    }
    warnings.push_back("the contrast compares " + printable_value(labels[1]) + " with " +
                       printable_value(labels[0]) + " of " + printable_value(compared.name) +
                       "; the " + std::to_string(sheet.rows.size() - rows.size()) +
                       " sample(s) at its other levels (" + quoted_list(others) +
                       ") are left out of the fit; --design '~ group' fits every sample");
  }
  const std::vector<CodedTerm> coded = coded_terms(sheet, terms, condition, rows, d, warnings);
  std::size_t k = 0;
  // Names are counted rather than columns, so the condition, which has a column but no name, adds
  // nothing.
  for (const CodedTerm& term : coded) k += term.names.size();
  check_fit(coded, rows.size(), k, request.formula, sheet_name);
  set_nuisance(d, coded, rows.size());
  // The swap comes last, so that the scale factors, library sizes and nuisance rows, all filled by
  // now, move together.
  return reversed ? with_groups_swapped(d) : d;
}

std::vector<std::vector<std::string>> every_contrast(const SampleSheet& sheet,
                                                     const std::string& formula) {
  const std::vector<std::string> named = formula_terms(formula);
  // The formula's last term, which is also the one condition_term picks when no contrast is given.
  const SheetTerm compared = sheet_term(sheet, named.back(), "--design");
  std::vector<std::string> levels;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const std::string& level = term_value(sheet, compared, r);
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
  }
  if (levels.size() < 2) {
    throw Failure(
        ExitStatus::bad_data,
        located(printable_text(sheet.path), 0, 0,
                "--contrasts all: the column " + printable_value(compared.name) +
                    " has one level (" + printable_value(levels[0]) + "); a contrast needs two"));
  }
  // Every pair of levels once, the later one as numerator: A, B, C give B over A, C over A and C
  // over B, so n levels give n(n-1)/2 contrasts. Each entry has the form column, numerator,
  // denominator that ModelRequest's contrast takes, and none of them is reversed in
  // design_from_model.
  std::vector<std::vector<std::string>> out;
  for (std::size_t a = 0; a < levels.size(); ++a) {
    for (std::size_t b = a + 1; b < levels.size(); ++b) {
      out.push_back({compared.name, levels[b], levels[a]});
    }
  }
  return out;
}

}  // namespace discotune::cli
