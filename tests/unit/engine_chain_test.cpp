// The fast engine's chains: the same key gives the same bits for any thread count (fits and
// scorer alike), a pinned small fit, and the rejected inputs with their messages. Also the
// engine's sine, which the shared log-gamma uses below 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "chains/poisson_gamma_table.hpp"
#include "engine/executor.hpp"
#include "engine/gibbs_chain.hpp"
#include "engine/log_product.hpp"
#include "engine/mean_chains.hpp"
#include "engine/portable_sin.hpp"
#include "generator_support.hpp"
#include "randgen/variates.hpp"

namespace discotune::engine {
namespace {

namespace rg = randgen;

// A table of n units, 3 + 2 replicates, scale factors near 1000, rates log-uniform from 0.001
// to 5 (expected counts 1 to 5,000), phi 5 and 8, every tenth unit fourfold up in group 2.
struct SmallTable {
  std::int32_t n_units;
  std::vector<std::int32_t> scale_factors = {950, 1200, 1050, 880, 1130};
  std::vector<std::int32_t> counts;

  explicit SmallTable(std::int32_t n) : n_units(n) {
    rg::StandaloneGenerator gen = test::seeded(4711);
    counts = chains::poisson_gamma_table(
        gen, {n, {3, 2}, 5}, {5.0, 8.0}, scale_factors, [&](std::int32_t j) {
          const double base = std::exp(rg::uniform_between(gen, 0.0, std::log(5000.0))) * 1e-3;
          return chains::UnitRates{base, j % 10 == 0 ? 4.0 * base : base};
        });
  }
  chains::CountTable table() const {
    return {n_units, {3, 2}, counts.data(), scale_factors.data()};
  }
};

constexpr chains::Priors kPriors{1.0, 1.0, 1.0, 1.0};
constexpr ChainKey kKey{99, static_cast<std::uint64_t>(Stage::two_group_means), 3};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  }
  return true;
}

// 2,600 units: five full blocks and a partial one.
TEST(EngineChain, SameKeySameBitsForAnyThreadCount) {
  const SmallTable data(5 * kUnitsPerBlock + 40);
  const chains::Schedule schedule{15, 10};
  Executor one(1);
  const TwoGroupFit reference = fit_two_group(data.table(), kPriors, schedule, kKey, one);
  const PooledFit pooled_reference = fit_pooled(data.table(), kPriors, schedule, kKey, one);
  TwoGroupScorer scorer(data.n_units, {3, 2}, schedule);
  std::vector<double> scores(data.n_units);
  for (const int threads : {1, 2, 7}) {
    Executor executor(threads);
    const TwoGroupFit fit = fit_two_group(data.table(), kPriors, schedule, kKey, executor);
    EXPECT_TRUE(same_bits(fit.rates, reference.rates)) << threads;
    EXPECT_TRUE(same_bits(fit.log_ratio_mean, reference.log_ratio_mean)) << threads;
    EXPECT_TRUE(same_bits(fit.log_ratio_sd, reference.log_ratio_sd)) << threads;
    EXPECT_TRUE(same_bits(fit.scores, reference.scores)) << threads;
    for (int g = 0; g < 2; ++g) {
      EXPECT_EQ(fit.phi[g], reference.phi[g]) << threads;
      EXPECT_TRUE(same_bits(fit.phi_trace[g], reference.phi_trace[g])) << threads;
    }
    const PooledFit pooled = fit_pooled(data.table(), kPriors, schedule, kKey, executor);
    EXPECT_TRUE(same_bits(pooled.rates, pooled_reference.rates)) << threads;
    EXPECT_TRUE(same_bits(pooled.phi_trace, pooled_reference.phi_trace)) << threads;
    // The scorer, reused, gives the fit's scores.
    scorer.score(data.table(), kPriors, kKey, executor, scores.data());
    EXPECT_TRUE(same_bits(scores, reference.scores)) << threads;
  }
  // Another chain index is another chain.
  const TwoGroupFit other =
      fit_two_group(data.table(), kPriors, schedule, {kKey.seed, kKey.stage, 4}, one);
  EXPECT_NE(other.phi[0], reference.phi[0]);
}

