#include "report/sample_qc.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli::sample_qc {
namespace {

// The MDS uses this many of the most variable units, as is customary: the rest mostly add noise.
constexpr std::size_t kMdsUnits = 500;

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
    for (std::size_t i = 0; i < n; ++i) out[k * n + i] = std::log2(row[i] + 1.0);
  }
  return out;
}

}  // namespace

std::vector<std::size_t> rows_of(const CountMatrix& matrix, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(matrix.n_units());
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
    out.push_back(s.scale_factor > 0.0 ? count * g / s.scale_factor : count);
  }
  return out;
}

SampleQc sample_qc(const CountMatrix& matrix, const std::vector<std::string> (&samples)[2],
                   const std::vector<double>& scale_factors, const std::vector<std::size_t>& units) {
  SampleQc qc;
  std::unordered_map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < matrix.samples.size(); ++c) column.emplace(matrix.samples[c], c);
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
      const std::size_t i = qc.samples.size();
      s.scale_factor = i < scale_factors.size() ? scale_factors[i] : 0.0;
      for (std::size_t j = 0; j < matrix.n_units(); ++j) s.library_size += matrix.at(j, s.column);
      qc.samples.push_back(std::move(s));
    }
  }
  const std::size_t n = qc.samples.size();
  if (n < 2 || units.empty()) return qc;
  const std::vector<double> values = log_normalised(matrix, qc, units);
  // Each unit centred over the samples; its variance ranks it for the MDS.
  std::vector<double> centred(values.size());
  std::vector<std::pair<double, std::size_t>> variance;
  variance.reserve(units.size());
  for (std::size_t k = 0; k < units.size(); ++k) {
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) mean += values[k * n + i];
    mean /= static_cast<double>(n);
    double ss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      centred[k * n + i] = values[k * n + i] - mean;
      ss += centred[k * n + i] * centred[k * n + i];
    }
    variance.emplace_back(-ss, k);  // the largest first; ties by position
  }
  const std::size_t top = std::min(kMdsUnits, units.size());
  std::partial_sort(variance.begin(), variance.begin() + static_cast<std::ptrdiff_t>(top),
                    variance.end());
  // Classical MDS on Euclidean distances is the eigen decomposition of the centred Gram matrix.
  std::vector<double> gram(n * n, 0.0);
  for (std::size_t t = 0; t < top; ++t) {
    const double* row = &centred[variance[t].second * n];
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) gram[a * n + b] += row[a] * row[b];
    }
  }
  double trace = 0.0;
  for (std::size_t a = 0; a < n; ++a) trace += gram[a * n + a];
  const Eigen eigen = symmetric_eigen(gram, n, 2);
  for (int axis = 0; axis < 2 && static_cast<std::size_t>(axis) < eigen.values.size(); ++axis) {
    const double value = std::max(eigen.values[static_cast<std::size_t>(axis)], 0.0);
    qc.explained[axis] = trace > 0.0 ? value / trace : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      qc.mds[axis].push_back(eigen.vectors[static_cast<std::size_t>(axis)][i] * std::sqrt(value));
    }
  }
  qc.mds_units = top;
  // Pearson correlations over every unit given: each sample centred over the units.
  std::vector<double> sample_mean(n, 0.0);
  for (std::size_t k = 0; k < units.size(); ++k) {
    for (std::size_t i = 0; i < n; ++i) sample_mean[i] += values[k * n + i];
  }
  for (double& m : sample_mean) m /= static_cast<double>(units.size());
  std::vector<double> cross(n * n, 0.0);
  for (std::size_t k = 0; k < units.size(); ++k) {
    for (std::size_t a = 0; a < n; ++a) {
      const double da = values[k * n + a] - sample_mean[a];
      for (std::size_t b = 0; b < n; ++b) {
        cross[a * n + b] += da * (values[k * n + b] - sample_mean[b]);
      }
    }
  }
  qc.correlation.assign(n * n, 0.0);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const double norm = std::sqrt(cross[a * n + a] * cross[b * n + b]);
      qc.correlation[a * n + b] = norm > 0.0 ? cross[a * n + b] / norm : std::nan("");
    }
  }
  qc.correlation_units = units.size();
  return qc;
}

Eigen symmetric_eigen(std::vector<double> a, std::size_t n, std::size_t count) {
  std::vector<double> v(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, total = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = 0; q < n; ++q) {
        total += a[p * n + q] * a[p * n + q];
        if (p != q) off += a[p * n + q] * a[p * n + q];
      }
    }
    if (!(off > 1e-30 * total)) break;
    for (std::size_t p = 0; p + 1 < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (apq == 0.0) continue;
        // The rotation that zeroes a[p][q] (Golub and Van Loan, the symmetric Schur step).
        const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                         (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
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
    if (vector[largest] < 0.0) {
      for (double& x : vector) x = -x;
    }
    out.vectors.push_back(std::move(vector));
  }
  return out;
}

}  // namespace discotune::cli::sample_qc
