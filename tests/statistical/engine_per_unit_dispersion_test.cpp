// The fast engine's per-unit dispersion model: its numbers do not depend on the thread count
// (under either unit sampler), it recovers per-unit dispersions and their trend in abundance on
// a table simulated with them, and it widens the log-ratio spread of a unit whose replicates
// disagree far beyond the others'.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "chains/chains.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"
#include "per_unit_tables.hpp"

namespace discotune::engine {
namespace {

constexpr chains::Priors kPriors{1.0, 1.0, 1.0, 1.0};
const TwoGroupOptions kPerUnit{DispersionModel::per_unit};

// Units with mean counts from 5 to 2000 per cell, none changed, ln phi_j around the trend
// with spread kTau (per_unit_tables.hpp).
constexpr double kAlpha = test::kTrendAlpha;
constexpr double kGamma = test::kTrendGamma;
constexpr double kTau = 0.7;

using HeterogeneousTable = test::PerUnitTable;

HeterogeneousTable simulate(std::int32_t n_units, std::int32_t seed) {
  return test::simulate_per_unit(n_units, seed, {2000.0, kTau});
}

std::vector<double> ranks(const std::vector<double>& x) {
  std::vector<std::size_t> order(x.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::vector<double> r(x.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t k = i;
    while (k + 1 < order.size() && x[order[k + 1]] == x[order[i]]) ++k;
    for (std::size_t m = i; m <= k; ++m) r[order[m]] = 0.5 * static_cast<double>(i + k);
    i = k + 1;
  }
  return r;
}

// Spearman's correlation; 0 when either side is constant.
double rank_correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const std::vector<double> ra = ranks(a), rb = ranks(b);
  const double mean = 0.5 * static_cast<double>(a.size() - 1);
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (ra[i] - mean) * (rb[i] - mean);
    aa += (ra[i] - mean) * (ra[i] - mean);
    bb += (rb[i] - mean) * (rb[i] - mean);
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

void expect_same_fit(const TwoGroupFit& fit, const TwoGroupFit& base) {
  EXPECT_EQ(fit.unit_phi, base.unit_phi);
  EXPECT_EQ(fit.rates, base.rates);
  EXPECT_EQ(fit.log_ratio_sd, base.log_ratio_sd);
  EXPECT_EQ(fit.scores, base.scores);
  EXPECT_EQ(fit.phi_trace, base.phi_trace);
  EXPECT_EQ(fit.trend.alpha, base.trend.alpha);
  EXPECT_EQ(fit.trend.gamma, base.trend.gamma);
  EXPECT_EQ(fit.trend.tau, base.trend.tau);
}

// Under every unit sampler; their numbers differ.
TEST(EnginePerUnitDispersion, SameNumbersOnOneTwoAndSevenThreads) {
  const HeterogeneousTable t = simulate(2000, 4242);  // 8 blocks
  const chains::Schedule schedule{20, 30};
  const ChainKey key{99, static_cast<std::uint64_t>(Stage::two_group_means), 3};
  Executor one(1);
  std::vector<TwoGroupFit> bases;
  const char* names[] = {"augmented", "joint", "marginal"};
  for (const UnitSampler sampler :
       {UnitSampler::augmented, UnitSampler::joint, UnitSampler::marginal}) {
    TwoGroupOptions options = kPerUnit;
    options.unit_sampler = sampler;
    bases.push_back(fit_two_group(t.table(), kPriors, schedule, key, one, options));
    const TwoGroupFit& base = bases.back();
    ASSERT_EQ(base.unit_phi.size(), 2000U);
    for (const int threads : {2, 7}) {
      Executor executor(threads);
      const TwoGroupFit fit = fit_two_group(t.table(), kPriors, schedule, key, executor, options);
      SCOPED_TRACE(std::string(names[static_cast<int>(sampler)]) + ", " + std::to_string(threads) +
                   " threads");
      expect_same_fit(fit, base);
      EXPECT_EQ(fit.traces, base.traces);
    }
  }
  EXPECT_NE(bases[0].unit_phi, bases[1].unit_phi);
  EXPECT_NE(bases[1].unit_phi, bases[2].unit_phi);
}

void expect_same_units(const UnitDiagnostics& a, const UnitDiagnostics& b) {
  EXPECT_EQ(a.max_rhat, b.max_rhat);
  EXPECT_EQ(a.units_above, b.units_above);
  EXPECT_EQ(a.not_computable, b.not_computable);
  EXPECT_EQ(a.min_bulk_ess, b.min_bulk_ess);
  EXPECT_EQ(a.min_tail_ess, b.min_tail_ess);
  EXPECT_EQ(a.worst_unit, b.worst_unit);
}

// The marginal sampler's run a block of units at a time gives every number of its run sweep by
// sweep over all the units: the means, the summaries, the traces, the draw units' draws and the
// diagnostics, on 700 units (a last block of 188) in 3 chains, on other thread counts.
TEST(EnginePerUnitDispersion, BlockByBlockRunGivesTheSweepBySweepFit) {
  const HeterogeneousTable t = simulate(700, 515);
  const chains::Schedule schedule{8, 12};
  const ChainKey key{17, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  TwoGroupOptions options = kPerUnit;
  options.unit_sampler = UnitSampler::marginal;
  options.chains = 3;
  options.diagnose = true;
  options.draw_units = {699, 3, 300, 3};
  Executor two(2), five(5);
  const TwoGroupFit blocks = fit_two_group(t.table(), kPriors, schedule, key, five, options);
  options.unit_blocks = false;
  const TwoGroupFit sweeps = fit_two_group(t.table(), kPriors, schedule, key, two, options);
  expect_same_fit(blocks, sweeps);
  EXPECT_EQ(blocks.log_ratio_mean, sweeps.log_ratio_mean);
  EXPECT_EQ(blocks.phi, sweeps.phi);
  EXPECT_EQ(blocks.traces, sweeps.traces);
  EXPECT_EQ(blocks.unit_log_ratio_draws, sweeps.unit_log_ratio_draws);
  EXPECT_EQ(blocks.unit_log_phi_draws, sweeps.unit_log_phi_draws);
  ASSERT_EQ(blocks.unit_log_ratio_draws.size(), 3U);
  EXPECT_EQ(blocks.unit_log_ratio_draws[1].size(), 4U * 12U);
  ASSERT_TRUE(blocks.diagnostics && sweeps.diagnostics);
  const TwoGroupDiagnostics& a = *blocks.diagnostics;
  const TwoGroupDiagnostics& b = *sweeps.diagnostics;
  ASSERT_EQ(a.parameters.size(), b.parameters.size());
  for (std::size_t p = 0; p < a.parameters.size(); ++p) {
    EXPECT_EQ(a.parameters[p].mean, b.parameters[p].mean);
    EXPECT_EQ(a.parameters[p].chains.rhat, b.parameters[p].chains.rhat);
    EXPECT_EQ(a.parameters[p].chains.bulk_ess, b.parameters[p].chains.bulk_ess);
  }
  expect_same_units(a.log_ratio, b.log_ratio);
  ASSERT_TRUE(a.log_phi && b.log_phi);
  expect_same_units(*a.log_phi, *b.log_phi);
  EXPECT_GE(a.log_ratio.worst_unit, 0);
}

// Under the augmented sampler and the marginal one (which draws the trend from its marginal
// posterior).
class EnginePerUnitRecovery : public testing::TestWithParam<UnitSampler> {};

INSTANTIATE_TEST_SUITE_P(Samplers, EnginePerUnitRecovery,
                         testing::Values(UnitSampler::augmented, UnitSampler::marginal),
                         [](const testing::TestParamInfo<UnitSampler>& info) {
                           return info.param == UnitSampler::augmented ? "augmented" : "marginal";
                         });

TEST_P(EnginePerUnitRecovery, RecoversUnitDispersionsAndTheirTrend) {
  const HeterogeneousTable t = simulate(3000, 777);
  const chains::Schedule schedule{200, 300};
  const ChainKey key{2024, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  Executor executor(4);
  TwoGroupOptions options = kPerUnit;
  options.unit_sampler = GetParam();
  const TwoGroupFit fit = fit_two_group(t.table(), kPriors, schedule, key, executor, options);
  const TwoGroupFit common = fit_two_group(t.table(), kPriors, schedule, key, executor);
  EXPECT_TRUE(common.unit_phi.empty());
  const double rho = rank_correlation(t.phi, fit.unit_phi);
  const std::vector<double> constant(t.phi.size(), common.phi[0]);
  const double common_rho = rank_correlation(t.phi, constant);
  RecordProperty("rank_correlation", std::to_string(rho));
  RecordProperty("alpha", std::to_string(fit.trend.alpha));
  RecordProperty("gamma", std::to_string(fit.trend.gamma));
  RecordProperty("tau", std::to_string(fit.trend.tau));
  // The trend at the units' mean log abundance, where alpha and gamma are least correlated.
  double mean_log_rate = 0.0;
  for (std::size_t j = 0; j < t.phi.size(); ++j) {
    double count = 0.5, scale = 0.0;
    for (std::size_t c = 0; c < 6; ++c) {
      count += t.counts[c * t.phi.size() + j];
      scale += t.scale_factors[c];
    }
    mean_log_rate += std::log(count / scale) / static_cast<double>(t.phi.size());
  }
  const double centre = fit.trend.alpha + fit.trend.gamma * mean_log_rate;
  RecordProperty("trend_centre", std::to_string(centre));
  RecordProperty("true_trend_centre", std::to_string(kAlpha + kGamma * mean_log_rate));
  // Measured (augmented): rank correlation 0.817 (the common fit: 0, one phi for all); trend
  // centre 2.875 (true 2.831); gamma 0.394 (true 0.4); tau 0.689 (true 0.7). Under the common
  // model's rate prior, InvGamma(1, beta_g) with one scale per group, the same table gave
  // centre 2.695 and gamma 0.543: the shared scale lifts the low-count units' rates and lowers
  // their phi_j, which steepens the slope. Both bounds below fail with that prior.
  EXPECT_GT(rho, 0.75);
  EXPECT_LT(common_rho, 0.75);
  EXPECT_NEAR(centre, kAlpha + kGamma * mean_log_rate, 0.1);
  EXPECT_NEAR(fit.trend.gamma, kGamma, 0.06);
  EXPECT_NEAR(fit.trend.tau, kTau, 0.1);
}

TEST(EnginePerUnitDispersion, WidensTheLogRatioOfAnOutlierDrivenUnit) {
  // 4 + 3 columns: 500 ordinary units (ln phi_j normal around ln 20 with sd 0.7, 100 to 1000
  // counts per cell) and, last, a unit whose first group holds 2, 5, 300, 238.
  constexpr std::int32_t kOrdinary = 500;
  constexpr std::int32_t kUnits = kOrdinary + 1;
  const std::vector<std::int32_t> scale_factors(7, 1000000);
  std::vector<std::int32_t> counts(7 * static_cast<std::size_t>(kUnits));
  randgen::StandaloneGenerator gen = test::seeded(515);
  for (std::int32_t j = 0; j < kOrdinary; ++j) {
    const double mu = std::exp(randgen::uniform_between(gen, std::log(100.0), std::log(1000.0)));
    const double phi = std::exp(randgen::draw_normal(gen, std::log(20.0), 0.7));
    for (std::size_t c = 0; c < 7; ++c) {
      counts[c * kUnits + static_cast<std::size_t>(j)] =
          randgen::draw_poisson(gen, mu * randgen::draw_gamma(gen, phi, phi));
    }
  }
  const std::array<std::int32_t, 7> outlier = {2, 5, 300, 238, 111, 261, 450};
  for (std::size_t c = 0; c < 7; ++c) counts[c * kUnits + kOrdinary] = outlier[c];
  const chains::CountTable table{kUnits, {4, 3}, counts.data(), scale_factors.data()};
  const chains::Schedule schedule{200, 400};
  const ChainKey key{11, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  Executor executor(4);
  const TwoGroupFit per_unit = fit_two_group(table, kPriors, schedule, key, executor, kPerUnit);
  const TwoGroupFit common = fit_two_group(table, kPriors, schedule, key, executor);
  const double sd_per_unit = per_unit.log_ratio_sd[kOrdinary] / std::log(2.0);
  const double sd_common = common.log_ratio_sd[kOrdinary] / std::log(2.0);
  RecordProperty("log2_ratio_sd_per_unit", std::to_string(sd_per_unit));
  RecordProperty("log2_ratio_sd_common", std::to_string(sd_common));
  RecordProperty("outlier_phi", std::to_string(per_unit.unit_phi[kOrdinary]));
  // Measured: 1.057 per unit (phi_j 1.25) against 0.297 with one phi per group.
  EXPECT_GT(sd_per_unit, 2.5 * sd_common);
  EXPECT_GT(sd_per_unit, 0.75);
}

}  // namespace
}  // namespace discotune::engine
