#include "engine/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace discotune::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

void check_chains(std::int32_t n_chains, std::int32_t n_draws) {
  if (n_chains < 1) throw std::invalid_argument("convergence diagnostics need at least one chain");
  if (n_draws < 4) {
    throw std::invalid_argument("convergence diagnostics need at least 4 draws per chain");
  }
}

// The draws the split chains hold: 2M chains of floor(N / 2).
std::size_t split_size(std::int32_t n_chains, std::int32_t n_draws) {
  return static_cast<std::size_t>(n_chains) * 2 * static_cast<std::size_t>(n_draws / 2);
}

// An unsigned key in the order of the doubles (finite or infinite), -0 taking the key of +0 so
// that equal draws have equal keys.
std::uint64_t order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x);
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

// Sorts `size` values into `order`, the position in `values` of each sorted value: an LSD
// radix sort on the keys' top three bytes (sign, exponent and the leading mantissa bits), then
// each run of keys that share those bytes sorted whole. Draws of one quantity leave those runs
// short, and draws that crowd into one of them still sort in n log n. The entries hold `size`
// each; a pass that every key would leave in place is skipped.
void sort_draws(const double* values, std::size_t size, std::vector<DrawKey>& entries,
                std::vector<DrawKey>& spare, std::size_t* order) {
  constexpr unsigned kPasses = 3;
  constexpr unsigned kLowBits = 64 - 8 * kPasses;
  if (size == 0) return;
  std::array<std::array<std::size_t, 256>, kPasses> counts{};
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t key = order_key(values[i]);
    entries[i] = {key, i};
    for (unsigned d = 0; d < kPasses; ++d) ++counts[d][(key >> (kLowBits + 8 * d)) & 0xff];
  }
  for (unsigned d = 0; d < kPasses; ++d) {
    std::array<std::size_t, 256>& count = counts[d];
    const unsigned shift = kLowBits + 8 * d;
    if (count[(entries[0].key >> shift) & 0xff] == size) continue;
    std::size_t offset = 0;
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = offset;
      offset += here;
    }
    for (std::size_t i = 0; i < size; ++i)
      spare[count[(entries[i].key >> shift) & 0xff]++] = entries[i];
    entries.swap(spare);
  }
  const auto by_key = [](const DrawKey& a, const DrawKey& b) { return a.key < b.key; };
  std::size_t first = 0;
  while (first < size) {
    std::size_t last = first + 1;
    const std::uint64_t top = entries[first].key >> kLowBits;
    while (last < size && entries[last].key >> kLowBits == top) ++last;
    if (last - first > 1) {
      const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(first);
      std::sort(begin, begin + static_cast<std::ptrdiff_t>(last - first), by_key);
    }
    first = last;
  }
  for (std::size_t i = 0; i < size; ++i) order[i] = entries[i].position;
}

// Gives z[order[i]] the score of the run of ties that holds sorted position i, values[order[i]]
// ascending in i.
void score_runs(const double* values, const std::size_t* order, std::int64_t size,
                const RankScores& scores, double* z) {
  std::int64_t first = 0;
  while (first < size) {
    std::int64_t last = first + 1;
    while (last < size && values[order[last]] == values[order[first]]) ++last;
    const double score = scores.of_run(first, last);
    for (std::int64_t i = first; i < last; ++i) z[order[i]] = score;
    first = last;
  }
}

// The p-quantile of `size` sorted values, interpolated linearly between order statistics.
double quantile_of_sorted(const double* sorted, std::size_t size, double p) {
  const double h = p * static_cast<double>(size - 1);
  const auto lower = static_cast<std::size_t>(std::floor(h));
  if (lower + 1 >= size) return sorted[size - 1];
  return sorted[lower] + (h - static_cast<double>(lower)) * (sorted[lower + 1] - sorted[lower]);
}

