// The fast engine's convergence diagnostics: exact rank scores and R-hat on small chains, the
// diagnostics of draws with ties pinned to the bit, the bulk ESS of AR(1) chains against the
// asymptotic N M (1 - phi) / (1 + phi), iid chains at ESS about N M and R-hat about 1, chains
// that disagree in mean, in spread or along a chain caught by R-hat, and the draws the
// diagnostics refuse or cannot measure.
#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/diagnostics.hpp"
#include "generator_support.hpp"
#include "randgen/variates.hpp"

namespace discotune::engine {
namespace {

// M chains of N draws of a stationary AR(1) series x_n = mu_m + phi (x_n-1 - mu_m) + sd_m e_n,
// chain-major, the first draw from the stationary law.
std::vector<double> ar1_chains(std::int32_t n_chains, std::int32_t n_draws, double phi,
                               const std::vector<double>& means, const std::vector<double>& sds,
                               std::int32_t seed) {
  randgen::StandaloneGenerator gen = test::seeded(seed);
  std::vector<double> draws;
  for (std::int32_t m = 0; m < n_chains; ++m) {
    const double mu = means[m % means.size()];
    const double sd = sds[m % sds.size()];
    double x = randgen::draw_normal(gen, 0.0, sd / std::sqrt(1.0 - phi * phi));
    for (std::int32_t n = 0; n < n_draws; ++n) {
      if (n > 0) x = phi * x + randgen::draw_normal(gen, 0.0, sd);
      draws.push_back(mu + x);
    }
  }
  return draws;
}

TEST(EngineDiagnostics, RankScoresUseTheFractionalOffsetAndAverageTies) {
  const std::vector<double> draws = {3.0, 1.0, 2.0, 2.0};
  const std::vector<double> z = rank_normalize(draws.data(), 4);
  const boost::math::normal standard;
  // Ranks 4, 1, 2.5, 2.5 of S = 4 draws at (r - 3/8) / (S + 1/4).
  EXPECT_DOUBLE_EQ(z[0], boost::math::quantile(standard, 3.625 / 4.25));
  EXPECT_DOUBLE_EQ(z[1], boost::math::quantile(standard, 0.625 / 4.25));
  EXPECT_NEAR(z[2], 0.0, 1e-15);
  EXPECT_EQ(z[2], z[3]);
  EXPECT_NEAR(z[0], 1.0491, 1e-4);
}

// Draws with ties, as a sampler's rejected moves and a coarse grid give them: an AR(1) series
// on a grid of `step`, each draw but a chain's first kept from the one before with probability
// `repeat`.
std::vector<double> tied_chains(std::int32_t n_chains, std::int32_t n_draws, double step,
                                double repeat, std::int32_t seed) {
  std::vector<double> draws = ar1_chains(n_chains, n_draws, 0.7, {0.0}, {1.0}, seed);
  randgen::StandaloneGenerator gen = test::seeded(seed + 1);
  for (std::size_t i = 0; i < draws.size(); ++i) {
    draws[i] = step * std::round(draws[i] / step);
    const bool kept = i % static_cast<std::size_t>(n_draws) != 0 && randgen::uniform(gen) < repeat;
    if (kept) draws[i] = draws[i - 1];
  }
  return draws;
}

struct TiedCase {
  const char* name;
  std::int32_t n_chains;
  std::int32_t n_draws;
  std::vector<double> draws;
  ChainDiagnostics expected;  // rhat, bulk_rhat, folded_rhat, bulk_ess, tail_ess
};

// The diagnostics of draws with ties, to the bit: runs of equal draws (zeros of either sign
// among them, and ties on both sides of the median once folded) share their average rank.
TEST(EngineDiagnostics, DrawsWithTiesGivePinnedDiagnostics) {
  const std::vector<TiedCase> cases = {
      {"grid of halves, odd chains",
       3,
       9,
       {0.5,  0.5, -1.0, 0.0,  2.0, 0.5,  -0.0, 1.5, 1.5,   //
        -0.5, 1.0, 1.0,  1.0,  0.0, -1.5, 0.5,  2.5, -0.5,  //
        1.5,  1.5, 0.0,  -0.5, 0.5, 0.5,  3.0,  1.0, -0.0},
       {0x1.e61d385ad6b29p-1, 0x1.e61d385ad6b29p-1, 0x1.dd66e2ac126b5p-1, 0x1.090024988acbep+5,
        0x1.090024988acbep+5}},
      {"rejected moves on a grid",
       4,
       200,
       tied_chains(4, 200, 0.1, 0.3, 29),
       {0x1.039c680f1dabcp+0, 0x1.039c680f1dabcp+0, 0x1.ff690f12f7acap-1, 0x1.b7dbec528d66cp+7,
        0x1.3ff166587cedbp+8}},
  };
  for (const TiedCase& c : cases) {
    // A diagnoser that worked on other draws before gives what a fresh one gives.
    const RankScores scores(2 * static_cast<std::int64_t>(c.n_chains) * (c.n_draws / 2));
    ChainDiagnoser diagnoser(c.n_chains, c.n_draws, scores);
    const std::vector<double> other(c.draws.rbegin(), c.draws.rend());
    diagnoser(other.data());
    const ChainDiagnostics reused = diagnoser(c.draws.data());
    for (const ChainDiagnostics& d :
         {diagnose_chains(c.draws.data(), c.n_chains, c.n_draws), reused}) {
      EXPECT_EQ(d.rhat, c.expected.rhat) << c.name;
      EXPECT_EQ(d.bulk_rhat, c.expected.bulk_rhat) << c.name;
      EXPECT_EQ(d.folded_rhat, c.expected.folded_rhat) << c.name;
      EXPECT_EQ(d.bulk_ess, c.expected.bulk_ess) << c.name;
      EXPECT_EQ(d.tail_ess, c.expected.tail_ess) << c.name;
    }
  }
}

TEST(EngineDiagnostics, PotentialScaleReductionOfTwoSmallChains) {
  // Means 1 and 3, variances 2 and 2: W = 2, B / N = 2, var+ = W / 2 + 2 = 3.
  const std::vector<double> draws = {0.0, 2.0, 2.0, 4.0};
  EXPECT_DOUBLE_EQ(potential_scale_reduction(draws.data(), 2, 2), std::sqrt(1.5));
}

struct Ar1Case {
  double phi;
  // Relative, on the bulk ESS: about three times its spread over seeds (5.5 %, 2 %, 4.5 % and
  // 8.5 % of the asymptotic ESS for the phi below), far inside a wrong truncation's error.
  double tolerance;
};

class EngineDiagnosticsAr1 : public testing::TestWithParam<Ar1Case> {};

TEST_P(EngineDiagnosticsAr1, BulkEssIsTheAsymptoticEssOfTheMean) {
  constexpr std::int32_t kChains = 4;
  constexpr std::int32_t kDraws = 4000;
  const Ar1Case c = GetParam();
  const std::vector<double> draws = ar1_chains(kChains, kDraws, c.phi, {0.0}, {1.0}, 2021);
  const ChainDiagnostics d = diagnose_chains(draws.data(), kChains, kDraws);
  const double expected = kChains * kDraws * (1.0 - c.phi) / (1.0 + c.phi);
  RecordProperty("bulk_ess", std::to_string(d.bulk_ess));
  RecordProperty("tail_ess", std::to_string(d.tail_ess));
  RecordProperty("rhat", std::to_string(d.rhat));
  EXPECT_NEAR(d.bulk_ess / expected, 1.0, c.tolerance) << d.bulk_ess << " vs " << expected;
  EXPECT_LT(d.rhat, 1.01);
  EXPECT_GE(d.rhat, d.bulk_rhat);
}

INSTANTIATE_TEST_SUITE_P(Phi, EngineDiagnosticsAr1,
                         testing::Values(Ar1Case{-0.5, 0.15}, Ar1Case{0.0, 0.06},
                                         Ar1Case{0.5, 0.10}, Ar1Case{0.9, 0.20}),
                         [](const testing::TestParamInfo<Ar1Case>& info) {
                           const int percent = static_cast<int>(std::lround(info.param.phi * 100));
                           return (percent < 0 ? "minus" : "") + std::to_string(std::abs(percent));
                         });

TEST(EngineDiagnostics, IidChainsHaveEssAboutTheirSizeAndRhatAboutOne) {
  constexpr std::int32_t kChains = 4;
  constexpr std::int32_t kDraws = 2000;
  const std::vector<double> draws = ar1_chains(kChains, kDraws, 0.0, {0.0}, {1.0}, 7);
  const ChainDiagnostics d = diagnose_chains(draws.data(), kChains, kDraws);
  RecordProperty("bulk_ess", std::to_string(d.bulk_ess));
  RecordProperty("tail_ess", std::to_string(d.tail_ess));
  EXPECT_NEAR(d.bulk_ess / (kChains * kDraws), 1.0, 0.05);
  EXPECT_NEAR(d.tail_ess / (kChains * kDraws), 1.0, 0.10);
  EXPECT_LT(d.rhat, 1.01);
  EXPECT_GT(d.rhat, 0.99);
}

TEST(EngineDiagnostics, ChainsOfDifferentMeansHaveRhatWellAboveOne) {
  const std::vector<double> draws = ar1_chains(4, 1000, 0.5, {0.0, 0.0, 0.0, 1.0}, {1.0}, 11);
  const ChainDiagnostics d = diagnose_chains(draws.data(), 4, 1000);
  RecordProperty("bulk_rhat", std::to_string(d.bulk_rhat));
  EXPECT_GT(d.bulk_rhat, 1.05);
  EXPECT_GE(d.rhat, d.bulk_rhat);
}

TEST(EngineDiagnostics, ChainsOfDifferentSpreadsAreCaughtByTheFoldedRhat) {
  const std::vector<double> draws = ar1_chains(4, 1000, 0.0, {0.0}, {1.0, 1.0, 1.0, 3.0}, 13);
  const ChainDiagnostics d = diagnose_chains(draws.data(), 4, 1000);
  RecordProperty("bulk_rhat", std::to_string(d.bulk_rhat));
  RecordProperty("folded_rhat", std::to_string(d.folded_rhat));
  EXPECT_LT(d.bulk_rhat, 1.01);
  EXPECT_GT(d.folded_rhat, 1.05);
  EXPECT_EQ(d.rhat, d.folded_rhat);
}

TEST(EngineDiagnostics, SplittingCatchesAChainThatDriftsBetweenItsHalves) {
  std::vector<double> draws = ar1_chains(1, 1000, 0.0, {0.0}, {1.0}, 17);
  for (std::size_t n = 500; n < draws.size(); ++n) draws[n] += 1.0;
  const ChainDiagnostics d = diagnose_chains(draws.data(), 1, 1000);
  EXPECT_GT(d.rhat, 1.05);
}

TEST(EngineDiagnostics, ConstantOrNonFiniteDrawsGiveNaN) {
  const std::vector<double> constant(2 * 10, 0.5);
  std::vector<double> infinite = ar1_chains(2, 10, 0.0, {0.0}, {1.0}, 19);
  infinite[3] = INFINITY;
  for (const std::vector<double>* draws :
       {&constant, static_cast<const std::vector<double>*>(&infinite)}) {
    const ChainDiagnostics d = diagnose_chains(draws->data(), 2, 10);
    for (const double value : {d.rhat, d.bulk_rhat, d.folded_rhat, d.bulk_ess, d.tail_ess}) {
      EXPECT_TRUE(std::isnan(value)) << value;
    }
  }
}

TEST(EngineDiagnostics, RejectsFewerThanFourDrawsOrNoChain) {
  const std::vector<double> draws(12, 0.0);
  const auto message = [&](std::int32_t chains, std::int32_t n) {
    try {
      diagnose_chains(draws.data(), chains, n);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message(4, 3), "convergence diagnostics need at least 4 draws per chain");
  EXPECT_EQ(message(0, 4), "convergence diagnostics need at least one chain");
  // Four or five draws (the middle one dropped) split into chains of two.
  const std::vector<double> odd = ar1_chains(2, 5, 0.0, {0.0}, {1.0}, 23);
  EXPECT_TRUE(std::isfinite(diagnose_chains(odd.data(), 2, 5).bulk_rhat));
  EXPECT_EQ(message(3, 4), "accepted");
}

}  // namespace
}  // namespace discotune::engine
