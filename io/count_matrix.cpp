#include "io/count_matrix.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli {
namespace {

bool is_annotation(const std::string& name) {
  static const std::unordered_set<std::string> kNames = {"chr", "start", "end", "strand", "length"};
  return kNames.count(lower_case(name)) > 0;
}

// How many featureCounts annotation columns follow the id column: under featureCounts' comment
// line, every one of Chr, Start, End, Strand and Length there; without it, the five of its
// header in its order, or none. In any other table these are sample names.
std::size_t annotation_columns(const std::vector<std::string>& header, const DelimitedReader& in) {
  std::size_t n = 0;
  if (in.comment().rfind("# Program:featureCounts", 0) == 0) {
    while (1 + n < header.size() && is_annotation(header[1 + n])) ++n;
    return n;
  }
  static const char* const kHeader[] = {"chr", "start", "end", "strand", "length"};
  for (const char* name : kHeader) {
    if (1 + n >= header.size() || lower_case(header[1 + n]) != name) return 0;
    ++n;
  }
  return n;
}

std::string describe(const std::string& field) {
  if (field.empty()) return "an empty field";
  return printable_value(field);
}

// A count: digits only (an optional leading '+'), at most INT32_MAX.
std::int32_t parse_count(const std::string& field, const DelimitedReader& in, long column) {
  std::size_t i = 0;
  if (!field.empty() && field[0] == '+') i = 1;
  if (i == field.size()) {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), column,
                          "a count must be a non-negative integer, found " + describe(field)));
  }
  if (field[0] == '-') {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), column, "negative count " + describe(field)));
  }
  std::int64_t value = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), column,
                            "a count must be a non-negative integer, found " + describe(field)));
    }
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), column,
                            "count " + describe(field) + " does not fit 32 bits (at most " +
                                std::to_string(std::numeric_limits<std::int32_t>::max()) + ")"));
    }
  }
  return static_cast<std::int32_t>(value);
}

CountMatrix read_matrix(DelimitedReader& in, const std::string& path) {
  CountMatrix m;
  m.path = path;
  std::vector<std::string> header = in.header();
  // featureCounts' annotation columns directly after the id column are skipped.
  const std::size_t first_sample = 1 + annotation_columns(header, in);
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
  std::vector<std::vector<std::int32_t>> columns(n_samples);
  std::unordered_map<std::string, long> ids;
  std::vector<std::string> fields;
  while (in.next(fields)) {
    require_width(in, fields.size(), header.size());
    const std::string& id = fields[0];
    if (id.empty()) {
      throw Failure(ExitStatus::bad_data, located(in.path(), in.line(), 1, "empty unit id"));
    }
    if (id.rfind("__", 0) == 0) {  // HTSeq-count's summary rows (__no_feature, ...)
      m.summary_rows.push_back(id);
      continue;
    }
    const auto [it, fresh] = ids.emplace(id, in.line());
    if (!fresh) {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), 1,
                            "duplicate unit id " + printable_value(id) + " (first on line " +
                                std::to_string(it->second) + ")"));
    }
    for (std::size_t c = 0; c < n_samples; ++c) {
      columns[c].push_back(
          parse_count(fields[first_sample + c], in, static_cast<long>(first_sample + c + 1)));
    }
    m.unit_ids.push_back(id);
  }
  if (m.unit_ids.empty()) {
    throw Failure(ExitStatus::bad_data, located(in.path(), 0, 0, "no unit rows after the header"));
  }
  m.counts.reserve(n_samples * m.unit_ids.size());
  for (const auto& column : columns) m.counts.insert(m.counts.end(), column.begin(), column.end());
  return m;
}

}  // namespace

CountMatrix read_count_matrix(const std::string& path) {
  DelimitedReader in(path);
  return read_matrix(in, path);
}

CountMatrix parse_count_matrix(std::string_view text, const std::string& name) {
  DelimitedReader in(text, name);
  return read_matrix(in, name);
}

namespace {

// Each name non-empty, UTF-8 and given once; `what` says what they name.
void check_names(const std::string& matrix, const std::vector<std::string>& names,
                 const char* what) {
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
  if (unit_ids.empty()) throw Failure(ExitStatus::bad_data, name + ": no units");
  if (samples.empty()) throw Failure(ExitStatus::bad_data, name + ": no samples");
  const std::size_t n = unit_ids.size();
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] < 0) {
      throw Failure(ExitStatus::bad_data, name + ": negative count " + std::to_string(counts[k]) +
                                              " of unit " + printable_value(unit_ids[k % n]) +
                                              " in sample " + printable_value(samples[k / n]));
    }
  }
  CountMatrix m;
  m.path = name;
  m.format = "arrays";
  m.unit_ids = std::move(unit_ids);
  m.samples = std::move(samples);
  m.counts = std::move(counts);
  return m;
}

}  // namespace discotune::cli