struct ChainMoments {
  const double* mean;  // per chain
  double within;       // W, the mean of the chains' variances (divisor N - 1)
  double pooled;       // var+ = (N - 1) / N W + B / N
};

// The moments of M chains of N draws, their means into `means` (M entries).
ChainMoments moments(const double* draws, std::int32_t n_chains, std::int32_t n_draws,
                     double* means) {
  ChainMoments result{means, 0.0, 0.0};
  for (std::int32_t m = 0; m < n_chains; ++m) {
    const double* chain = draws + static_cast<std::ptrdiff_t>(m) * n_draws;
    const double mean = std::accumulate(chain, chain + n_draws, 0.0) / n_draws;
    double squares = 0.0;
    for (std::int32_t n = 0; n < n_draws; ++n) squares += (chain[n] - mean) * (chain[n] - mean);
    means[m] = mean;
    result.within += squares / (n_draws - 1);
  }
  result.within /= n_chains;
  double between = 0.0;  // B / N, the variance of the chain means (divisor M - 1)
  if (n_chains > 1) {
    const double grand = std::accumulate(means, means + n_chains, 0.0) / n_chains;
    for (std::int32_t m = 0; m < n_chains; ++m) between += (means[m] - grand) * (means[m] - grand);
    between /= n_chains - 1;
  }
  result.pooled = static_cast<double>(n_draws - 1) / n_draws * result.within + between;
  return result;
}

double scale_reduction(const ChainMoments& mom) { return std::sqrt(mom.pooled / mom.within); }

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

double sample_size(const double* draws, std::int32_t n_chains, std::int32_t n_draws,
                   const ChainMoments& mom) {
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

}  // namespace

RankScores::RankScores(std::int64_t size)
    : size_(size), by_twice_rank_(2 * static_cast<std::size_t>(size) + 1, 0.0) {
  const boost::math::normal standard;
  const double offset = static_cast<double>(size) + 0.25;
  for (std::int64_t twice = 2; twice <= 2 * size; ++twice) {
    const double rank = 0.5 * static_cast<double>(twice);
    by_twice_rank_[static_cast<std::size_t>(twice)] =
        boost::math::quantile(standard, (rank - 0.375) / offset);
  }
}

ChainDiagnoser::ChainDiagnoser(std::int32_t n_chains, std::int32_t n_draws,
                               const RankScores& scores)
    : n_chains_(n_chains), n_draws_(n_draws), scores_(&scores) {
  check_chains(n_chains, n_draws);
  const std::size_t size = split_size(n_chains, n_draws);
  if (scores.size() != static_cast<std::int64_t>(size)) {
    throw std::invalid_argument("the rank scores are of another number of draws");
  }
  for (std::vector<double>* buffer : {&split_, &sorted_, &folded_, &z_, &indicator_})
    buffer->resize(size);
  order_.resize(size);
  folded_order_.resize(size);
  entries_.resize(size);
  entries_spare_.resize(size);
  means_.resize(2 * static_cast<std::size_t>(n_chains));
}

// The split chains sorted: order_ and sorted_.
void ChainDiagnoser::sort_split() {
  sort_draws(split_.data(), split_.size(), entries_, entries_spare_, order_.data());
  for (std::size_t i = 0; i < split_.size(); ++i) sorted_[i] = split_[order_[i]];
}

// |split_ - median| into folded_, and their ascending order into folded_order_: the draws below
// the median, from the median down, merged with those at or above it, from the median up.
void ChainDiagnoser::order_folded(double median) {
  const std::size_t size = split_.size();
  for (std::size_t i = 0; i < size; ++i) folded_[i] = std::abs(split_[i] - median);
  const std::size_t above = static_cast<std::size_t>(
      std::lower_bound(sorted_.begin(), sorted_.end(), median) - sorted_.begin());
  std::size_t down = above;  // the next below is at down - 1
  std::size_t up = above;
  for (std::size_t k = 0; k < size; ++k) {
    const bool take_below =
        up == size || (down > 0 && folded_[order_[down - 1]] <= folded_[order_[up]]);
    folded_order_[k] = take_below ? order_[--down] : order_[up++];
  }
}

