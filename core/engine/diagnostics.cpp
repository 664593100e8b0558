#include "engine/diagnostics.hpp"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace discotune::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The chains split in halves: 2M chains of floor(N / 2) draws, an odd N dropping its middle draw.
std::vector<double> split_halves(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  const std::int32_t half = n_draws / 2;
  std::vector<double> split;
  split.reserve(static_cast<std::size_t>(n_chains) * 2 * half);
  for (std::int32_t m = 0; m < n_chains; ++m) {
    const double* chain = draws + static_cast<std::ptrdiff_t>(m) * n_draws;
    split.insert(split.end(), chain, chain + half);
    split.insert(split.end(), chain + (n_draws - half), chain + n_draws);
  }
  return split;
}

// The p-quantile of sorted values, interpolated linearly between order statistics.
double quantile_of_sorted(const std::vector<double>& sorted, double p) {
  const double h = p * static_cast<double>(sorted.size() - 1);
  const auto lower = static_cast<std::size_t>(std::floor(h));
  if (lower + 1 >= sorted.size()) return sorted.back();
  return sorted[lower] + (h - static_cast<double>(lower)) * (sorted[lower + 1] - sorted[lower]);
}

struct ChainMoments {
  std::vector<double> mean;  // per chain
  double within = 0.0;       // W, the mean of the chains' variances (divisor N - 1)
  double pooled = 0.0;       // var+ = (N - 1) / N W + B / N
};

ChainMoments moments(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  ChainMoments result;
  result.mean.resize(n_chains);
  for (std::int32_t m = 0; m < n_chains; ++m) {
    const double* chain = draws + static_cast<std::ptrdiff_t>(m) * n_draws;
    const double mean = std::accumulate(chain, chain + n_draws, 0.0) / n_draws;
    double squares = 0.0;
    for (std::int32_t n = 0; n < n_draws; ++n) squares += (chain[n] - mean) * (chain[n] - mean);
    result.mean[m] = mean;
    result.within += squares / (n_draws - 1);
  }
  result.within /= n_chains;
  double between = 0.0;  // B / N, the variance of the chain means (divisor M - 1)
  if (n_chains > 1) {
    const double grand = std::accumulate(result.mean.begin(), result.mean.end(), 0.0) / n_chains;
    for (const double mean : result.mean) between += (mean - grand) * (mean - grand);
    between /= n_chains - 1;
  }
  result.pooled = static_cast<double>(n_draws - 1) / n_draws * result.within + between;
  return result;
}

// The combined autocorrelation at lag t: 1 - (W - mean_m gamma_tm N / (N - 1)) / var+, gamma_tm
// the chain's autocovariance sum_n (x_n - mean)(x_n+t - mean) / N.
double autocorrelation(const double* draws, std::int32_t n_chains, std::int32_t n_draws,
                       const ChainMoments& mom, std::int32_t lag) {
  double covariance = 0.0;
  for (std::int32_t m = 0; m < n_chains; ++m) {
    const double* chain = draws + static_cast<std::ptrdiff_t>(m) * n_draws;
    const double mean = mom.mean[m];
    double sum = 0.0;
    for (std::int32_t n = 0; n + lag < n_draws; ++n)
      sum += (chain[n] - mean) * (chain[n + lag] - mean);
    covariance += sum / (n_draws - 1);
  }
  return 1.0 - (mom.within - covariance / n_chains) / mom.pooled;
}

double rank_normalized_rhat(const std::vector<double>& values, std::int32_t n_chains,
                            std::int32_t n_draws) {
  const std::vector<double> z =
      rank_normalize(values.data(), static_cast<std::int64_t>(values.size()));
  return potential_scale_reduction(z.data(), n_chains, n_draws);
}

