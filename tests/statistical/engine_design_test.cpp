// The marginal sampler with a design (unit_design.hpp): one unit's summaries and draws keep its
// posterior computed on a grid; a nuisance column of zeros gives the two-group numbers; on a
// table with strong, unbalanced batch effects the design recovers the log ratios that the
// two-group model gets wrong; and its numbers do not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "chains/chains.hpp"
#include "engine/chain_streams.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"
#include "engine/unit_design.hpp"
#include "engine/unit_marginal.hpp"
#include "generator_support.hpp"
#include "randgen/variates.hpp"

namespace discotune::engine {
namespace {

constexpr chains::Priors kPriors{1.0, 1.0, 1.0, 1.0};

// One unit of 3 + 3 columns in two batches (z = +1 for batch A, -1 for B), its counts about
// e^1 higher in batch A, and more of group 2's samples in batch B than group 1's; the trend's
// prior ln phi ~ N(ln 8, 0.6^2).
const std::array<std::int32_t, 6> kCounts = {62, 70, 9, 12, 95, 15};
const std::array<double, 6> kScale = {0.9, 1.2, 1.0, 0.8, 1.1, 1.0};
const std::array<double, 6> kBatch = {1.0, 1.0, -1.0, -1.0, 1.0, -1.0};
constexpr double kRateScale = kUnitRatePriorShape * 30.0;
const double kPriorMean = std::log(8.0);
constexpr double kPriorSd = 0.6;

struct Moments {
  double mean = 0.0;
  double sd = 0.0;
};

// The unit's log posterior in (ln lambda_1, ln lambda_2, gamma, ln phi), written from the model.
double log_posterior(const std::array<double, 4>& v) {
  const double phi = std::exp(v[3]);
  double f = 0.0;
  for (std::size_t c = 0; c < 6; ++c) {
    const double y = kCounts[c];
    const double mu = kScale[c] * std::exp(v[c < 3 ? 0 : 1] + kBatch[c] * v[2]);
    f += std::lgamma(y + phi) - std::lgamma(phi) + phi * std::log(phi / (phi + mu)) +
         y * std::log(mu / (phi + mu));
  }
  for (int g = 0; g < 2; ++g) f += -kUnitRatePriorShape * v[g] - kRateScale / std::exp(v[g]);
  const double e = (v[3] - kPriorMean) / kPriorSd;
  return f - 0.5 * kNuisancePriorPrecision * v[2] * v[2] - 0.5 * e * e;
}

// Means and sds of d = ln(lambda_2 / lambda_1) and ln phi, by the midpoint rule on a 36^4 grid
// over a box that holds the posterior.
std::array<Moments, 2> grid_moments() {
  constexpr int kPoints = 36;
  const std::array<double, 4> low = {2.4, 2.4, 0.2, 0.2}, high = {4.6, 4.6, 1.8, 4.4};
  std::array<double, 4> step{};
  for (int k = 0; k < 4; ++k) step[k] = (high[k] - low[k]) / kPoints;
  const auto point = [&](int k, int i) { return low[k] + (i + 0.5) * step[k]; };
  double top = -INFINITY;
  for (int a = 0; a < kPoints; ++a)
    for (int b = 0; b < kPoints; ++b)
      for (int g = 0; g < kPoints; ++g)
        for (int x = 0; x < kPoints; ++x)
          top = std::max(top, log_posterior({point(0, a), point(1, b), point(2, g), point(3, x)}));
  std::array<double, 2> s1{}, s2{};
  double total = 0.0;
  for (int a = 0; a < kPoints; ++a) {
    for (int b = 0; b < kPoints; ++b) {
      for (int g = 0; g < kPoints; ++g) {
        for (int x = 0; x < kPoints; ++x) {
          const double w =
              std::exp(log_posterior({point(0, a), point(1, b), point(2, g), point(3, x)}) - top);
          const std::array<double, 2> v = {point(1, b) - point(0, a), point(3, x)};
          for (int k = 0; k < 2; ++k) {
            s1[k] += w * v[k];
            s2[k] += w * v[k] * v[k];
          }
          total += w;
        }
      }
    }
  }
  std::array<Moments, 2> m{};
  for (int k = 0; k < 2; ++k) {
    m[k].mean = s1[k] / total;
    m[k].sd = std::sqrt(s2[k] / total - m[k].mean * m[k].mean);
  }
  return m;
}

// The unit as the updates see it.
struct OneUnit {
  std::vector<std::int32_t> scale_factors = std::vector<std::int32_t>(6, 1);
  chains::CountTable table{1, {3, 3}, kCounts.data(), scale_factors.data()};
  std::array<double, 6> log_scale{};
  UnitDesign design{1, kBatch.data(), kNuisancePriorPrecision};
  std::array<double, 1> nuisance{};
  JointUnit unit{};
  OneUnit() {
    for (std::size_t c = 0; c < 6; ++c) log_scale[c] = std::log(kScale[c]);
    unit = {&table,
            0,
            kScale.data(),
            log_scale.data(),
            kUnitRatePriorShape,
            kRateScale,
            kPriorMean,
            1.0 / (kPriorSd * kPriorSd),
            &design,
            nuisance.data()};
  }
};

// The grid's moments against the quadrature's summary of the log ratio and 60,000 sweeps of the
// marginal sampler's update: within 3% of the posterior sd (means) and 3% (sds), several times
// the Monte Carlo error of the draws. The summary without the skew's term of the rates, which
// the batch couples, misses the mean by 3.1% (with it, 0.2%).
TEST(EngineDesign, OneUnitsSummaryAndDrawsKeepItsGridPosterior) {
  const std::array<Moments, 2> exact = grid_moments();
  OneUnit one;
  MarginalCurve curve;
  const double reach = kCurveWidth * kPriorSd + kCurveMargin;
  fit_marginal_curve(one.unit, kPriorMean - reach, kPriorMean + reach, curve);
  const UnitAnchor anchor = unit_anchor(one.unit, curve, kPriorMean, kPriorSd, one.nuisance.data());
  EXPECT_NEAR(one.nuisance[0], 0.95, 0.25);  // the batch effect, about 1
  const ConditionalLogRatio q = quadrature_log_ratio(one.unit, curve, anchor, kPriorMean, kPriorSd);
  RecordProperty("grid d mean/sd",
                 std::to_string(exact[0].mean) + " " + std::to_string(exact[0].sd));
  RecordProperty("quadrature d mean/sd",
                 std::to_string(q.mean) + " " + std::to_string(std::sqrt(q.variance)));
  EXPECT_NEAR(q.mean, exact[0].mean, 0.03 * exact[0].sd);
  EXPECT_NEAR(std::sqrt(q.variance), exact[0].sd, 0.03 * exact[0].sd);

  const MarginalMixture mixture = marginal_mixture(one.design);
  MarginalUnitState state = marginal_start(nullptr, one.unit, curve, anchor, mixture);
  constexpr std::int64_t kSweeps = 60000;
  std::array<double, 2> s1{}, s2{};
  const ChainKey key{7, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  for (std::int64_t i = 1; i <= kSweeps; ++i) {
    Stream stream = chain_stream(key, 0, i, ChainPhase::unit_marginal, 0);
    marginal_steps(stream, one.unit, curve, anchor, mixture, 1, state);
    const std::array<double, 2> v = {state.theta[1] - state.theta[0], state.theta[2]};
    for (int k = 0; k < 2; ++k) {
      s1[k] += v[k];
      s2[k] += v[k] * v[k];
    }
  }
  const char* names[2] = {"log ratio", "ln phi"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    const double mean = s1[k] / kSweeps;
    const double sd = std::sqrt(s2[k] / kSweeps - mean * mean);
    EXPECT_NEAR(mean, exact[k].mean, 0.03 * exact[k].sd);
    EXPECT_NEAR(sd, exact[k].sd, 0.03 * exact[k].sd);
  }
}

// A table of 4 + 4 columns in two batches, group 1 three in batch A and one in B, group 2 the
// other way round; per unit a batch effect gamma_j ~ N(0, 0.8^2) on the log scale (z = +1 for
// A), every fourth unit changed by d ~ N(0, 1), ln phi_j around a trend; gamma cell means and
// Poisson counts.
struct BatchTable {
  std::int32_t n_units = 0;
  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> scale_factors = {950, 1200, 1050, 880, 1130, 1010, 990, 1070};
  std::vector<double> batch = {1.0, 1.0, 1.0, -1.0, 1.0, -1.0, -1.0, -1.0};
  std::vector<double> zeros = std::vector<double>(8, 0.0);
  std::vector<double> log_ratio;
  chains::CountTable table() const {
    return {n_units, {4, 4}, counts.data(), scale_factors.data()};
  }
};

BatchTable simulate_batches(std::int32_t n_units, std::int32_t seed) {
  randgen::StandaloneGenerator gen = test::seeded(seed);
  BatchTable t;
  t.n_units = n_units;
  const auto units = static_cast<std::size_t>(n_units);
  t.counts.assign(8 * units, 0);
  t.log_ratio.assign(units, 0.0);
  for (std::size_t j = 0; j < units; ++j) {
    const double log_mu = randgen::uniform_between(gen, std::log(10.0), std::log(2000.0));
    if (j % 4 == 3) t.log_ratio[j] = randgen::draw_normal(gen, 0.0, 1.0);
    const double gamma = randgen::draw_normal(gen, 0.0, 0.8);
    const double phi = std::exp(randgen::draw_normal(gen, 1.0 + 0.3 * log_mu, 0.4));
    for (std::size_t c = 0; c < 8; ++c) {
      const double mean = static_cast<double>(t.scale_factors[c]) * 1e-3 *
                          std::exp(log_mu + (c < 4 ? 0.0 : t.log_ratio[j]) + gamma * t.batch[c]) *
                          randgen::draw_gamma(gen, phi, phi);
      t.counts[c * units + j] = randgen::draw_poisson(gen, mean);
    }
  }
  return t;
}

TwoGroupOptions design_options(const UnitDesign& design) {
  TwoGroupOptions options(DispersionModel::per_unit);
  options.unit_sampler = UnitSampler::marginal;
  options.design = design;
  return options;
}

// A design whose one nuisance column is zero everywhere is the two-group model (its coefficient
// sees only its prior): the multivariate search, Laplace terms and skew give the two-group
// log ratios to within rounding.
TEST(EngineDesign, ZeroNuisanceColumnGivesTheTwoGroupNumbers) {
  const BatchTable t = simulate_batches(300, 3);
  const chains::Schedule schedule{10, 20};
  const ChainKey key{5, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  Executor executor(3);
  const TwoGroupFit plain =
      fit_two_group(t.table(), kPriors, schedule, key, executor, design_options({}));
  const TwoGroupFit zero = fit_two_group(t.table(), kPriors, schedule, key, executor,
                                         design_options({1, t.zeros.data()}));
  for (std::size_t j = 0; j < 300; ++j) {
    SCOPED_TRACE(j);
    ASSERT_NEAR(zero.log_ratio_mean[j], plain.log_ratio_mean[j], 1e-7);
    ASSERT_NEAR(zero.log_ratio_sd[j], plain.log_ratio_sd[j], 1e-7 * plain.log_ratio_sd[j]);
    ASSERT_NEAR(zero.nuisance[j], 0.0, 1e-9);
  }
}

// On the batch table the two-group model mistakes the batches' share of each group for change
// (the groups' batch mix differs by one sample in two); the design recovers the log ratios (a
// mean absolute error under half the two-group one), the batch effects, and its 90% intervals
// cover the truth at about their rate. The same numbers come out on 1, 2 and 7 threads.
TEST(EngineDesign, BatchDesignRecoversLogRatiosOnAnyThreadCount) {
  const std::int32_t n = 600;
  const BatchTable t = simulate_batches(n, 17);
  const chains::Schedule schedule{10, 100};
  const ChainKey key{9, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  Executor executor(2);
  const TwoGroupFit plain =
      fit_two_group(t.table(), kPriors, schedule, key, executor, design_options({}));
  const TwoGroupFit fit = fit_two_group(t.table(), kPriors, schedule, key, executor,
                                        design_options({1, t.batch.data()}));
  double error_plain = 0.0, error_design = 0.0;
  int covered = 0;
  for (std::size_t j = 0; j < t.log_ratio.size(); ++j) {
    error_plain += std::fabs(plain.log_ratio_mean[j] - t.log_ratio[j]);
    error_design += std::fabs(fit.log_ratio_mean[j] - t.log_ratio[j]);
    if (std::fabs(fit.log_ratio_mean[j] - t.log_ratio[j]) <= 1.645 * fit.log_ratio_sd[j]) ++covered;
  }
  RecordProperty("mean absolute error, two groups / design",
                 std::to_string(error_plain / n) + " " + std::to_string(error_design / n));
  EXPECT_LT(error_design, 0.5 * error_plain);
  const double coverage = static_cast<double>(covered) / n;
  RecordProperty("90% coverage", std::to_string(coverage));
  EXPECT_GT(coverage, 0.84);
  EXPECT_LT(coverage, 0.96);
  for (const int threads : {1, 7}) {
    SCOPED_TRACE(threads);
    Executor other(threads);
    const TwoGroupFit again = fit_two_group(t.table(), kPriors, schedule, key, other,
                                            design_options({1, t.batch.data()}));
    EXPECT_EQ(again.log_ratio_mean, fit.log_ratio_mean);
    EXPECT_EQ(again.log_ratio_sd, fit.log_ratio_sd);
    EXPECT_EQ(again.rates, fit.rates);
    EXPECT_EQ(again.unit_phi, fit.unit_phi);
    EXPECT_EQ(again.nuisance, fit.nuisance);
  }
}

}  // namespace
}  // namespace discotune::engine
