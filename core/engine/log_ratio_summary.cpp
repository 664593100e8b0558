// The log-ratio summary of the fast engine (see log_ratio_summary.hpp).
#include "engine/log_ratio_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/gibbs_chain.hpp"

namespace discotune::engine {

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
  // Every kept sweep of every chain, in order.
  const auto sweep = [&](std::size_t i) { return log_ratios[i / keep] + (i % keep) * units; };
  const std::size_t draws = chain_count * keep;
  const std::size_t blocks = (units + kUnitsPerBlock - 1) / kUnitsPerBlock;
  executor.for_each(blocks, [&](std::size_t b) {
    const std::size_t begin = b * kUnitsPerBlock;
    const std::size_t end = std::min(units, begin + kUnitsPerBlock);
    // The sums go through `scores` (the mean) and `sd` (the squared deviations) first.
    for (std::size_t j = begin; j < end; ++j) scores[j] = 0.0;
    for (std::size_t t = 0; t < draws; ++t) {
      const double* d = sweep(t);
      for (std::size_t j = begin; j < end; ++j) scores[j] = scores[j] + d[j];
    }
    for (std::size_t j = begin; j < end; ++j) {
      const double mean_j = scores[j] / m;
      if (mean != nullptr) mean[j] = mean_j;
      scores[j] = mean_j;
      sd[j] = 0.0;
    }
    for (std::size_t t = 0; t < draws; ++t) {
      const double* d = sweep(t);
      for (std::size_t j = begin; j < end; ++j) {
        const double deviation = d[j] - scores[j];
        sd[j] = sd[j] + deviation * deviation;
      }
    }
    for (std::size_t j = begin; j < end; ++j) {
      sd[j] = std::sqrt(sd[j] / (m - 1.0));
      scores[j] = 0.0;
    }
    for (std::size_t t = 0; t < draws; ++t) {
      const double* d = sweep(t);
      for (std::size_t j = begin; j < end; ++j) {
        if (std::fabs(d[j]) / sd[j] > 2.0) scores[j] = scores[j] + 1.0;
      }
    }
    for (std::size_t j = begin; j < end; ++j) scores[j] = scores[j] / m;
  });
}

}  // namespace discotune::engine