double tail_ess(const std::vector<double>& split, std::int32_t n_chains, std::int32_t n_draws) {
  std::vector<double> sorted = split;
  std::sort(sorted.begin(), sorted.end());
  const double q05 = quantile_of_sorted(sorted, 0.05);
  const double q95 = quantile_of_sorted(sorted, 0.95);
  std::vector<double> lower(split.size());
  std::vector<double> upper(split.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    lower[i] = split[i] <= q05 ? 1.0 : 0.0;
    upper[i] = split[i] >= q95 ? 1.0 : 0.0;
  }
  const double a = effective_sample_size(lower.data(), n_chains, n_draws);
  const double b = effective_sample_size(upper.data(), n_chains, n_draws);
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return std::min(a, b);
}

}  // namespace

std::vector<double> rank_normalize(const double* draws, std::int64_t size) {
  std::vector<std::int64_t> order(static_cast<std::size_t>(size));
  std::iota(order.begin(), order.end(), std::int64_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [draws](std::int64_t a, std::int64_t b) { return draws[a] < draws[b]; });
  const boost::math::normal standard;
  const double offset = static_cast<double>(size) + 0.25;
  std::vector<double> z(static_cast<std::size_t>(size));
  std::int64_t first = 0;
  while (first < size) {  // a run of ties [first, last) shares its average rank
    std::int64_t last = first + 1;
    while (last < size && draws[order[last]] == draws[order[first]]) ++last;
    const double rank = 0.5 * static_cast<double>(first + 1 + last);
    const double score = boost::math::quantile(standard, (rank - 0.375) / offset);
    for (std::int64_t i = first; i < last; ++i) z[order[i]] = score;
    first = last;
  }
  return z;
}

double potential_scale_reduction(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  const ChainMoments mom = moments(draws, n_chains, n_draws);
  return std::sqrt(mom.pooled / mom.within);
}

double effective_sample_size(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  const ChainMoments mom = moments(draws, n_chains, n_draws);
  if (!(mom.pooled > 0.0)) return kNaN;
  // Geyer's initial monotone sequence: the paired sums P_k = rho_2k + rho_2k+1 while they stay
  // positive, each capped by the one before; tau = -1 + 2 sum_k P_k.
  double sum = 0.0;
  double previous = std::numeric_limits<double>::infinity();
  for (std::int32_t lag = 0; lag + 1 < n_draws; lag += 2) {
    const double pair = (lag == 0 ? 1.0 : autocorrelation(draws, n_chains, n_draws, mom, lag)) +
                        autocorrelation(draws, n_chains, n_draws, mom, lag + 1);
    if (!(pair > 0.0)) break;
    previous = std::min(previous, pair);
    sum += previous;
  }
  const double total = static_cast<double>(n_chains) * n_draws;
  const double tau = std::max(-1.0 + 2.0 * sum, 1.0 / std::log10(total));
  return total / tau;
}

ChainDiagnostics diagnose_chains(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  if (n_chains < 1) throw std::invalid_argument("convergence diagnostics need at least one chain");
  if (n_draws < 4) {
    throw std::invalid_argument("convergence diagnostics need at least 4 draws per chain");
  }
  const std::int64_t total = static_cast<std::int64_t>(n_chains) * n_draws;
  if (!std::all_of(draws, draws + total, [](double x) { return std::isfinite(x); })) {
    return {kNaN, kNaN, kNaN, kNaN, kNaN};
  }
  const std::vector<double> split = split_halves(draws, n_chains, n_draws);
  const std::int32_t chains = 2 * n_chains;
  const std::int32_t length = n_draws / 2;

  ChainDiagnostics result;
  const std::vector<double> z =
      rank_normalize(split.data(), static_cast<std::int64_t>(split.size()));
  result.bulk_rhat = potential_scale_reduction(z.data(), chains, length);
  result.bulk_ess = effective_sample_size(z.data(), chains, length);

  std::vector<double> sorted = split;
  std::sort(sorted.begin(), sorted.end());
  const double median = quantile_of_sorted(sorted, 0.5);
  std::vector<double> folded(split.size());
  for (std::size_t i = 0; i < split.size(); ++i) folded[i] = std::abs(split[i] - median);
  result.folded_rhat = rank_normalized_rhat(folded, chains, length);
  result.rhat = std::fmax(result.bulk_rhat, result.folded_rhat);
  result.tail_ess = tail_ess(split, chains, length);
  return result;
}

}  // namespace discotune::engine
