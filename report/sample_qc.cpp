/*
 * Turns a count matrix and the analysed samples into the numbers behind the report's sample plots.
 * sample_qc drives it: samples are looked up and their library sizes summed, then the chosen
 * units' counts are scaled and logged into one unit-by-sample array that feeds both the MDS and
 * the correlations. Both use cross_products, centred by unit for the first and by sample for the
 * second, and the MDS takes its axes from the Jacobi eigen solver. The samples must be in place
 * first, because normalisation reads their columns and scale factors.
 */
#include "report/sample_qc.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli::sample_qc {
namespace {

// The MDS uses this many of the most variable units, as is customary: the rest mostly add noise.
constexpr std::size_t kMdsUnits = 500;

// Averaged in logs, so a long product of factors cannot overflow. Factors that are not positive
// are skipped, and with none left the mean is 1. Factors 0.5, 2 and 0 give exp((ln 0.5 + ln 2) /
// 2) = 1.
double geometric_mean(const std::vector<Sample>& samples) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const Sample& s : samples) {
    if (s.scale_factor > 0.0) {
      sum += std::log(s.scale_factor);
      ++n;
    }
  }
  return n == 0 ? 1.0 : std::exp(sum / static_cast<double>(n));
}

// log2(normalised count + 1) of every unit, by unit then sample.
std::vector<double> log_normalised(const CountMatrix& matrix, const SampleQc& qc,
                                   const std::vector<std::size_t>& units) {
  const std::size_t n = qc.samples.size();
  std::vector<double> out(units.size() * n);
  for (std::size_t k = 0; k < units.size(); ++k) {
    const std::vector<double> row = normalised_counts(matrix, qc, units[k]);
    // Here k is the position in `units`, not the matrix row. Adding 1 keeps a zero count finite: 0
    // becomes 0 and 3 becomes 2.
    for (std::size_t i = 0; i < n; ++i) out[k * n + i] = std::log2(row[i] + 1.0);
  }
  return out;
}

}  // namespace

std::vector<std::size_t> rows_of(const CountMatrix& matrix, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(matrix.n_units());
  // emplace keeps the first entry, so a repeated unit id resolves to its first row.
  for (std::size_t j = 0; j < matrix.n_units(); ++j) at.emplace(matrix.unit_ids[j], j);
  std::vector<std::size_t> rows;
  rows.reserve(ids.size());
  for (const std::string& id : ids) {
    const auto it = at.find(id);
    if (it != at.end()) rows.push_back(it->second);
  }
  return rows;
}

std::vector<double> normalised_counts(const CountMatrix& matrix, const SampleQc& qc,
                                      std::size_t unit) {
  const double g = geometric_mean(qc.samples);
  std::vector<double> out;
  out.reserve(qc.samples.size());
  for (const Sample& s : qc.samples) {
    const double count = static_cast<double>(matrix.at(unit, s.column));
    // A sample without a positive factor keeps its raw count. With factors 0.5 and 2, g is 1 and a
    // count of 10 becomes 20 in the first sample and 5 in the second.
    out.push_back(s.scale_factor > 0.0 ? count * g / s.scale_factor : count);
  }
  return out;
}

namespace {

// The analysed samples, found in the matrix, with their library sizes.
std::vector<Sample> find_samples(const CountMatrix& matrix,
                                 const std::vector<std::string> (&samples)[2],
                                 const std::vector<double>& scale_factors) {
  std::unordered_map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < matrix.samples.size(); ++c) column.emplace(matrix.samples[c], c);
  std::vector<Sample> out;
  for (int g = 0; g < 2; ++g) {
    for (const std::string& name : samples[g]) {
      const auto it = column.find(name);
      if (it == column.end()) {
        throw Failure(ExitStatus::bad_data, located(matrix.path, 0, 0,
                                                    "has no sample " + printable_value(name) +
                                                        ", which the run analysed"));
      }
      Sample s;
      s.name = name;
      s.column = it->second;
      s.group = g;
      // out.size() is the sample's index across both groups: after three samples in group 0, the
      // first of group 1 takes scale_factors[3]. A list that is too short yields 0, which
      // normalisation reads as no scaling.
      s.scale_factor = out.size() < scale_factors.size() ? scale_factors[out.size()] : 0.0;
      // The library size sums every unit of the matrix, not just the units chosen for the plots.
      for (std::size_t j = 0; j < matrix.n_units(); ++j) s.library_size += matrix.at(j, s.column);
      out.push_back(std::move(s));
    }
  }
  return out;
}