ChainDiagnostics ChainDiagnoser::operator()(const double* draws) {
  const std::int64_t total = static_cast<std::int64_t>(n_chains_) * n_draws_;
  if (!std::all_of(draws, draws + total, [](double x) { return std::isfinite(x); })) {
    return {kNaN, kNaN, kNaN, kNaN, kNaN};
  }
  // The chains split in halves, an odd N dropping its middle draw.
  const std::int32_t length = n_draws_ / 2;
  const std::int32_t chains = 2 * n_chains_;
  double* split = split_.data();
  for (std::int32_t m = 0; m < n_chains_; ++m) {
    const double* chain = draws + static_cast<std::ptrdiff_t>(m) * n_draws_;
    split = std::copy(chain, chain + length, split);
    split = std::copy(chain + (n_draws_ - length), chain + n_draws_, split);
  }
  const auto size = static_cast<std::int64_t>(split_.size());
  double* z = z_.data();

  ChainDiagnostics result;
  sort_split();
  score_runs(split_.data(), order_.data(), size, *scores_, z);
  const ChainMoments bulk = moments(z, chains, length, means_.data());
  result.bulk_rhat = scale_reduction(bulk);
  result.bulk_ess = sample_size(z, chains, length, bulk);

  order_folded(quantile_of_sorted(sorted_.data(), sorted_.size(), 0.5));
  score_runs(folded_.data(), folded_order_.data(), size, *scores_, z);
  result.folded_rhat = scale_reduction(moments(z, chains, length, means_.data()));
  result.rhat = std::fmax(result.bulk_rhat, result.folded_rhat);

  // The tail ESS: the smaller of the indicators' below q05 and above q95.
  const double q05 = quantile_of_sorted(sorted_.data(), sorted_.size(), 0.05);
  const double q95 = quantile_of_sorted(sorted_.data(), sorted_.size(), 0.95);
  double* indicator = indicator_.data();
  for (std::int64_t i = 0; i < size; ++i) indicator[i] = split_[i] <= q05 ? 1.0 : 0.0;
  const double lower =
      sample_size(indicator, chains, length, moments(indicator, chains, length, means_.data()));
  for (std::int64_t i = 0; i < size; ++i) indicator[i] = split_[i] >= q95 ? 1.0 : 0.0;
  const double upper =
      sample_size(indicator, chains, length, moments(indicator, chains, length, means_.data()));
  result.tail_ess = std::isnan(lower) || std::isnan(upper) ? kNaN : std::min(lower, upper);
  return result;
}

std::vector<double> rank_normalize(const double* draws, std::int64_t size) {
  const auto n = static_cast<std::size_t>(size);
  std::vector<DrawKey> entries(n), spare(n);
  std::vector<std::size_t> order(n);
  sort_draws(draws, n, entries, spare, order.data());
  std::vector<double> z(n);
  score_runs(draws, order.data(), size, RankScores(size), z.data());
  return z;
}

double potential_scale_reduction(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  std::vector<double> means(static_cast<std::size_t>(n_chains));
  return scale_reduction(moments(draws, n_chains, n_draws, means.data()));
}

double effective_sample_size(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  std::vector<double> means(static_cast<std::size_t>(n_chains));
  return sample_size(draws, n_chains, n_draws, moments(draws, n_chains, n_draws, means.data()));
}

ChainDiagnostics diagnose_chains(const double* draws, std::int32_t n_chains, std::int32_t n_draws) {
  check_chains(n_chains, n_draws);
  const RankScores scores(static_cast<std::int64_t>(split_size(n_chains, n_draws)));
  ChainDiagnoser diagnose(n_chains, n_draws, scores);
  return diagnose(draws);
}

}  // namespace discotune::engine
