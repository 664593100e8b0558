// The samples' relative sizes from their counts, by one of three methods:
//  - median ratio (Anders & Huber 2010, Genome Biology 11:R106): per sample, the median over the
//    units of count / the unit's geometric mean over the samples, on the log scale (for an even
//    number of units, the geometric mean of the middle two ratios), over the units positive in
//    every sample;
//  - the trimmed mean of M values (Robinson & Oshlack 2010, Genome Biology 11:R25): each
//    sample's M values (log2 ratios of its proportions to those of a reference sample) trimmed
//    by 30 % of M and 5 % of A (the mean log2 proportion) at each end, the rest averaged with
//    the inverse of their asymptotic variances as weights; the reference is the sample whose
//    75th percentile of proportions is closest to their mean over the samples. The factors are
//    made to have geometric mean 1 and the size is the library size times the factor;
//  - the library size (the column sum).
// Both ratio methods see only the units: a gene that goes up in one group takes a share of its
// samples' libraries, which the library size charges to every other unit and these do not.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/count_matrix.hpp"

namespace discotune::cli {

enum class Normalisation { median_ratio, tmm, library_size };

// Per sample of `columns` (matrix columns, in that order), its size on a scale of the method's
// own: only the ratios between samples mean anything. `library_sizes` are the columns' sums, in
// the same order, all positive. Fails with a bad-data Failure saying why when the table gives
// the method nothing to work with: for the median ratio no unit positive in every sample; for
// the trimmed mean a sample that shares no unit positive in both with the reference, or whose
// weighted mean is not finite.
std::vector<double> sample_sizes(const CountMatrix& matrix, std::span<const std::size_t> columns,
                                 std::span<const std::int64_t> library_sizes, Normalisation method);

}  // namespace discotune::cli