// The cross products of the rows' values (unit by sample, n samples) after subtracting `mean`
// from each: an n x n matrix.
std::vector<double> cross_products(const std::vector<double>& values, std::size_t n,
                                   const std::vector<std::size_t>& rows,
                                   const std::function<double(std::size_t, std::size_t)>& mean) {
  std::vector<double> cross(n * n, 0.0);
  std::vector<double> d(n);
  for (const std::size_t k : rows) {
    for (std::size_t i = 0; i < n; ++i) d[i] = values[k * n + i] - mean(k, i);
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) cross[a * n + b] += d[a] * d[b];
    }
  }
  return cross;
}

// Classical MDS on the Euclidean distances of the most variable rows: the eigen decomposition
// of the Gram matrix of the rows centred over the samples.
void add_mds(SampleQc& qc, const std::vector<double>& values, std::size_t units) {
  // Centring each unit over the samples makes the Gram matrix equal to the doubly centred matrix
  // of squared distances that classical MDS decomposes, so no distances are computed.
  const std::size_t n = qc.samples.size();
  std::vector<double> row_mean(units, 0.0);
  std::vector<std::pair<double, std::size_t>> variance;
  variance.reserve(units);
  for (std::size_t k = 0; k < units; ++k) {
    for (std::size_t i = 0; i < n; ++i) row_mean[k] += values[k * n + i];
    row_mean[k] /= static_cast<double>(n);
    double ss = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      ss += (values[k * n + i] - row_mean[k]) * (values[k * n + i] - row_mean[k]);
    variance.emplace_back(-ss, k);  // the largest first; ties by position
  }
  if (variance.empty()) return;
  const std::size_t top = std::min(kMdsUnits, variance.size());
  std::partial_sort(variance.begin(), variance.begin() + static_cast<std::ptrdiff_t>(top),
                    variance.end());
  std::vector<std::size_t> rows;
  rows.reserve(top);
  for (std::size_t t = 0; t < top; ++t) rows.push_back(variance[t].second);
  const std::vector<double> gram =
      cross_products(values, n, rows, [&](std::size_t k, std::size_t) { return row_mean[k]; });
  // The trace equals the sum of all eigenvalues, so the explained shares are relative to the whole
  // variance although just two axes are extracted.
  double trace = 0.0;
  for (std::size_t a = 0; a < n; ++a) trace += gram[a * n + a];
  const Eigen eigen = symmetric_eigen(gram, n, 2);
  for (std::size_t axis = 0; axis < 2 && axis < eigen.values.size(); ++axis) {
    // Rounding can push an eigenvalue that should be 0 slightly below it; the clamp keeps the
    // square root real.
    const double value = std::max(eigen.values[axis], 0.0);
    qc.explained[axis] = trace > 0.0 ? value / trace : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Scaling by the root of the eigenvalue restores distances. Two samples with values 1 and 3
      // in one unit give eigenvalues 2 and 0, so they lie at 1 and -1 on the first axis, 2 apart
      // as before.
      qc.mds[axis].push_back(eigen.vectors[axis][i] * std::sqrt(value));
    }
  }
  qc.mds_units = top;
}

// Pearson correlations of the samples over every row: each sample centred over the rows.
void add_correlations(SampleQc& qc, const std::vector<double>& values, std::size_t units) {
  const std::size_t n = qc.samples.size();
  std::vector<double> sample_mean(n, 0.0);
  for (std::size_t k = 0; k < units; ++k) {
    for (std::size_t i = 0; i < n; ++i) sample_mean[i] += values[k * n + i];
  }
  // `units` must not be 0 here; sample_qc returns before this call when there are none.
  for (double& m : sample_mean) m /= static_cast<double>(units);
  std::vector<std::size_t> rows(units);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  const std::vector<double> cross =
      cross_products(values, n, rows, [&](std::size_t, std::size_t i) { return sample_mean[i]; });
  qc.correlation.assign(n * n, 0.0);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      // The number of rows cancels out of the ratio, so the sums need no division. A sample with
      // the same value in every row has no variance and gets NaN.
      const double norm = std::sqrt(cross[a * n + a] * cross[b * n + b]);
      qc.correlation[a * n + b] = norm > 0.0 ? cross[a * n + b] / norm : std::nan("");
    }
  }
  qc.correlation_units = units;
}

