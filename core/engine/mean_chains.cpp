// The fast engine's two-group fit, pooled fit and scorer (see mean_chains.hpp), on the blocked
// Gibbs chain of gibbs_chain.hpp.
#include "engine/mean_chains.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "engine/gibbs_chain.hpp"
#include "engine/log_ratio_summary.hpp"
#include "engine/portable_math.hpp"

namespace discotune::engine {
namespace {

void check_schedule(chains::Schedule schedule, std::int32_t min_keep) {
  if (schedule.n_burnin < 0) throw std::invalid_argument("n_burnin must not be negative");
  if (schedule.n_keep < min_keep) {
    throw std::invalid_argument("n_keep must be at least " + std::to_string(min_keep));
  }
}

void check_reps(std::int32_t first, std::int32_t second, bool each) {
  const bool bad =
      each ? (first < 1 || second < 1) : (first < 0 || second < 0 || first + second < 1);
  if (bad) throw std::invalid_argument("each group needs at least one replicate");
}

std::array<std::int32_t, 2> reps_of(const chains::CountTable& table) {
  return {table.reps[0], table.reps[1]};
}

}  // namespace

void log_mean_counts(const chains::CountTable& table, double* out) {
  double scale = 0.0;
  const std::int32_t columns = table.reps[0] + table.reps[1];
  for (std::int32_t k = 0; k < columns; ++k) {
    scale = scale + static_cast<double>(table.scale_factors[k]);
  }
  for (std::int32_t j = 0; j < table.n_units; ++j) {
    double count = 0.5;
    for (std::int32_t k = 0; k < columns; ++k) {
      count = count + static_cast<double>(table.count(j, k));
    }
    out[j] = portable_log(count / scale);
  }
}

TwoGroupFit fit_two_group(const chains::CountTable& table, const chains::Priors& priors,
                          chains::Schedule schedule, const ChainKey& key, Executor& executor,
                          const chains::SweepProgress* progress) {
  return fit_two_group(table, priors, schedule, key, executor, TwoGroupOptions{}, progress);
}

TwoGroupFit fit_two_group(const chains::CountTable& table, const chains::Priors& priors,
                          chains::Schedule schedule, const ChainKey& key, Executor& executor,
                          const TwoGroupOptions& options, const chains::SweepProgress* progress) {
  check_schedule(schedule, 2);
  check_reps(table.reps[0], table.reps[1], true);
  GibbsChain chain(ChainLayout::two_group(table.units(), reps_of(table), options.dispersion),
                   schedule);
  chain.run(table, priors, key, executor, progress);

  const std::size_t units = chains::extent(table.n_units);
  const double n = static_cast<double>(schedule.n_keep);
  TwoGroupFit fit;
  fit.rates.resize(2 * units);
  for (std::size_t i = 0; i < 2 * units; ++i) fit.rates[i] = chain.rate_sums()[i] / n;
  for (int g = 0; g < 2; ++g) {
    fit.phi[g] = chain.dispersion_sum(g) / n;
    fit.phi_trace[g] = chain.dispersion_trace(g);
  }
  fit.log_ratio_mean.resize(units);
  fit.log_ratio_sd.resize(units);
  fit.scores.resize(units);
  summarize_log_ratios(chain.log_ratios().data(), table.units(), schedule.n_keep, executor,
                       fit.log_ratio_mean.data(), fit.log_ratio_sd.data(), fit.scores.data());
  if (options.dispersion == DispersionModel::per_unit) {
    fit.unit_phi.resize(units);
    for (std::size_t j = 0; j < units; ++j) fit.unit_phi[j] = chain.unit_dispersion_sums()[j] / n;
    const DispersionTrend sums = chain.trend_sums();
    fit.trend = {sums.alpha / n, sums.gamma / n, sums.tau / n};
  }
  return fit;
}

PooledFit fit_pooled(const chains::CountTable& table, const chains::Priors& priors,
                     chains::Schedule schedule, const ChainKey& key, Executor& executor,
                     const chains::SweepProgress* progress) {
  check_schedule(schedule, 1);
  check_reps(table.reps[0], table.reps[1], false);
  GibbsChain chain(ChainLayout::pooled(table.units(), reps_of(table)), schedule);
  chain.run(table, priors, key, executor, progress);

  const std::size_t units = chains::extent(table.n_units);
  const double n = static_cast<double>(schedule.n_keep);
  PooledFit fit;
  fit.rates.resize(units);
  for (std::size_t j = 0; j < units; ++j) fit.rates[j] = chain.rate_sums()[j] / n;
  fit.phi = chain.dispersion_sum(0) / n;
  fit.phi_trace = chain.dispersion_trace(0);
  return fit;
}

struct TwoGroupScorer::Work {
  Work(std::int32_t n_units, std::array<std::int32_t, 2> reps, chains::Schedule schedule,
       DispersionModel dispersion)
      : chain(ChainLayout::two_group(n_units, reps, dispersion), schedule),
        spread(chains::extent(n_units)) {}
  GibbsChain chain;
  std::vector<double> spread;
};

TwoGroupScorer::TwoGroupScorer(std::int32_t n_units, std::array<std::int32_t, 2> reps,
                               chains::Schedule schedule, DispersionModel dispersion) {
  check_schedule(schedule, 2);
  check_reps(reps[0], reps[1], true);
  work_ = std::make_unique<Work>(n_units, reps, schedule, dispersion);
}

TwoGroupScorer::~TwoGroupScorer() = default;
TwoGroupScorer::TwoGroupScorer(TwoGroupScorer&&) noexcept = default;
TwoGroupScorer& TwoGroupScorer::operator=(TwoGroupScorer&&) noexcept = default;

void TwoGroupScorer::score(const chains::CountTable& table, const chains::Priors& priors,
                           const ChainKey& key, Executor& executor, double* scores,
                           double* log_ratio_mean, double* log_ratio_sd) {
  const ChainLayout& layout = work_->chain.layout();
  if (table.n_units != layout.n_units || table.reps[0] != layout.groups[0].reps ||
      table.reps[1] != layout.groups[1].reps) {
    throw std::invalid_argument("the table's dimensions differ from the scorer's");
  }
  work_->chain.run(table, priors, key, executor, nullptr);
  summarize_log_ratios(work_->chain.log_ratios().data(), table.units(),
                       work_->chain.schedule().n_keep, executor, log_ratio_mean,
                       log_ratio_sd != nullptr ? log_ratio_sd : work_->spread.data(), scores);
}

}  // namespace discotune::engine
