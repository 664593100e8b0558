// The per-unit model's joint and marginal samplers (UnitSampler::joint, marginal): one unit's
// update leaves its posterior, computed on a grid, invariant; the marginal sampler's integrals
// of a unit's likelihood agree with direct quadrature, and its trend recovers the simulated one;
// the calibration's scorer carries the sampler; and on a table simulated from the model the
// credible intervals of the log ratios and the dispersions cover their true values at about the
// nominal rate. Their thread-count tests are in engine_per_unit_dispersion_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chains/chains.hpp"
#include "engine/chain_streams.hpp"
#include "engine/executor.hpp"
#include "engine/gamma.hpp"
#include "engine/mean_chains.hpp"
#include "engine/unit_joint_update.hpp"
#include "engine/unit_marginal.hpp"
#include "per_unit_tables.hpp"

namespace discotune::engine {
namespace {

constexpr chains::Priors kPriors{1.0, 1.0, 1.0, 1.0};

// One unit of 3 + 3 columns: few counts in group 1, so that its rate's prior and Jacobian
// weigh, and the trend's prior ln phi ~ N(ln 4, 0.6^2).
const std::array<std::int32_t, 6> kCounts = {3, 7, 2, 30, 44, 25};
const std::array<double, 6> kScale = {0.9, 1.2, 1.0, 0.8, 1.1, 1.0};
constexpr double kRateScale = kUnitRatePriorShape * 12.0;
const double kPriorMean = std::log(4.0);
constexpr double kPriorSd = 0.6;

struct Moments {
  double mean = 0.0;
  double sd = 0.0;
};

// The unit's log posterior in (ln lambda_1, ln lambda_2, ln phi), written from the model: the
// negative binomial counts, lambda_g ~ InvGamma(a, b) with the Jacobian of ln lambda, and the
// normal prior of ln phi.
double log_posterior(const std::array<double, 3>& theta) {
  const double phi = std::exp(theta[2]);
  double f = 0.0;
  for (std::size_t c = 0; c < 6; ++c) {
    const double y = kCounts[c];
    const double mu = kScale[c] * std::exp(theta[c < 3 ? 0 : 1]);
    f += std::lgamma(y + phi) - std::lgamma(phi) + phi * std::log(phi / (phi + mu)) +
         y * std::log(mu / (phi + mu));
  }
  for (int g = 0; g < 2; ++g) {
    const double lambda = std::exp(theta[g]);
    f += -(kUnitRatePriorShape + 1.0) * theta[g] - kRateScale / lambda + theta[g];
  }
  const double e = (theta[2] - kPriorMean) / kPriorSd;
  return f - 0.5 * e * e;
}

// Means and sds of d = ln(lambda_2 / lambda_1), ln lambda_1 and ln phi under the posterior, by
// the midpoint rule on a 100^3 grid over the box around the mode that holds it.
std::array<Moments, 3> grid_moments() {
  constexpr int kPoints = 100;
  const std::array<double, 3> low = {-1.0, 2.0, -1.5}, high = {3.5, 5.0, 4.5};
  std::array<double, 3> step{};
  for (int k = 0; k < 3; ++k) step[k] = (high[k] - low[k]) / kPoints;
  std::vector<double> logs;
  logs.reserve(kPoints * kPoints * kPoints);
  double top = -INFINITY;
  for (int a = 0; a < kPoints; ++a) {
    for (int b = 0; b < kPoints; ++b) {
      for (int c = 0; c < kPoints; ++c) {
        logs.push_back(log_posterior({low[0] + (a + 0.5) * step[0], low[1] + (b + 0.5) * step[1],
                                      low[2] + (c + 0.5) * step[2]}));
        top = std::max(top, logs.back());
      }
    }
  }
  std::array<double, 3> s1{}, s2{};
  double total = 0.0;
  std::size_t i = 0;
  for (int a = 0; a < kPoints; ++a) {
    for (int b = 0; b < kPoints; ++b) {
      for (int c = 0; c < kPoints; ++c) {
        const double w = std::exp(logs[i++] - top);
        const double l1 = low[0] + (a + 0.5) * step[0], l2 = low[1] + (b + 0.5) * step[1];
        const std::array<double, 3> v = {l2 - l1, l1, low[2] + (c + 0.5) * step[2]};
        for (int k = 0; k < 3; ++k) {
          s1[k] += w * v[k];
          s2[k] += w * v[k] * v[k];
        }
        total += w;
      }
    }
  }
  std::array<Moments, 3> m{};
  for (int k = 0; k < 3; ++k) {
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
            1.0 / (kPriorSd * kPriorSd)};
  }
};

using Update = std::function<void(Stream&, std::array<double, 3>&)>;

// The same from an update's draws, the trend and the data fixed: kSweeps sweeps from `theta`.
std::array<Moments, 3> update_moments(const Update& update, std::array<double, 3> theta,
                                      ChainPhase phase) {
  constexpr std::int64_t kSweeps = 60000;
  std::array<double, 3> s1{}, s2{};
  const ChainKey key{7, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  for (std::int64_t i = 1; i <= kSweeps; ++i) {
    Stream stream = chain_stream(key, 0, i, phase, 0);
    update(stream, theta);
    const std::array<double, 3> v = {theta[1] - theta[0], theta[0], theta[2]};
    for (int k = 0; k < 3; ++k) {
      s1[k] += v[k];
      s2[k] += v[k] * v[k];
    }
  }
  std::array<Moments, 3> m{};
  const auto n = static_cast<double>(kSweeps);
  for (int k = 0; k < 3; ++k) {
    m[k].mean = s1[k] / n;
    m[k].sd = std::sqrt(s2[k] / n - m[k].mean * m[k].mean);
  }
  return m;
}

// The joint update: its proposal made once (a function of the trend and the data), from its
// mode.
std::array<Moments, 3> joint_moments() {
  const OneUnit one;
  const JointSettings settings;
  const JointProposal proposal = joint_proposal(one.unit, {0.0, 3.0, 1.0}, settings);
  const GammaSetup t_setup = gamma_setup(0.5 * settings.degrees_of_freedom);
  return update_moments(
      [&](Stream& stream, std::array<double, 3>& theta) {
        joint_steps(stream, one.unit, proposal, settings, t_setup, theta);
      },
      proposal.mode, ChainPhase::unit_joint);
}

// The marginal update: the unit's curve around the prior, its anchor, and the sampler's steps
// from the proposal's mode. With `quadrature` given, it receives the log ratio's mean and sd by
// quadrature over ln phi (quadrature_log_ratio), as the fit makes them.
std::array<Moments, 3> marginal_moments(Moments* quadrature = nullptr) {
  const OneUnit one;
  MarginalCurve curve;
  const double reach = kCurveWidth * kPriorSd + kCurveMargin;
  fit_marginal_curve(one.unit, kPriorMean - reach, kPriorMean + reach, curve);
  const UnitAnchor anchor = unit_anchor(one.unit, curve, kPriorMean, kPriorSd);
  if (quadrature != nullptr) {
    const ConditionalLogRatio d =
        quadrature_log_ratio(one.unit, curve, anchor, kPriorMean, kPriorSd);
    *quadrature = {d.mean, std::sqrt(d.variance)};
  }
  const MarginalMixture mixture = marginal_mixture();
  MarginalUnitState state = marginal_start(nullptr, one.unit, curve, anchor, mixture);
  return update_moments(
      [&](Stream& stream, std::array<double, 3>& theta) {
        marginal_steps(stream, one.unit, curve, anchor, mixture, 1, state);
        theta = state.theta;
      },
      state.theta, ChainPhase::unit_marginal);
}

// Means within 3% of the posterior sd and sds within 3%: several times the Monte Carlo error of
// 60000 sweeps of a chain that accepts most of its independence steps; an update without the
// proposal's density ratio, or a target without the rates' Jacobian, misses them by far more.
TEST(EnginePerUnitSamplers, OneUnitsUpdateKeepsItsGridPosterior) {
  const std::array<Moments, 3> exact = grid_moments();
  Moments quadrature;
  const std::array<std::array<Moments, 3>, 2> drawn = {joint_moments(),
                                                       marginal_moments(&quadrature)};
  const char* samplers[2] = {"joint", "marginal"};
  const char* names[3] = {"log ratio", "ln lambda_1", "ln phi"};
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(samplers[s]) + ", " + names[k]);
      RecordProperty(std::string(samplers[s]) + " " + names[k] + " drawn mean/sd",
                     std::to_string(drawn[s][k].mean) + " " + std::to_string(drawn[s][k].sd));
      EXPECT_NEAR(drawn[s][k].mean, exact[k].mean, 0.03 * exact[k].sd);
      EXPECT_NEAR(drawn[s][k].sd, exact[k].sd, 0.03 * exact[k].sd);
    }
  }
  // The marginal sampler's summary of the log ratio, by quadrature over ln phi of the rates'
  // conditional moments (Laplace's method with its skew's term): within 3% of the posterior sd
  // too; without the skew's term the mean misses by about 4%.
  RecordProperty("quadrature mean/sd",
                 std::to_string(quadrature.mean) + " " + std::to_string(quadrature.sd));
  EXPECT_NEAR(quadrature.mean, exact[0].mean, 0.03 * exact[0].sd);
  EXPECT_NEAR(quadrature.sd, exact[0].sd, 0.03 * exact[0].sd);
}