// The rotation of rows and columns p and q of `a` (and columns of `v`) that zeroes a[p][q]
// (Golub and Van Loan's symmetric Schur step).
void rotate(std::vector<double>& a, std::vector<double>& v, std::size_t n, std::size_t p,
            std::size_t q) {
  // t is the smaller root of t² + 2·theta·t - 1 = 0, so the angle stays within 45 degrees. With
  // both diagonal entries 2 and apq 1, theta is 0, t is 1, and the diagonal becomes 1 and 3.
  const double apq = a[p * n + q];
  if (apq == 0.0) return;
  const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
  const double t =
      (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
  const double c = 1.0 / std::sqrt(t * t + 1.0);
  const double s = t * c;
  const auto turn = [c, s](double& x, double& y) {
    const double x0 = x, y0 = y;
    x = c * x0 - s * y0;
    y = s * x0 + c * y0;
  };
  // Columns are turned first, then rows, since both sides are needed to keep the matrix symmetric.
  // The same turn on v's columns keeps column k paired with the diagonal entry a[k][k].
  for (std::size_t k = 0; k < n; ++k) turn(a[k * n + p], a[k * n + q]);
  for (std::size_t k = 0; k < n; ++k) turn(a[p * n + k], a[q * n + k]);
  for (std::size_t k = 0; k < n; ++k) turn(v[k * n + p], v[k * n + q]);
}

// Whether the off-diagonal part of `a` is negligible beside the whole.
bool diagonal_enough(const std::vector<double>& a, std::size_t n) {
  double off = 0.0, total = 0.0;
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t q = 0; q < n; ++q) {
      total += a[p * n + q] * a[p * n + q];
      if (p != q) off += a[p * n + q] * a[p * n + q];
    }
  }
  // Squares are compared, so 1e-30 means about 1e-15 in size. The negated test also ends the
  // sweeps for an all-zero matrix or one holding NaN.
  return !(off > 1e-30 * total);
}

}  // namespace

SampleQc sample_qc(const CountMatrix& matrix, const std::vector<std::string> (&samples)[2],
                   const std::vector<double>& scale_factors,
                   const std::vector<std::size_t>& units) {
  SampleQc qc;
  qc.samples = find_samples(matrix, samples, scale_factors);
  // The samples and their library sizes are still returned; the MDS and correlation fields stay
  // empty.
  if (qc.samples.size() < 2 || units.empty()) return qc;
  const std::vector<double> values = log_normalised(matrix, qc, units);
  add_mds(qc, values, units.size());
  add_correlations(qc, values, units.size());
  return qc;
}

Eigen symmetric_eigen(std::vector<double> a, std::size_t n, std::size_t count) {
  std::vector<double> v(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;
  // A rotation can refill an entry that an earlier one zeroed, so whole sweeps repeat until the
  // rest is negligible, with a cap of 100.
  for (int sweep = 0; sweep < 100 && !diagonal_enough(a, n); ++sweep) {
    for (std::size_t p = 0; p + 1 < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) rotate(a, v, n, p, q);
    }
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return a[x * n + x] > a[y * n + y]; });
  Eigen out;
  for (std::size_t r = 0; r < std::min(count, n); ++r) {
    const std::size_t k = order[r];
    out.values.push_back(a[k * n + k]);
    std::vector<double> vector(n);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      vector[i] = v[i * n + k];
      if (std::fabs(vector[i]) > std::fabs(vector[largest])) largest = i;
    }
    // An eigenvector's sign is arbitrary, so it is fixed here to keep plots from flipping: (-0.8,
    // 0.6) becomes (0.8, -0.6).
    if (vector[largest] < 0.0) {
      for (double& x : vector) x = -x;
    }
    out.vectors.push_back(std::move(vector));
  }
  return out;
}

}  // namespace discotune::cli::sample_qc
