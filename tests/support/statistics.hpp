// Goodness-of-fit tests for the statistical tests of the variates: the Kolmogorov-Smirnov test
// of a continuous sample against a CDF and the chi-square test of a count sample against a
// probability mass function.
#pragma once

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace discotune::test {

// A fixed seed for a test case, made from its name (FNV-1a), so that cases draw from streams
// of their own rather than all from one.
inline std::int32_t seed_for(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<std::int32_t>(hash % 2147483647u) + 1;  // in 1 .. 2^31 - 1
}

// P(K > lambda) for the asymptotic Kolmogorov distribution K. Each series is used where it
// converges within a few terms.
inline double kolmogorov_survival(double lambda) {
  constexpr double kPi = std::numbers::pi;
  if (lambda <= 0.0) return 1.0;
  if (lambda < 1.18) {
    // P(K <= lambda) = sqrt(2 pi) / lambda * sum_k exp(-(2k - 1)^2 pi^2 / (8 lambda^2)).
    const double c = -kPi * kPi / (8.0 * lambda * lambda);
    double sum = 0.0;
    for (int k = 1; k <= 10; ++k) sum += std::exp((2 * k - 1) * (2 * k - 1) * c);
    return std::clamp(1.0 - std::sqrt(2.0 * kPi) / lambda * sum, 0.0, 1.0);
  }
  // P(K > lambda) = 2 sum_k (-1)^(k-1) exp(-2 k^2 lambda^2).
  double sum = 0.0;
  for (int k = 1; k <= 20; ++k) {
    const double term = std::exp(-2.0 * k * k * lambda * lambda);
    sum += (k % 2 == 1) ? term : -term;
  }
  return std::clamp(2.0 * sum, 0.0, 1.0);
}

// A p-value to three significant digits, for the test record.
inline std::string format_p_value(double p) {
  std::ostringstream text;
  text << std::setprecision(3) << p;
  return text.str();
}

// The Kolmogorov-Smirnov distance sup |F_n - F| of a sample from a CDF.
template <class Cdf>
double ks_distance(std::vector<double> sample, Cdf cdf) {
  std::sort(sample.begin(), sample.end());
  const double n = static_cast<double>(sample.size());
  double d = 0.0;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const double f = cdf(sample[i]);
    d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
  }
  return d;
}

// The asymptotic p-value of the Kolmogorov-Smirnov test, with Stephens's finite-sample
// correction of the scaled distance.
template <class Cdf>
double ks_p_value(const std::vector<double>& sample, Cdf cdf) {
  if (sample.empty()) return 1.0;
  const double root_n = std::sqrt(static_cast<double>(sample.size()));
  return kolmogorov_survival((root_n + 0.12 + 0.11 / root_n) * ks_distance(sample, cdf));
}

struct ChiSquareResult {
  double statistic = 0.0;
  int bins = 0;
  double p_value = 0.0;
  std::int64_t impossible = 0;  // sample values below the support or of probability 0
};

// The chi-square test of an integer sample against the distribution with mass function `pmf`
// on support_min, support_min + 1, ... Consecutive values are gathered into bins of near-equal
// probability, at least 1/target_bins and at least min_expected/n, so that each expected count
// is at least min_expected; both tails are merged into their neighbouring bins. A sample value
// the distribution cannot produce makes the p-value 0.
template <class Pmf>
ChiSquareResult chi_square_test(std::vector<std::int64_t> sample, Pmf pmf, std::int64_t support_min,
                                int target_bins = 100, double min_expected = 20.0) {
  ChiSquareResult result;
  const double n = static_cast<double>(sample.size());
  if (sample.empty()) return result;
  std::sort(sample.begin(), sample.end());
  const double bin_mass = std::max(1.0 / target_bins, min_expected / n);

  // Bin j holds the values from lower[j] up to lower[j + 1] - 1 (the last one upward).
  std::vector<std::int64_t> lower;
  std::vector<double> mass;
  double cumulative = 0.0;
  double open_mass = 0.0;
  std::int64_t open_lower = support_min;
  constexpr std::int64_t kMaxValues = 100'000'000;  // a pmf that never sums to 1 ends here
  for (std::int64_t k = support_min; 1.0 - cumulative >= bin_mass && k - support_min < kMaxValues;
       ++k) {
    const double p = pmf(k);
    cumulative += p;
    open_mass += p;
    if (open_mass >= bin_mass) {
      lower.push_back(open_lower);
      mass.push_back(open_mass);
      open_lower = k + 1;
      open_mass = 0.0;
    }
  }
  if (mass.empty()) {
    lower.push_back(support_min);
    mass.push_back(0.0);
  }
  // The values after the last full bin and the rest of the upper tail join the last bin.
  mass.back() += open_mass + std::max(0.0, 1.0 - cumulative);

  std::vector<double> observed(mass.size(), 0.0);
  for (std::size_t i = 0; i < sample.size();) {
    std::size_t j = i;
    while (j < sample.size() && sample[j] == sample[i]) ++j;
    const std::int64_t value = sample[i];
    const double count = static_cast<double>(j - i);
    if (value < support_min || !(pmf(value) > 0.0)) {
      result.impossible += static_cast<std::int64_t>(count);
    } else {
      const auto bin = std::upper_bound(lower.begin(), lower.end(), value) - lower.begin() - 1;
      observed[static_cast<std::size_t>(bin)] += count;
    }
    i = j;
  }

  for (std::size_t b = 0; b < mass.size(); ++b) {
    const double expected = n * mass[b];
    result.statistic += (observed[b] - expected) * (observed[b] - expected) / expected;
  }
  result.bins = static_cast<int>(mass.size());
  if (result.impossible > 0 || result.bins < 2) {
    result.p_value = result.impossible > 0 ? 0.0 : 1.0;
    return result;
  }
  const boost::math::chi_squared_distribution<double> chi2(result.bins - 1);
  result.p_value = boost::math::cdf(boost::math::complement(chi2, result.statistic));
  return result;
}

}  // namespace discotune::test
