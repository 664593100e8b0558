// The fast engine's per-unit dispersion model: its numbers do not depend on the thread count, it
// recovers per-unit dispersions and their trend in abundance on a table simulated with them, and
// it widens the log-ratio spread of a unit whose replicates disagree far beyond the others'.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "chains/chains.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"
#include "generator_support.hpp"
#include "randgen/variates.hpp"

namespace discotune::engine {
namespace {

constexpr chains::Priors kPriors{1.0, 1.0, 1.0, 1.0};
constexpr TwoGroupOptions kPerUnit{DispersionModel::per_unit};

// A table whose unit j has mean count mu_j per cell (log-uniform on [kLowCount, kHighCount]) in
// both groups and 1/phi_j = (kFloor + kSlope / mu_j) e^(kSpread z_j), library sizes near 10^6:
// the simulator's trend, ln phi about ln mu - ln kSlope at low counts and ln(1 / kFloor) at
// high ones, curved all the way between.
constexpr double kLowCount = 30.0;
constexpr double kHighCount = 3000.0;
constexpr double kFloor = 0.02;
constexpr double kSlope = 4.0;
constexpr double kSpread = 0.5;

struct HeterogeneousTable {
  std::int32_t n_units;
  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> scale_factors;
  std::vector<double> phi;
  chains::CountTable table() const {
    return {n_units, {3, 3}, counts.data(), scale_factors.data()};
  }
};

HeterogeneousTable simulate(std::int32_t n_units, std::int32_t seed) {
  randgen::StandaloneGenerator gen = test::seeded(seed);
  HeterogeneousTable t{n_units, {}, {950000, 1200000, 1050000, 880000, 1130000, 1010000}, {}};
  const auto units = static_cast<std::size_t>(n_units);
  t.counts.assign(6 * units, 0);
  t.phi.resize(units);
  for (std::size_t j = 0; j < units; ++j) {
    const double mu =
        std::exp(randgen::uniform_between(gen, std::log(kLowCount), std::log(kHighCount)));
    const double rate = mu * 1e-6;
    t.phi[j] = 1.0 / ((kFloor + kSlope / mu) * std::exp(randgen::draw_normal(gen, 0.0, kSpread)));
    for (std::size_t c = 0; c < 6; ++c) {
      const double mean = static_cast<double>(t.scale_factors[c]) * rate *
                          randgen::draw_gamma(gen, t.phi[j], t.phi[j]);
      t.counts[c * units + j] = randgen::draw_poisson(gen, mean);
    }
  }
  return t;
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
  EXPECT_EQ(fit.trend.basis.knots, base.trend.basis.knots);
  EXPECT_EQ(fit.trend.coefficients, base.trend.coefficients);
  EXPECT_EQ(fit.trend.tau, base.trend.tau);
}

TEST(EnginePerUnitDispersion, SameNumbersOnOneTwoAndSevenThreads) {
  const HeterogeneousTable t = simulate(2000, 4242);  // 8 blocks
  const chains::Schedule schedule{20, 30};
  const ChainKey key{99, static_cast<std::uint64_t>(Stage::two_group_means), 3};
  Executor one(1);
  const TwoGroupFit base = fit_two_group(t.table(), kPriors, schedule, key, one, kPerUnit);
  ASSERT_EQ(base.unit_phi.size(), 2000U);
  for (const int threads : {2, 7}) {
    Executor executor(threads);
    const TwoGroupFit fit = fit_two_group(t.table(), kPriors, schedule, key, executor, kPerUnit);
    SCOPED_TRACE(std::to_string(threads) + " threads");
    expect_same_fit(fit, base);
  }
}

// The units' l_j in increasing order, and the true ln phi_j in the same order.
struct ByAbundance {
  std::vector<double> log_mean, log_phi;
};

ByAbundance by_abundance(const HeterogeneousTable& t) {
  const auto units = static_cast<std::size_t>(t.n_units);
  std::vector<double> l(units);
  log_mean_counts(t.table(), l.data());
  std::vector<std::size_t> order(units);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return l[a] < l[b]; });
  ByAbundance out;
  for (const std::size_t j : order) {
    out.log_mean.push_back(l[j]);
    out.log_phi.push_back(std::log(t.phi[j]));
  }
  return out;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The median l and the true median ln phi of the units from..to in order of l.
struct Tenth {
  double log_mean, log_phi;
};

Tenth tenth_of(const ByAbundance& u, std::size_t from, std::size_t to) {
  const auto begin = static_cast<std::ptrdiff_t>(from);
  const auto end = static_cast<std::ptrdiff_t>(to);
  return {median_of({u.log_mean.begin() + begin, u.log_mean.begin() + end}),
          median_of({u.log_phi.begin() + begin, u.log_phi.begin() + end})};
}

TEST(EnginePerUnitDispersion, RecoversUnitDispersionsAndTheirCurvedTrend) {
  const HeterogeneousTable t = simulate(3000, 777);
  const chains::Schedule schedule{200, 300};
  const ChainKey key{2024, static_cast<std::uint64_t>(Stage::two_group_means), 0};
  Executor executor(4);
  const TwoGroupFit fit = fit_two_group(t.table(), kPriors, schedule, key, executor, kPerUnit);
  const TwoGroupFit common = fit_two_group(t.table(), kPriors, schedule, key, executor);
  EXPECT_TRUE(common.unit_phi.empty());
  const double rho = rank_correlation(t.phi, fit.unit_phi);
  const std::vector<double> constant(t.phi.size(), common.phi[0]);
  const double common_rho = rank_correlation(t.phi, constant);
  RecordProperty("rank_correlation", std::to_string(rho));
  RecordProperty("tau", std::to_string(fit.trend.tau));
  // The fitted centre against the true median ln phi_j in the lowest, middle and highest tenth
  // of the units by l, at each tenth's median l. The rate prior's one scale per group pulls the
  // phi_j of the least abundant units down (with the scale held near 0 the pull goes), hence the
  // wider bound at the low end.
  const ByAbundance u = by_abundance(t);
  const std::size_t n = u.log_mean.size();
  const std::array<Tenth, 3> tenths = {tenth_of(u, 0, n / 10), tenth_of(u, 9 * n / 20, 11 * n / 20),
                                       tenth_of(u, n - n / 10, n)};
  const std::array<double, 3> bounds = {0.4, 0.1, 0.1};
  const std::array<const char*, 3> names = {"low", "middle", "high"};
  for (std::size_t i = 0; i < 3; ++i) {
    const double centre = fit.trend.centre(tenths[i].log_mean);
    RecordProperty(std::string(names[i]) + "_centre", std::to_string(centre));
    RecordProperty(std::string(names[i]) + "_truth", std::to_string(tenths[i].log_phi));
    EXPECT_NEAR(centre, tenths[i].log_phi, bounds[i]) << names[i] << " tenth";
  }
  // No straight line meets all three bounds: the middle truth stands further above the chord
  // between the outer two than the bounds, carried to the middle, allow.
  const double w =
      (tenths[1].log_mean - tenths[0].log_mean) / (tenths[2].log_mean - tenths[0].log_mean);
  const double chord = (1.0 - w) * tenths[0].log_phi + w * tenths[2].log_phi;
  RecordProperty("middle_above_chord", std::to_string(tenths[1].log_phi - chord));
  RecordProperty("allowed", std::to_string(bounds[1] + (1.0 - w) * bounds[0] + w * bounds[2]));
  EXPECT_GT(tenths[1].log_phi - chord, bounds[1] + (1.0 - w) * bounds[0] + w * bounds[2]);
  // Measured: centres 1.763 / 3.403 / 3.802 against true medians 2.044 / 3.412 / 3.838 (low,
  // middle, high; the straight-line trend this spline replaced: 2.235 / 3.161 / 4.053); the
  // middle truth 0.454 above the chord, 0.347 allowed; rank correlation 0.812 (the common fit:
  // 0, one phi for all); tau 0.516 (true 0.5).
  EXPECT_GT(rho, 0.75);
  EXPECT_LT(common_rho, 0.75);
  EXPECT_NEAR(fit.trend.tau, kSpread, 0.1);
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
  // Measured: 0.958 per unit (phi_j 1.26) against 0.297 with one phi per group.
  EXPECT_GT(sd_per_unit, 2.5 * sd_common);
  EXPECT_GT(sd_per_unit, 0.75);
}

}  // namespace
}  // namespace discotune::engine