// A few numbers of a small fit from a fixed key, exactly: they hold on every build and machine.
TEST(EngineChain, PinnedSmallFit) {
  const SmallTable data(300);
  Executor executor(3);
  const TwoGroupFit fit = fit_two_group(data.table(), kPriors, {20, 10}, kKey, executor);
  const PooledFit pooled = fit_pooled(data.table(), kPriors, {20, 10}, kKey, executor);
  EXPECT_EQ(fit.phi[0], 0x1.205d8a68782a2p+2);
  EXPECT_EQ(fit.phi[1], 0x1.9aaffbe7d7ccap+2);
  EXPECT_EQ(fit.rates[0], 0x1.721f7e6f79b3cp-6);
  EXPECT_EQ(fit.rates[300 + 299], 0x1.1bdc4b03689d2p-5);
  EXPECT_EQ(fit.log_ratio_mean[10], 0x1.6ffda092700fep+0);  // a changed unit: near ln 4
  EXPECT_EQ(fit.log_ratio_sd[10], 0x1.20f8d9623505ep-1);
  EXPECT_EQ(fit.scores[10], 0.7);
  EXPECT_EQ(pooled.phi, 0x1.1038835b2314dp+2);
  EXPECT_EQ(pooled.rates[7], 0x1.41bf9a251d422p-6);
}

// Several chains, under both models: the same bits for any thread count; the pooled summaries
// are those of every chain's kept draws (the draw units' draws give the fit's log-ratio means);
// every chain but the first starts elsewhere.
TEST(EngineChain, SeveralChainsPoolTheirDrawsWithTheSameBitsForAnyThreadCount) {
  const SmallTable data(2 * kUnitsPerBlock + 10);
  const chains::Schedule schedule{10, 8};
  for (const DispersionModel model : {DispersionModel::common, DispersionModel::per_unit}) {
    TwoGroupOptions options(model);
    options.chains = 3;
    options.diagnose = true;
    options.draw_units = {5, 300};
    Executor one(1);
    const TwoGroupFit reference =
        fit_two_group(data.table(), kPriors, schedule, kKey, one, options);
    ASSERT_TRUE(reference.diagnostics.has_value());
    ASSERT_EQ(reference.traces.size(), model_parameters(model).size());
    for (const int threads : {2, 5}) {
      Executor executor(threads);
      const TwoGroupFit fit =
          fit_two_group(data.table(), kPriors, schedule, kKey, executor, options);
      EXPECT_TRUE(same_bits(fit.rates, reference.rates)) << threads;
      EXPECT_TRUE(same_bits(fit.log_ratio_sd, reference.log_ratio_sd)) << threads;
      EXPECT_TRUE(same_bits(fit.unit_phi, reference.unit_phi)) << threads;
      EXPECT_EQ(fit.traces, reference.traces) << threads;
      EXPECT_EQ(fit.unit_log_ratio_draws, reference.unit_log_ratio_draws) << threads;
      EXPECT_EQ(fit.unit_log_phi_draws, reference.unit_log_phi_draws) << threads;
      EXPECT_EQ(fit.diagnostics->log_ratio.max_rhat, reference.diagnostics->log_ratio.max_rhat);
      EXPECT_EQ(fit.diagnostics->parameters[0].chains.bulk_ess,
                reference.diagnostics->parameters[0].chains.bulk_ess);
    }
    for (std::size_t k = 0; k < options.draw_units.size(); ++k) {
      double sum = 0.0;
      for (const std::vector<double>& chain : reference.unit_log_ratio_draws) {
        for (std::int32_t t = 0; t < schedule.n_keep; ++t) sum = sum + chain[k * 8 + t];
      }
      EXPECT_EQ(sum / 24.0, reference.log_ratio_mean[options.draw_units[k]]);
    }
    ASSERT_EQ(reference.unit_log_phi_draws.size(), model == DispersionModel::per_unit ? 3u : 0u);
    const std::vector<std::vector<double>>& first = reference.traces[0];
    EXPECT_NE(first[1][0], first[0][0]);
    EXPECT_NE(first[2][0], first[1][0]);
  }
}

