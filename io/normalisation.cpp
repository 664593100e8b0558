// The samples' relative sizes (see normalisation.hpp).
#include "io/normalisation.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli {
namespace {

constexpr double kMTrim = 0.3;   // share of the M values trimmed at each end
constexpr double kATrim = 0.05;  // share of the A values trimmed at each end
constexpr double kUpperQuartile = 0.75;

// Bad data rather than a usage error, since it is the counts that give the method nothing to work
// with. It does not return, so the code after each call can rely on the condition just tested.
[[noreturn]] void cannot(const std::string& method, const std::string& why) {
  throw Failure(ExitStatus::bad_data,
                "--normalisation " + method + ": " + why +
                    "; choose another --normalisation or give the scale factors in the sample "
                    "sheet's scale_factor column");
}

// The median of `values` (reordered), the mean of the middle two for an even count.
double median(std::vector<double>& values) {
  // `values` must not be empty. nth_element leaves nothing larger than the upper middle value
  // before it, so the lower middle is the largest of the first half and no full sort is needed: 4,
  // 1, 3, 2 gives upper 3, lower 2 and median 2.5.
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

std::vector<double> median_ratio_sizes(const CountMatrix& matrix,
                                       std::span<const std::size_t> columns) {
  const std::size_t n = columns.size();
  std::vector<std::vector<double>> log_ratios(n);
  std::vector<double> logs(n);
  for (std::size_t j = 0; j < matrix.n_units(); ++j) {
    double log_mean = 0.0;
    bool positive = true;
    // Stops at the first count that is not positive, leaving `logs` and `log_mean` half filled;
    // the unit is then skipped before either is used.
    for (std::size_t k = 0; k < n && positive; ++k) {
      const std::int32_t count = matrix.at(j, columns[k]);
      positive = count > 0;
      logs[k] = positive ? std::log(static_cast<double>(count)) : 0.0;
      log_mean += logs[k];
    }
    if (!positive) continue;
    log_mean /= static_cast<double>(n);
    // Each kept unit adds one ratio to every sample, so the lists stay equally long and testing
    // the first for emptiness below covers them all. Counts 2 and 8 have geometric mean 4, hence
    // ratios 0.5 and 2 once exponentiated.
    for (std::size_t k = 0; k < n; ++k) log_ratios[k].push_back(logs[k] - log_mean);
  }
  if (log_ratios[0].empty()) {
    cannot("median-ratio", "no unit is positive in every analysed sample");
  }
  std::vector<double> sizes(n);
  for (std::size_t k = 0; k < n; ++k) sizes[k] = std::exp(median(log_ratios[k]));
  return sizes;
}

// The ranks of `values` from 1, tied values sharing the mean of their ranks.
std::vector<double> average_ranks(const std::vector<double>& values) {
  // Indices are sorted rather than values, so that the ranks come back in the input's order and
  // line up with the caller's other arrays.
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() && values[order[last]] == values[order[first]]) ++last;
    // For 5, 7, 7, 9 the tied pair has first = 1 and last = 3, so both get (1 + 1 + 3) / 2 = 2.5
    // and the ranks are 1, 2.5, 2.5, 4.
    const double rank = static_cast<double>(first + 1 + last) / 2.0;  // mean of first+1 .. last
    for (std::size_t i = first; i < last; ++i) ranks[order[i]] = rank;
    first = last;
  }
  return ranks;
}

// The 75th percentile of a sample's proportions over `units`, interpolated between order
// statistics at (n - 1) p.
double upper_quartile(const CountMatrix& matrix, std::size_t column, std::int64_t library_size,
                      const std::vector<std::size_t>& units) {
  std::vector<double> shares;
  shares.reserve(units.size());
  for (std::size_t j : units) {
    shares.push_back(static_cast<double>(matrix.at(j, column)) / static_cast<double>(library_size));
  }
  std::sort(shares.begin(), shares.end());
  // `units` must not be empty, or the unsigned size - 1 would wrap. With four shares h is 2.25, so
  // the result lies a quarter of the way from the third share to the fourth.
  const double h = static_cast<double>(shares.size() - 1) * kUpperQuartile;
  const auto low = static_cast<std::size_t>(std::floor(h));
  // With a single unit there is no next share, and the one there is stands in for it.
  const double above = low + 1 < shares.size() ? shares[low + 1] : shares[low];
  return shares[low] + (h - static_cast<double>(low)) * (above - shares[low]);
}

