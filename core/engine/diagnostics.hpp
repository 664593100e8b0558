// Convergence diagnostics of several chains of one scalar: the rank-normalised split R-hat and
// the bulk and tail effective sample sizes (Vehtari, Gelman, Simpson, Carpenter and Buerkner
// 2021, Bayesian Analysis 16(2)).
//
// Draws come as M chains of N draws each, chain-major (draw n of chain m at m N + n). Every
// chain is split in halves (an odd N drops its middle draw), so the diagnostics see 2M chains of
// floor(N / 2) draws. Rank normalisation ranks the pooled draws (ties take their average rank r)
// and maps r to the normal quantile of (r - 3/8) / (S + 1/4), S the number of pooled draws.
//
//   bulk R-hat     split R-hat of the rank-normalised draws
//   folded R-hat   split R-hat of the rank-normalised |x - median(x)|
//   R-hat          the larger of the two
//   bulk ESS       effective sample size of the rank-normalised split draws
//   tail ESS       the smaller ESS of the indicators x <= q05 and x >= q95 (split chains), the
//                  quantiles of the pooled draws interpolated linearly between order statistics
//
// The effective sample size combines the chains' autocorrelations as in the paper,
// rho_t = 1 - (W - mean_m s_m^2 rho_tm) / var+, and truncates their sum by Geyer's initial
// monotone sequence on the paired sums rho_2k + rho_2k+1; the autocovariances are direct sums
// (no FFT) taken one lag pair at a time, so the work stops where the paired sums turn negative.
// The autocorrelation time is bounded below by 1 / log10(S) as in the paper, so antithetic
// chains report at most S log10(S).
//
// Everything is computed sequentially in a fixed order: the numbers do not depend on the thread
// count. A quantity that has no spread (constant draws, or the constant indicators of a tail
// that holds every draw) is NaN, as is any result of draws with a non-finite value. Fewer than
// four draws per chain, or no chain, is rejected with std::invalid_argument.
//
// The work is one sort of the pooled draws (an LSD radix sort on their bits, carrying each
// draw's position) per draw set: the median and the tail quantiles are read off it, and the
// folded draws |x - median| come in order by merging the two sides of the median, since
// subtracting the median keeps each side in order. The normal scores depend on S and on the
// rank alone, so RankScores holds them for every rank a tie can give, made once for many draw
// sets of one size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace discotune::engine {

struct ChainDiagnostics {
  double rhat = 0.0;         // max(bulk_rhat, folded_rhat)
  double bulk_rhat = 0.0;    // rank-normalised split R-hat
  double folded_rhat = 0.0;  // rank-normalised split R-hat of |x - median|
  double bulk_ess = 0.0;
  double tail_ess = 0.0;
};

ChainDiagnostics diagnose_chains(const double* draws, std::int32_t n_chains, std::int32_t n_draws);

// The normal scores of the average ranks r = 1, 3/2, 2, ..., S of S pooled draws: the normal
// quantile of (r - 3/8) / (S + 1/4). Read-only once made, so several threads may share one.
class RankScores {
 public:
  explicit RankScores(std::int64_t size);

  std::int64_t size() const { return size_; }
  // The score of a run of ties at the sorted positions [first, last), counted from 0: their
  // average rank is (first + 1 + last) / 2.
  double of_run(std::int64_t first, std::int64_t last) const {
    return by_twice_rank_[static_cast<std::size_t>(first + 1 + last)];
  }

 private:
  std::int64_t size_;
  std::vector<double> by_twice_rank_;  // at 2 r (entries 0 and 1 unused)
};

// A draw's key in the sort of the draws (unsigned, in the draws' order) and its position.
struct DrawKey {
  std::uint64_t key;
  std::size_t position;
};

// diagnose_chains for many draw sets of M chains of N draws, with its working memory made once:
// a call allocates nothing. `scores` (of S = 2 M floor(N / 2) draws) must outlive it. The
// arguments are checked as diagnose_chains checks them.
class ChainDiagnoser {
 public:
  ChainDiagnoser(std::int32_t n_chains, std::int32_t n_draws, const RankScores& scores);

  // The diagnostics of M chains of N draws, chain-major, as diagnose_chains gives them.
  ChainDiagnostics operator()(const double* draws);
  std::int32_t n_chains() const { return n_chains_; }
  std::int32_t n_draws() const { return n_draws_; }

 private:
  void sort_split();
  void order_folded(double median);

  std::int32_t n_chains_;
  std::int32_t n_draws_;
  const RankScores* scores_;
  std::vector<double> split_;       // the split chains, 2M of floor(N / 2)
  std::vector<double> sorted_;      // split_ in ascending order
  std::vector<std::size_t> order_;  // the position in split_ of each sorted draw
  std::vector<DrawKey> entries_;    // the sort's, and its second buffer
  std::vector<DrawKey> entries_spare_;
  std::vector<std::size_t> folded_order_;  // the order of folded_
  std::vector<double> folded_;             // |split_ - median|
  std::vector<double> z_;                  // the rank-normalised draws
  std::vector<double> indicator_;
  std::vector<double> means_;  // per split chain
};

// The pieces, on chains that are used as given (not split): M chains of N draws, chain-major.
// The normal scores of the pooled draws' fractional ranks, in the draws' order (finite draws).
std::vector<double> rank_normalize(const double* draws, std::int64_t size);
// Gelman-Rubin R-hat sqrt(var+ / W) with var+ = (N - 1) / N W + B / N (NaN when W is 0).
double potential_scale_reduction(const double* draws, std::int32_t n_chains, std::int32_t n_draws);
// M N / tau with tau = 1 + 2 sum_t rho_t truncated as above (NaN when the draws have no spread).
double effective_sample_size(const double* draws, std::int32_t n_chains, std::int32_t n_draws);

}  // namespace discotune::engine
