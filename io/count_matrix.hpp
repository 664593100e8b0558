// The count matrix: units x samples, read from TSV or CSV with a header row (the unit id
// column, then one column per sample). featureCounts output (its comment line and the
// annotation columns Chr, Start, End, Strand, Length) and HTSeq-count's "__" summary rows are
// recognised: the annotation columns are skipped and the summary rows set aside. A table is
// featureCounts output when it starts with featureCounts' comment line or its header has those
// five columns in that order after the id; in any other table they are samples. Any other id,
// one starting with '#' too, is a unit.
//
// A matrix may also be built from one HTSeq-count output per sample (read_count_files):
// headerless `gene<TAB>count` lines, the same genes in the same order in every file, its "__"
// counters set aside as above.
//
// Estimated counts (salmon or kallisto through tximport) are not whole numbers. Under
// CountRounding::round a count may be written as a decimal number (12.37, 1e+05, 3.0) and is
// rounded to the nearest integer, a value halfway between two taken to the even one (as R's
// round() does, which DESeq2's tximport route uses); the matrix counts the values that were
// not whole. Under CountRounding::refuse a count must be written as digits only.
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
  std::vector<std::string> files;         // the per-sample files it was read from, else empty
  std::int64_t rounded = 0;               // counts that were not whole numbers, rounded

  std::size_t n_units() const { return unit_ids.size(); }
  std::int32_t at(std::size_t unit, std::size_t sample) const {
    return counts[sample * unit_ids.size() + unit];
  }
};

enum class CountRounding { refuse, round };

// Every count must be a non-negative integer that fits 32 bits (after rounding, when `rounding`
// allows it); ids and sample names must be unique; every row must have as many fields as the
// header.
CountMatrix read_count_matrix(const std::string& path,
                              CountRounding rounding = CountRounding::refuse);
// The same from the file's bytes in memory (plain or gzip-compressed); `name` stands for the file
// in messages and in the matrix.
CountMatrix parse_count_matrix(std::string_view text, const std::string& name,
                               CountRounding rounding = CountRounding::refuse);

// One sample's HTSeq-count output.
struct CountFile {
  std::string sample;
  std::string path;
};
// The matrix of HTSeq-count files, one column per file in the order given (format
// "htseq-count"). Every file must list the genes of the first in its order: a mismatch is bad
// data naming the file, its line and the gene the first file has there. `name` stands for the
// matrix in messages (the sample sheet that lists the files).
CountMatrix read_count_files(const std::vector<CountFile>& files, const std::string& name,
                             CountRounding rounding);
// A matrix given in memory (`counts` column-major, as CountMatrix holds them) under the same
// rules: every count non-negative, ids and sample names non-empty, UTF-8 and unique. `name`
// stands for the matrix in messages; the format is "arrays".
CountMatrix count_matrix_from_columns(const std::string& name, std::vector<std::string> unit_ids,
                                      std::vector<std::string> samples,
                                      std::vector<std::int32_t> counts);

}  // namespace discotune::cli
