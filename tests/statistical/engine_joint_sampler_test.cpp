// The per-unit model's joint sampler (UnitSampler::joint): one unit's update leaves its
// posterior, computed on a grid, invariant; the calibration's scorer carries the sampler; and on
// a table simulated from the model the credible intervals of the log ratios and the dispersions
// cover their true values at about the nominal rate. Its thread-count test is in
// engine_per_unit_dispersion_test.cpp.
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
#include "engine/gamma.hpp"
#include "engine/mean_chains.hpp"
#include "engine/unit_joint_update.hpp"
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

// The same from the update's draws, the trend and the data fixed: the proposal made once (it is
// a function of them), then kSweeps sweeps of the update from the mode.
std::array<Moments, 3> update_moments() {
  constexpr std::int64_t kSweeps = 60000;
  const std::vector<std::int32_t> scale_factors(6, 1);
  const chains::CountTable table{1, {3, 3}, kCounts.data(), scale_factors.data()};
  std::array<double, 6> log_scale{};
  for (std::size_t c = 0; c < 6; ++c) log_scale[c] = std::log(kScale[c]);
  const JointUnit unit{&table,
                       0,
                       kScale.data(),
                       log_scale.data(),
                       kUnitRatePriorShape,
                       kRateScale,
                       kPriorMean,
                       1.0 / (kPriorSd * kPriorSd)};
  const JointSettings settings;
  const JointProposal proposal = joint_proposal(unit, {0.0, 3.0, 1.0}, settings);
  const GammaSetup t_setup = gamma_setup(0.5 * settings.degrees_of_freedom);
  std::array<double, 3> theta = proposal.mode;
  std::array<double, 3> s1{}, s2{};
  const ChainKey key{7, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  for (std::int64_t i = 1; i <= kSweeps; ++i) {
    Stream stream = chain_stream(key, 0, i, ChainPhase::unit_joint, 0);
    joint_steps(stream, unit, proposal, settings, t_setup, theta);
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

// Means within 3% of the posterior sd and sds within 3%: several times the Monte Carlo error of
// 60000 sweeps of a chain that accepts most of its independence steps; an update without the
// proposal's density ratio, or a target without the rates' Jacobian, misses them by far more.
TEST(EngineJointSampler, OneUnitsUpdateKeepsItsGridPosterior) {
  const std::array<Moments, 3> exact = grid_moments();
  const std::array<Moments, 3> drawn = update_moments();
  const char* names[3] = {"log ratio", "ln lambda_1", "ln phi"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    RecordProperty(std::string(names[k]) + " grid mean/sd",
                   std::to_string(exact[k].mean) + " " + std::to_string(exact[k].sd));
    RecordProperty(std::string(names[k]) + " drawn mean/sd",
                   std::to_string(drawn[k].mean) + " " + std::to_string(drawn[k].sd));
    EXPECT_NEAR(drawn[k].mean, exact[k].mean, 0.03 * exact[k].sd);
    EXPECT_NEAR(drawn[k].sd, exact[k].sd, 0.03 * exact[k].sd);
  }
}

// Units with mean counts from 5 to 500 per cell, one in four changed, ln phi_j around the
// trend with spread 0.5 (per_unit_tables.hpp).
using SimulatedTable = test::PerUnitTable;

SimulatedTable simulate(std::int32_t n_units, std::int32_t seed) {
  return test::simulate_per_unit(n_units, seed, {500.0, 0.5, 4});
}

TwoGroupOptions joint_options() {
  TwoGroupOptions options(DispersionModel::per_unit);
  options.unit_sampler = UnitSampler::joint;
  return options;
}

// The calibration's scorer runs the sampler it is given: its scores are the fit's.
TEST(EngineJointSampler, ScorerGivesTheFitsScores) {
  const SimulatedTable t = simulate(300, 11);
  const chains::Schedule schedule{10, 20};
  const ChainKey key{5, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  Executor executor(3);
  const TwoGroupFit fit =
      fit_two_group(t.table(), kPriors, schedule, key, executor, joint_options());
  TwoGroupScorer scorer(300, {3, 3}, schedule, DispersionModel::per_unit, UnitSampler::joint);
  std::vector<double> scores(300), mean(300), sd(300);
  scorer.score(t.table(), kPriors, key, executor, scores.data(), mean.data(), sd.data());
  EXPECT_EQ(scores, fit.scores);
  EXPECT_EQ(mean, fit.log_ratio_mean);
  EXPECT_EQ(sd, fit.log_ratio_sd);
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
TEST(EngineJointSampler, CredibleIntervalsCoverTheTruth) {
  constexpr std::int32_t kUnits = 600;
  const SimulatedTable t = simulate(kUnits, 2718);
  const chains::Schedule schedule{100, 300};
  const ChainKey key{31, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  TwoGroupOptions options = joint_options();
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
