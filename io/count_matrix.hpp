// The count matrix: units x samples, read from TSV or CSV with a header row (the unit id
// column, then one column per sample). featureCounts output (its comment line and the
// annotation columns Chr, Start, End, Strand, Length) and HTSeq-count's "__" summary rows are
// recognised: the annotation columns are skipped and the summary rows set aside. A table is
// featureCounts output when it starts with featureCounts' comment line or its header has those
// five columns in that order after the id; in any other table they are samples. Any other id,
// one starting with '#' too, is a unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace discotune::cli {

struct CountMatrix {
  std::string path;
  std::string format;  // "tsv", "csv" or "featureCounts"
  std::vector<std::string> unit_ids;
  std::vector<std::string> samples;
  std::vector<std::int32_t> counts;       // column-major: sample c, unit j at c * n_units + j
  std::vector<std::string> summary_rows;  // HTSeq-style rows set aside, by id

  std::size_t n_units() const { return unit_ids.size(); }
  std::int32_t at(std::size_t unit, std::size_t sample) const {
    return counts[sample * unit_ids.size() + unit];
  }
};

// Every count must be a non-negative integer that fits 32 bits; ids and sample names must be
// unique; every row must have as many fields as the header.
CountMatrix read_count_matrix(const std::string& path);
// The same from the file's bytes in memory (plain or gzip-compressed); `name` stands for the file
// in messages and in the matrix.
CountMatrix parse_count_matrix(std::string_view text, const std::string& name);
// A matrix given in memory (`counts` column-major, as CountMatrix holds them) under the same
// rules: every count non-negative, ids and sample names non-empty, UTF-8 and unique. `name`
// stands for the matrix in messages; the format is "arrays".
CountMatrix count_matrix_from_columns(const std::string& name, std::vector<std::string> unit_ids,
                                      std::vector<std::string> samples,
                                      std::vector<std::int32_t> counts);

}  // namespace discotune::cli
