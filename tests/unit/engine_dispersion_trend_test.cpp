// The per-unit dispersion model's trend: the knots at quantiles of the units' l_j, the natural
// cubic spline basis (exact values, straight beyond the outer knots), the knots that collapse
// when the l_j take few values, and a fit whose l_j leave the basis short of rank.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"

namespace discotune::engine {
namespace {

// l = 0, 1, ..., 100 (in any order): the quantiles 0.05, 0.35, 0.65, 0.95 are 5, 35, 65, 95.
TEST(EngineDispersionTrend, KnotsAtQuantilesOfTheLogMeans) {
  std::vector<double> l(101);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = static_cast<double>((i * 37) % 101);
  const TrendBasis basis = TrendBasis::at_quantiles(l.data(), l.size());
  ASSERT_EQ(basis.n_knots, 4);
  EXPECT_EQ(basis.knots, (std::array<double, 4>{5.0, 35.0, 65.0, 95.0}));
  EXPECT_EQ(basis.size(), 4);
}

// Knots 5, 35, 65, 95, so z = (l - 5) / 90 and z_k = 0, 1/3, 2/3, 1:
//   B3 = z^3 - 3 (z - 2/3)+^3 + 2 (z - 1)+^3,  B4 = (z - 1/3)+^3 - 2 (z - 2/3)+^3 + (z - 1)+^3,
// which beyond z = 1 are the lines 2z - 10/9 and 2z/3 - 4/9, and below z = 0 are 0.
TEST(EngineDispersionTrend, NaturalCubicSplineBasis) {
  const TrendBasis basis{4, {5.0, 35.0, 65.0, 95.0}};
  struct Case {
    double l;
    std::array<double, 4> row;
  };
  const double third = 1.0 / 3.0;
  const std::array<Case, 6> cases = {{
      {-40.0, {1.0, -0.5, 0.0, 0.0}},
      {5.0, {1.0, 0.0, 0.0, 0.0}},
      {50.0, {1.0, 0.5, 0.125, 1.0 / 216.0}},
      {65.0, {1.0, 2.0 * third, 8.0 / 27.0, 1.0 / 27.0}},
      {125.0, {1.0, 4.0 * third, 14.0 / 9.0, 4.0 / 9.0}},
      {185.0, {1.0, 2.0, 4.0 - 10.0 / 9.0, 4.0 / 3.0 - 4.0 / 9.0}},
  }};
  for (const Case& c : cases) {
    std::array<double, 4> row{};
    basis.evaluate(c.l, row.data());
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(row[k], c.row[k], 1e-12) << c.l << " " << k;
  }
  // The centre of a trend is its coefficients times the basis.
  const DispersionTrend trend{basis, {2.0, 0.5, -1.0, 3.0}, 0.4};
  EXPECT_NEAR(trend.centre(50.0), 2.0 + 0.25 - 0.125 + 3.0 / 216.0, 1e-12);
}

// Knots closer than the gap collapse: every l alike leaves the constant, two values the line.
TEST(EngineDispersionTrend, FewDistinctLogMeansLeaveFewerKnots) {
  std::vector<double> same(50, -3.0);
  const TrendBasis constant = TrendBasis::at_quantiles(same.data(), same.size());
  EXPECT_EQ(constant.n_knots, 1);
  EXPECT_EQ(constant.size(), 1);
  std::vector<double> two(50, -3.0);
  for (std::size_t i = 0; i < 25; ++i) two[i] = -1.0;
  const TrendBasis line = TrendBasis::at_quantiles(two.data(), two.size());
  ASSERT_EQ(line.n_knots, 2);
  EXPECT_EQ(line.knots[0], -3.0);
  EXPECT_EQ(line.knots[1], -1.0);
  std::array<double, 4> row{};
  line.evaluate(0.0, row.data());
  EXPECT_EQ(row[0], 1.0);
  EXPECT_EQ(row[1], 1.5);
}

// 22 units on three count levels (3, 11 and 8 units): the quantile positions 1.05, 7.35, 13.65
// and 19.95 give four distinct knots, but the l_j have three values, so the four basis functions
// span three dimensions and one is left out of the fit (kept, its coefficient would be drawn
// with a huge variance along a direction the l_j cannot see). Every number stays finite, and
// the centre at and between the levels stays within 1 of the range of the fit's ln phi_j.
TEST(EngineDispersionTrend, FitsWhenTheBasisIsShortOfRank) {
  constexpr std::int32_t kUnits = 22;
  const std::vector<std::int32_t> scale_factors(6, 1000);
  std::vector<std::int32_t> counts(6 * kUnits);
  const std::array<std::array<std::int32_t, 6>, 3> levels = {
      {{8, 12, 10, 9, 13, 7}, {40, 55, 61, 38, 47, 52}, {300, 260, 350, 280, 310, 330}}};
  std::vector<double> l(kUnits);
  for (std::int32_t j = 0; j < kUnits; ++j) {
    const std::size_t level = j < 3 ? 0 : (j < 14 ? 1 : 2);
    for (std::size_t c = 0; c < 6; ++c) counts[c * kUnits + j] = levels[level][c];
  }
  const chains::CountTable table{kUnits, {3, 3}, counts.data(), scale_factors.data()};
  log_mean_counts(table, l.data());
  std::vector<double> sorted = l;
  const TrendBasis basis = TrendBasis::at_quantiles(sorted.data(), sorted.size());
  ASSERT_EQ(basis.n_knots, 4);
  Executor executor(2);
  const TwoGroupFit fit = fit_two_group(table, {1.0, 1.0, 1.0, 1.0}, {50, 100}, {7, 1, 0}, executor,
                                        TwoGroupOptions{DispersionModel::per_unit});
  EXPECT_TRUE(std::isfinite(fit.trend.tau));
  double low = std::numeric_limits<double>::infinity(), high = 0.0;
  for (const double phi : fit.unit_phi) {
    ASSERT_TRUE(std::isfinite(phi));
    low = std::min(low, phi);
    high = std::max(high, phi);
  }
  for (const double at : {l[0], 0.5 * (l[0] + l[3]), l[3], 0.5 * (l[3] + l[14]), l[14]}) {
    const double centre = fit.trend.centre(at);
    ASSERT_TRUE(std::isfinite(centre)) << at;
    EXPECT_GT(centre, std::log(low) - 1.0) << at;
    EXPECT_LT(centre, std::log(high) + 1.0) << at;
  }
}

}  // namespace
}  // namespace discotune::engine
