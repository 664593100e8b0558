// The log-ratio summary of the fast engine (see log_ratio_summary.hpp).
#include "engine/log_ratio_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/gibbs_chain.hpp"

namespace discotune::engine {

namespace {

// The kept sweeps of every chain, in order, and the units [begin, end) of one block: kept sweep t
// of a chain at t stride.
struct BlockDraws {
  const double* const* log_ratios;
  std::size_t stride;
  std::size_t keep;
  std::size_t draws;  // chains times kept sweeps
  double m;           // draws, the divisor of the means and the scores
  std::size_t begin;
  std::size_t end;

  const double* sweep(std::size_t i) const { return log_ratios[i / keep] + (i % keep) * stride; }
};

// The means, into `scores` (and `mean` when given); `sd` is set to 0 for the next pass.
void block_means(const BlockDraws& in, double* mean, double* sd, double* scores) {
  for (std::size_t j = in.begin; j < in.end; ++j) scores[j] = 0.0;
  for (std::size_t t = 0; t < in.draws; ++t) {
    const double* d = in.sweep(t);
    for (std::size_t j = in.begin; j < in.end; ++j) scores[j] = scores[j] + d[j];
  }
  for (std::size_t j = in.begin; j < in.end; ++j) {
    const double mean_j = scores[j] / in.m;
    if (mean != nullptr) mean[j] = mean_j;
    scores[j] = mean_j;
    sd[j] = 0.0;
  }
}

// The standard deviations about the means in `scores`, into `sd`; `scores` is set to 0 for the
// next pass.
void block_deviations(const BlockDraws& in, double* sd, double* scores) {
  for (std::size_t t = 0; t < in.draws; ++t) {
    const double* d = in.sweep(t);
    for (std::size_t j = in.begin; j < in.end; ++j) {
      const double deviation = d[j] - scores[j];
      sd[j] = sd[j] + deviation * deviation;
    }
  }
  for (std::size_t j = in.begin; j < in.end; ++j) {
    sd[j] = std::sqrt(sd[j] / (in.m - 1.0));
    scores[j] = 0.0;
  }
}

// The fraction of draws with |d| / sd > 2, into `scores`.
void block_scores(const BlockDraws& in, const double* sd, double* scores) {
  for (std::size_t t = 0; t < in.draws; ++t) {
    const double* d = in.sweep(t);
    for (std::size_t j = in.begin; j < in.end; ++j) {
      if (std::fabs(d[j]) / sd[j] > 2.0) scores[j] = scores[j] + 1.0;
    }
  }
  for (std::size_t j = in.begin; j < in.end; ++j) scores[j] = scores[j] / in.m;
}

void summarize_block(const BlockDraws& in, double* mean, double* sd, double* scores) {
  // The sums go through `scores` (the mean) and `sd` (the squared deviations) first.
  block_means(in, mean, sd, scores);
  block_deviations(in, sd, scores);
  block_scores(in, sd, scores);
}

}  // namespace

void summarize_log_ratios(const double* log_ratios, std::int32_t n_units, std::int32_t n_keep,
                          Executor& executor, double* mean, double* sd, double* scores) {
  summarize_log_ratios(&log_ratios, 1, n_units, n_keep, executor, mean, sd, scores);
}

void summarize_log_ratios(const double* const* log_ratios, std::int32_t n_chains,
                          std::int32_t n_units, std::int32_t n_keep, Executor& executor,
                          double* mean, double* sd, double* scores) {
  const std::size_t units = chains::extent(n_units);
  const std::size_t chain_count = chains::extent(n_chains);
  const std::size_t keep = chains::extent(n_keep);
  const double m = static_cast<double>(n_keep) * static_cast<double>(n_chains);
  const std::size_t draws = chain_count * keep;
  const std::size_t blocks = (units + kUnitsPerBlock - 1) / kUnitsPerBlock;
  executor.for_each(blocks, [&](std::size_t b) {
    const std::size_t begin = b * kUnitsPerBlock;
    const std::size_t end = std::min(units, begin + kUnitsPerBlock);
    summarize_block({log_ratios, units, keep, draws, m, begin, end}, mean, sd, scores);
  });
}

void summarize_block_log_ratios(const double* const* log_ratios, std::int32_t n_chains,
                                std::size_t stride, std::int32_t n_keep, std::size_t count,
                                double* mean, double* sd, double* scores) {
  const std::size_t keep = chains::extent(n_keep);
  const double m = static_cast<double>(n_keep) * static_cast<double>(n_chains);
  summarize_block({log_ratios, stride, keep, chains::extent(n_chains) * keep, m, 0, count}, mean,
                  sd, scores);
}

}  // namespace discotune::engine