// The marginal sampler's integrals: the unit's likelihood in ln phi with its rates integrated
// out by Laplace's method follows the integral on a fine grid of ln lambda within 0.05 over
// ln phi from -0.5 to 2.5 (Laplace's error for a group of 12 counts in all, which only the
// trend's approximation sees; leaving out the curvature's term misses by 0.3 and more), and the
// quadrature of the curve against the trend's normal is within 1e-4 of the trapezoid rule on
// 4000 points of the same curve.
TEST(EngineMarginalSampler, IntegralsAgreeWithDirectQuadrature) {
  const OneUnit one;
  // ln of the integral over (ln lambda_1, ln lambda_2) of the posterior without the normal
  // prior of ln phi, by the midpoint rule on a 400^2 grid.
  const auto grid_marginal = [](double x) {
    constexpr int kPoints = 400;
    const double low[2] = {-3.0, 1.5}, high[2] = {4.0, 5.5};
    const double step[2] = {(high[0] - low[0]) / kPoints, (high[1] - low[1]) / kPoints};
    std::vector<double> logs;
    double top = -INFINITY;
    for (int a = 0; a < kPoints; ++a) {
      for (int b = 0; b < kPoints; ++b) {
        const std::array<double, 3> theta = {low[0] + (a + 0.5) * step[0],
                                             low[1] + (b + 0.5) * step[1], x};
        const double e = (x - kPriorMean) / kPriorSd;
        logs.push_back(log_posterior(theta) + 0.5 * e * e);
        top = std::max(top, logs.back());
      }
    }
    double sum = 0.0;
    for (const double l : logs) sum += std::exp(l - top);
    return top + std::log(sum * step[0] * step[1]);
  };
  // Differences at several ln phi, against the first: the curve is up to a constant.
  std::array<double, 2> rates = {1.0, 3.5};
  const double first_laplace = unit_log_marginal(one.unit, 0.0, rates);
  const double first_grid = grid_marginal(0.0);
  for (const double x : {-0.5, 0.7, 1.4, 2.5}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(unit_log_marginal(one.unit, x, rates) - first_laplace,
                grid_marginal(x) - first_grid, 0.05);
  }
  MarginalCurve curve;
  fit_marginal_curve(one.unit, -3.0, 6.0, curve);
  for (const double sd : {0.1, 0.6, 1.5}) {
    SCOPED_TRACE(sd);
    constexpr int kPoints = 4000;
    const double low = kPriorMean - 8.0 * sd, high = kPriorMean + 8.0 * sd;
    const double h = (high - low) / kPoints;
    std::vector<double> logs;
    double top = -INFINITY;
    for (int i = 0; i <= kPoints; ++i) {
      const double x = low + i * h;
      const double e = (x - kPriorMean) / sd;
      logs.push_back(curve_at(curve, x).f - 0.5 * e * e - std::log(sd * std::sqrt(2.0 * M_PI)));
      top = std::max(top, logs.back());
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
      sum += (i == 0 || i + 1 == logs.size() ? 0.5 : 1.0) * std::exp(logs[i] - top);
    }
    EXPECT_NEAR(log_trend_integral(curve, kPriorMean, sd).value, top + std::log(sum * h), 1e-4);
  }
}