// Chains from dispersed starts disagree until they have forgotten them, and the R-hat shows it.
TEST(EngineChain, DispersedStartsShowInTheRhatUntilTheChainsMeet) {
  const SmallTable data(1500);
  Executor executor(4);
  TwoGroupOptions options;
  options.chains = 4;
  options.diagnose = true;
  const TwoGroupFit early = fit_two_group(data.table(), kPriors, {0, 6}, kKey, executor, options);
  const TwoGroupFit late =
      fit_two_group(data.table(), kPriors, {100, 300}, kKey, executor, options);
  EXPECT_GT(early.diagnostics->parameters[0].chains.rhat, 1.2);
  EXPECT_LT(late.diagnostics->parameters[0].chains.rhat, 1.05);
  EXPECT_LT(late.diagnostics->parameters[1].chains.rhat, 1.05);
  // Fewer than four kept sweeps are not diagnosed.
  EXPECT_FALSE(fit_two_group(data.table(), kPriors, {5, 3}, kKey, executor, options).diagnostics);
}

TEST(EngineChain, RejectsSchedulesAndLayoutsItCannotRun) {
  const SmallTable data(10);
  Executor executor(1);
  const auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] {
              fit_two_group(data.table(), kPriors, {5, 1}, kKey, executor);
            }),
            "n_keep must be at least 2");
  EXPECT_EQ(message([&] {
              fit_pooled(data.table(), kPriors, {-1, 5}, kKey, executor);
            }),
            "n_burnin must not be negative");
  const chains::CountTable one_group{10, {3, 0}, data.counts.data(), data.scale_factors.data()};
  EXPECT_EQ(message([&] {
              fit_two_group(one_group, kPriors, {5, 5}, kKey, executor);
            }),
            "each group needs at least one replicate");
  TwoGroupOptions none;
  none.chains = 0;
  EXPECT_EQ(message([&] {
              fit_two_group(data.table(), kPriors, {5, 5}, kKey, executor, none);
            }),
            "a fit needs at least one chain");
  TwoGroupOptions outside;
  outside.draw_units = {10};
  EXPECT_EQ(message([&] {
              fit_two_group(data.table(), kPriors, {5, 5}, kKey, executor, outside);
            }),
            "no such draw unit");
  TwoGroupScorer scorer(11, {3, 2}, {5, 5});
  std::vector<double> scores(11);
  EXPECT_EQ(message([&] { scorer.score(data.table(), kPriors, kKey, executor, scores.data()); }),
            "the table's dimensions differ from the scorer's");
}

// Within 2 units in the last place of the C library's sine on (0, pi), where the log-gamma
// reflection calls it.
TEST(EnginePortableSin, MatchesTheSineOnTheReflectionRange) {
  double worst = 0.0;
  for (int i = 1; i < 100000; ++i) {
    const double x = 3.141592653589793 * i / 100000.0;
    const double expected = std::sin(x);
    const double ulp = std::nextafter(expected, 2.0) - expected;
    worst = std::max(worst, std::fabs(portable_sin(x) - expected) / ulp);
  }
  EXPECT_LE(worst, 2.0);
}

// The logarithm of the renormalised product against a long-double sum of logarithms, over
// factors from the smallest subnormal to 1e300, whose plain product would leave the doubles.
TEST(EngineLogProduct, SumsTheLogarithmsOfItsFactors) {
  LogProduct product;
  long double expected = 0.0L;
  rg::StandaloneGenerator gen = test::seeded(606);
  const double factors[] = {std::numeric_limits<double>::denorm_min(), 1e-310, 1e300, 1.0, 2.0};
  for (const double x : factors) {
    product.add(x);
    expected += std::log(static_cast<long double>(x));
  }
  for (int i = 0; i < 3000; ++i) {
    const double x = std::exp(rg::uniform_between(gen, -700.0, 700.0));
    product.add(x);
    expected += std::log(static_cast<long double>(x));
  }
  EXPECT_NEAR(product.log(), static_cast<double>(expected), 1e-12 * std::fabs(expected));
  EXPECT_EQ(LogProduct().log(), 0.0);
}

}  // namespace
}  // namespace discotune::engine
