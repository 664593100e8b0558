// The samples as the report shows them: each one's library size and scale factor, the
// normalised counts of chosen units, an MDS of the log-normalised counts and the samples'
// correlations. Computed from the count matrix in memory (analyze --report) or read back from
// the run's count table (discotune report); the analysis's numbers are untouched.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "io/count_matrix.hpp"

namespace discotune::cli::sample_qc {

struct Sample {
  std::string name;
  std::size_t column = 0;  // in the matrix
  int group = 0;           // 0 or 1
  std::int64_t library_size = 0;
  double scale_factor = 0.0;
};

struct SampleQc {
  std::vector<Sample> samples;  // the analysis's order: group 1, then group 2
  // The first two MDS coordinates of each sample, and the share of the variance each axis holds.
  std::array<std::vector<double>, 2> mds;
  std::array<double, 2> explained{0.0, 0.0};
  std::size_t mds_units = 0;        // the units the MDS used (the most variable ones)
  std::vector<double> correlation;  // samples x samples, row-major: Pearson, log-normalised
  std::size_t correlation_units = 0;
};

// `samples` by group (names as in the matrix), `scale_factors` in the same order, `units` the
// matrix rows to use (the fitted units). A sample the matrix lacks is a bad-data Failure.
SampleQc sample_qc(const CountMatrix& matrix, const std::vector<std::string> (&samples)[2],
                   const std::vector<double>& scale_factors, const std::vector<std::size_t>& units);

// The matrix rows of the ids, in their order; an id the matrix lacks is left out.
std::vector<std::size_t> rows_of(const CountMatrix& matrix, const std::vector<std::string>& ids);

// The normalised counts (count x g / s, g the geometric mean of the scale factors) of a matrix
// row in the samples' order.
std::vector<double> normalised_counts(const CountMatrix& matrix, const SampleQc& qc,
                                      std::size_t unit);

// The largest eigenvalues and their eigenvectors of a symmetric n x n matrix (row-major), by
// cyclic Jacobi rotations: `count` pairs, largest first, each vector's largest component
// positive.
struct Eigen {
  std::vector<double> values;
  std::vector<std::vector<double>> vectors;
};
Eigen symmetric_eigen(std::vector<double> a, std::size_t n, std::size_t count);

}  // namespace discotune::cli::sample_qc