// The trimmed, weighted mean of the sample's M values against the reference, on the log2 scale.
double tmm_log2_factor(const CountMatrix& matrix, std::size_t column, std::int64_t size,
                       std::size_t reference, std::int64_t reference_size,
                       const std::vector<std::size_t>& units, const std::string& sample) {
  const double n_obs = static_cast<double>(size);
  const double n_ref = static_cast<double>(reference_size);
  std::vector<double> m, a, variance;
  for (std::size_t j : units) {
    const double obs = matrix.at(j, column);
    const double ref = matrix.at(j, reference);
    // A zero count has no logarithm and would divide by zero in the variance. Skipping the unit
    // before all three pushes keeps `m`, `a` and `variance` parallel.
    if (obs == 0.0 || ref == 0.0) continue;
    const double log_obs = std::log2(obs / n_obs);
    const double log_ref = std::log2(ref / n_ref);
    m.push_back(log_obs - log_ref);
    a.push_back((log_obs + log_ref) / 2.0);
    // Each half equals 1 / count - 1 / library size, so low counts weigh little: in large
    // libraries, counts of 100 in both samples give about 0.02 and counts of 10 about 0.2, a tenth
    // of the weight.
    variance.push_back((n_obs - obs) / n_obs / obs + (n_ref - ref) / n_ref / ref);
  }
  if (m.empty()) {
    cannot("tmm", "sample " + printable_value(sample) +
                      " shares no unit positive in both with the reference sample");
  }
  double largest = 0.0;
  for (double v : m) largest = std::max(largest, std::abs(v));
  // M compares proportions, so a sample whose counts are a constant multiple of the reference's
  // ends here too.
  if (largest < 1e-6) return 0.0;  // the reference itself, or a copy of it
  const double count = static_cast<double>(m.size());
  // The bounds are ranks from 1, both inclusive. With 10 units, m_low is 4 and m_high 7, while
  // a_low is 1 and a_high 10, so nothing is trimmed by A.
  const double m_low = std::floor(count * kMTrim) + 1.0;
  const double m_high = count + 1.0 - m_low;
  const double a_low = std::floor(count * kATrim) + 1.0;
  const double a_high = count + 1.0 - a_low;
  const std::vector<double> m_rank = average_ranks(m);
  const std::vector<double> a_rank = average_ranks(a);
  double weighted = 0.0;
  double weights = 0.0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    // A unit must pass both trims to be kept. Tied values share a rank, so one trim keeps or drops
    // them together, whatever their order in the table.
    if (m_rank[i] < m_low || m_rank[i] > m_high || a_rank[i] < a_low || a_rank[i] > a_high) {
      continue;
    }
    weighted += m[i] / variance[i];
    weights += 1.0 / variance[i];
  }
  const double factor = weighted / weights;
  // If the two trims together leave no unit, both sums are zero and 0 / 0 gives NaN, which is
  // caught here.
  if (!std::isfinite(factor)) {
    cannot("tmm", "sample " + printable_value(sample) +
                      " leaves no finite weighted mean of its M values after the trimming");
  }
  return factor;
}

std::vector<double> tmm_sizes(const CountMatrix& matrix, std::span<const std::size_t> columns,
                              std::span<const std::int64_t> library_sizes) {
  const std::size_t n = columns.size();
  // A unit that is zero throughout would only pull the quartiles down. Since the library sizes are
  // positive, at least one unit remains, as upper_quartile needs.
  std::vector<std::size_t> units;  // those not zero in every sample
  for (std::size_t j = 0; j < matrix.n_units(); ++j) {
    bool any = false;
    for (std::size_t c : columns) any = any || matrix.at(j, c) > 0;
    if (any) units.push_back(j);
  }
  std::vector<double> quartiles(n);
  double mean = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    quartiles[k] = upper_quartile(matrix, columns[k], library_sizes[k], units);
    mean += quartiles[k];
  }
  mean /= static_cast<double>(n);
  std::size_t reference = 0;
  for (std::size_t k = 1; k < n; ++k) {
    // The strict comparison leaves the earlier sample as the reference on a tie, so the choice
    // follows the order of `columns`.
    if (std::abs(quartiles[k] - mean) < std::abs(quartiles[reference] - mean)) reference = k;
  }
  std::vector<double> log2_factors(n);
  double log2_mean = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    log2_factors[k] = tmm_log2_factor(matrix, columns[k], library_sizes[k], columns[reference],
                                      library_sizes[reference], units, matrix.samples[columns[k]]);
    log2_mean += log2_factors[k];
  }
  log2_mean /= static_cast<double>(n);
  std::vector<double> sizes(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Subtracting the mean log gives the factors geometric mean 1: log2 factors 0 and 2 have mean
    // 1 and become 0.5 and 2. The reference's own factor is therefore not 1 in general.
    sizes[k] = static_cast<double>(library_sizes[k]) * std::exp2(log2_factors[k] - log2_mean);
  }
  return sizes;
}

}  // namespace

std::vector<double> sample_sizes(const CountMatrix& matrix, std::span<const std::size_t> columns,
                                 std::span<const std::int64_t> library_sizes,
                                 Normalisation method) {
  switch (method) {
    case Normalisation::median_ratio:
      return median_ratio_sizes(matrix, columns);
    case Normalisation::tmm:
      return tmm_sizes(matrix, columns, library_sizes);
    case Normalisation::library_size:
      break;
  }
  // Reached for the library size, whose case breaks out of the switch. The braces hold two
  // iterators, so this builds the vector from the range, turning each sum into a double.
  return {library_sizes.begin(), library_sizes.end()};
}

}  // namespace discotune::cli