// Units with mean counts from 5 to 500 per cell, one in four changed, ln phi_j around the
// trend with spread 0.5 (per_unit_tables.hpp).
using SimulatedTable = test::PerUnitTable;

SimulatedTable simulate(std::int32_t n_units, std::int32_t seed) {
  return test::simulate_per_unit(n_units, seed, {500.0, 0.5, 4});
}

TwoGroupOptions sampler_options(UnitSampler sampler) {
  TwoGroupOptions options(DispersionModel::per_unit);
  options.unit_sampler = sampler;
  return options;
}

class EnginePerUnitSampler : public testing::TestWithParam<UnitSampler> {};

INSTANTIATE_TEST_SUITE_P(Samplers, EnginePerUnitSampler,
                         testing::Values(UnitSampler::joint, UnitSampler::marginal),
                         [](const testing::TestParamInfo<UnitSampler>& info) {
                           return info.param == UnitSampler::joint ? "joint" : "marginal";
                         });

// The calibration's scorer runs the sampler it is given: its scores and log ratios are the fit's.
TEST_P(EnginePerUnitSampler, ScorerGivesTheFitsScores) {
  const SimulatedTable t = simulate(300, 11);
  const chains::Schedule schedule{10, 20};
  const ChainKey key{5, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  Executor executor(3);
  const TwoGroupFit fit =
      fit_two_group(t.table(), kPriors, schedule, key, executor, sampler_options(GetParam()));
  TwoGroupScorer scorer(300, {3, 3}, schedule, DispersionModel::per_unit, GetParam());
  std::vector<double> scores(300), mean(300), sd(300);
  scorer.score(t.table(), kPriors, key, executor, scores.data(), mean.data(), sd.data());
  EXPECT_EQ(scores, fit.scores);
  EXPECT_EQ(mean, fit.log_ratio_mean);
  EXPECT_EQ(sd, fit.log_ratio_sd);
  // What the null curve reads: the same log ratios (without a chain under the marginal sampler).
  std::vector<double> mean2(300), sd2(300);
  scorer.log_ratios(t.table(), kPriors, key, executor, mean2.data(), sd2.data());
  EXPECT_EQ(mean2, fit.log_ratio_mean);
  EXPECT_EQ(sd2, fit.log_ratio_sd);
}

// Whether x lies inside the central 90% interval of the draws.
bool covered(std::vector<double> draws, double x) {
  std::sort(draws.begin(), draws.end());
  const auto at = [&](double p) {
    return draws[static_cast<std::size_t>(p * static_cast<double>(draws.size() - 1))];
  };
  return x >= at(0.05) && x <= at(0.95);
}

// 600 units, 2 chains of 100 + 300 sweeps: the 90% intervals of the log ratio and of ln phi_j
// cover the truth for 85-95% of the units (a binomial share of 600 has sd 1.2 points).
TEST_P(EnginePerUnitSampler, CredibleIntervalsCoverTheTruth) {
  constexpr std::int32_t kUnits = 600;
  const SimulatedTable t = simulate(kUnits, 2718);
  const chains::Schedule schedule{100, 300};
  const ChainKey key{31, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  TwoGroupOptions options = sampler_options(GetParam());
  options.chains = 2;
  for (std::int32_t j = 0; j < kUnits; ++j) options.draw_units.push_back(j);
  Executor executor(4);
  const TwoGroupFit fit = fit_two_group(t.table(), kPriors, schedule, key, executor, options);
  const auto keep = static_cast<std::size_t>(schedule.n_keep);
  int ratio_inside = 0, phi_inside = 0;
  for (std::size_t j = 0; j < static_cast<std::size_t>(kUnits); ++j) {
    std::vector<double> ratio, log_phi;
    for (std::size_t c = 0; c < 2; ++c) {
      const auto from = static_cast<std::ptrdiff_t>(j * keep);
      const auto to = static_cast<std::ptrdiff_t>((j + 1) * keep);
      ratio.insert(ratio.end(), fit.unit_log_ratio_draws[c].begin() + from,
                   fit.unit_log_ratio_draws[c].begin() + to);
      log_phi.insert(log_phi.end(), fit.unit_log_phi_draws[c].begin() + from,
                     fit.unit_log_phi_draws[c].begin() + to);
    }
    ratio_inside += covered(ratio, t.log_ratio[j]) ? 1 : 0;
    phi_inside += covered(log_phi, t.log_phi[j]) ? 1 : 0;
  }
  const double ratio_share = ratio_inside / static_cast<double>(kUnits);
  const double phi_share = phi_inside / static_cast<double>(kUnits);
  RecordProperty("log_ratio_coverage", std::to_string(ratio_share));
  RecordProperty("log_phi_coverage", std::to_string(phi_share));
  EXPECT_GE(ratio_share, 0.85);
  EXPECT_LE(ratio_share, 0.95);
  EXPECT_GE(phi_share, 0.85);
  EXPECT_LE(phi_share, 0.95);
}

}  // namespace
}  // namespace discotune::engine
