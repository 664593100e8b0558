// The fast engine's null-curve calibration: the effect prior's EM recovers a known mixture, the
// q-values never fall down the ranks and declare exactly the cut, a table where nothing changes
// declares nothing, tables with dispersions that vary from unit to unit keep the level, and the
// numbers do not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "chains/chains.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"
#include "engine/null_curve.hpp"
#include "generator_support.hpp"
#include "randgen/variates.hpp"

namespace discotune::engine {
namespace {

constexpr chains::Priors kPriors{1.0, 1.0, 1.0, 1.0};

TEST(EngineEvidence, IsTheLogRatiosMeanOverItsSdAndZeroWhenUndefined) {
  EXPECT_EQ(evidence(-1.5, 0.5), 3.0);
  EXPECT_EQ(evidence(0.0, 0.5), 0.0);
  for (const double sd : {0.0, -1.0, std::nan("")}) EXPECT_EQ(evidence(1.0, sd), 0.0) << sd;
  EXPECT_EQ(evidence(std::nan(""), 1.0), 0.0);
  const std::vector<double> e = {1.0, 3.0, 1.0, 0.0, 3.0};
  std::vector<std::int32_t> order(e.size());
  order_by_evidence(e.data(), 5, order.data());
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 4, 0, 2, 3}));
}

// Measurements d_j = delta_j + s_j z_j with s_j uniform on [0.2, 0.6] and delta_j 0, or normal
// of sd 1.2 for a share `share` of the units.
struct Measurements {
  std::vector<double> mean, sd;
};
Measurements measure(std::int32_t n, double share, std::int32_t seed) {
  randgen::StandaloneGenerator gen = test::seeded(seed);
  Measurements m;
  for (std::int32_t j = 0; j < n; ++j) {
    const double s = randgen::uniform_between(gen, 0.2, 0.6);
    const double delta =
        randgen::uniform_between(gen, 0.0, 1.0) < share ? randgen::draw_normal(gen, 0.0, 1.2) : 0.0;
    m.mean.push_back(delta + randgen::draw_normal(gen, 0.0, s));
    m.sd.push_back(s);
  }
  return m;
}

TEST(EngineEffectPrior, RecoversTheShareAndSpreadOfTheChangedUnits) {
  const Measurements m = measure(6000, 0.15, 31);
  const EffectPrior prior = fit_effect_prior(m.mean.data(), m.sd.data(), 6000);
  RecordProperty("share", std::to_string(prior.share));
  RecordProperty("sd", std::to_string(prior.sd));
  EXPECT_NEAR(prior.share, 0.15, 0.03);
  EXPECT_NEAR(prior.sd, 1.2, 0.15);
  // With nothing changing the slab all but vanishes: its share times its variance, 0.216 above, is
  // below 0.002 (measured: share 0.05 of sd 0.13, narrower than any unit's noise; EM creeps to
  // the boundary slowly).
  const Measurements null = measure(6000, 0.0, 32);
  const EffectPrior vanishing = fit_effect_prior(null.mean.data(), null.sd.data(), 6000);
  RecordProperty("null_share", std::to_string(vanishing.share));
  RecordProperty("null_sd", std::to_string(vanishing.sd));
  EXPECT_LT(vanishing.share * vanishing.sd * vanishing.sd, 0.002);
  EXPECT_LT(vanishing.sd, 0.2);
  // Units without a usable measurement are left out; none at all gives no slab.
  const double nan = std::nan("");
  const std::vector<double> unusable_mean = {nan, 1.0}, unusable_sd = {1.0, 0.0};
  const EffectPrior none = fit_effect_prior(unusable_mean.data(), unusable_sd.data(), 2);
  EXPECT_EQ(none.share, 0.0);
  EXPECT_EQ(none.sd, 0.0);
}

// A 3 + 3 table whose unit j has mean count mu_j per cell (log-normal around 100, log sd 1.5)
// and 1/phi_j = (0.02 + 0.3 / mu_j) e^(0.8 z_j), the curved abundance trend of real data (or,
// with `common`, phi_j = 10 for all); a share `changed` of the units change by a factor `fold`
// (3 unless given; up and down in turn) split evenly between the groups.
struct Table {
  std::int32_t n_units;
  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> scale_factors;
  std::vector<bool> changed;
  chains::CountTable table() const {
    return {n_units, {3, 3}, counts.data(), scale_factors.data()};
  }
};

Table simulate(std::int32_t n_units, double changed, std::int32_t seed, bool common = false,
               double fold = 3.0) {
  randgen::StandaloneGenerator gen = test::seeded(seed);
  Table t{n_units, {}, {950, 1200, 1050, 880, 1130, 1010}, {}};
  const auto units = static_cast<std::size_t>(n_units);
  t.counts.assign(6 * units, 0);
  t.changed.assign(units, false);
  for (std::size_t j = 0; j < units; ++j) {
    const double mu = std::exp(randgen::draw_normal(gen, std::log(100.0), 1.5));
    const double spread = std::exp(0.8 * randgen::draw_normal(gen, 0.0, 1.0));
    const double phi = common ? 10.0 : 1.0 / ((0.02 + 0.3 / mu) * spread);
    t.changed[j] = randgen::uniform_between(gen, 0.0, 1.0) < changed;
    const double half = t.changed[j] ? 0.5 * std::log(fold) * (j % 2 == 0 ? 1.0 : -1.0) : 0.0;
    for (std::size_t c = 0; c < 6; ++c) {
      const double mean = mu * std::exp(c < 3 ? -half : half) * t.scale_factors[c] / 1000.0;
      t.counts[c * units + j] =
          randgen::draw_poisson(gen, mean * randgen::draw_gamma(gen, phi, phi));
    }
  }
  return t;
}

struct Calibrated {
  NullCurve curve;
  std::vector<std::int32_t> order;
  double fdp = 0.0;
  double tpr = 0.0;
};

// The null curve's table count: `tables`, then more as NullCurveSettings says.
struct TableCount {
  std::int32_t tables = kNullCurveTables;
  double nulls_at_cut = 0.0;
  std::int32_t max_tables = 0;
};

Calibrated calibrate(const Table& t, DispersionModel model, double level, int threads,
                     std::uint64_t seed, const TableCount& count = {}) {
  Executor executor(threads);
  const chains::Schedule schedule{40, 100};
  const TwoGroupFit fit =
      fit_two_group(t.table(), kPriors, schedule, {seed, 1, 0}, executor, TwoGroupOptions{model});
  const PooledFit pooled = fit_pooled(t.table(), kPriors, schedule, {seed, 2, 0}, executor);
  const auto n = static_cast<std::size_t>(t.n_units);
  std::vector<double> e(n);
  for (std::size_t j = 0; j < n; ++j) e[j] = evidence(fit.log_ratio_mean[j], fit.log_ratio_sd[j]);
  Calibrated out;
  out.order.resize(n);
  order_by_evidence(e.data(), t.n_units, out.order.data());
  const NullCurveData data{t.table(),
                           pooled.rates.data(),
                           fit.log_ratio_mean.data(),
                           fit.log_ratio_sd.data(),
                           model,
                           fit.phi,
                           fit.trend,
                           kPriors,
                           schedule};
  NullCurveSettings settings;
  settings.seed = seed;
  settings.n_sim = t.n_units;
  settings.level = level;
  settings.tables = count.tables;
  settings.nulls_at_cut = count.nulls_at_cut;
  settings.max_tables = count.max_tables;
  out.curve = calibrate_by_null_curve(data, settings, e.data(), out.order.data(), executor);
  std::int32_t false_calls = 0, changed = 0;
  for (std::int32_t k = 0; k < out.curve.cut; ++k) {
    if (!t.changed[static_cast<std::size_t>(out.order[static_cast<std::size_t>(k)])]) ++false_calls;
  }
  for (const bool c : t.changed) changed += c ? 1 : 0;
  out.fdp = out.curve.cut > 0 ? static_cast<double>(false_calls) / out.curve.cut : 0.0;
  out.tpr = changed > 0 ? static_cast<double>(out.curve.cut - false_calls) / changed : 0.0;
  return out;
}

TEST(EngineNullCurve, QValuesRiseDownTheRanksAndDeclareExactlyTheCut) {
  const Table t = simulate(3000, 0.1, 5);
  const Calibrated c = calibrate(t, DispersionModel::per_unit, 0.05, 4, 17);
  ASSERT_EQ(c.curve.q.size(), 3000U);
  ASSERT_EQ(c.curve.p.size(), 3000U);
  ASSERT_GT(c.curve.cut, 0);
  for (std::size_t k = 0; k < c.curve.q.size(); ++k) {
    if (k > 0) {
      ASSERT_GE(c.curve.q[k], c.curve.q[k - 1]) << k;
      ASSERT_GE(c.curve.p[k], c.curve.p[k - 1]) << k;
    }
    ASSERT_GE(c.curve.q[k], c.curve.p[k]) << k;
    ASSERT_EQ(c.curve.q[k] <= 0.05, static_cast<std::int32_t>(k) < c.curve.cut) << k;
  }
  // The fitted tail resolves the top: the ten strongest units have distinct tail probabilities,
  // the first far below the empirical share's floor 1 / (M + 1), and the top q-value is below the
  // floor the empirical share put on it, n / (M + 1).
  ASSERT_TRUE(c.curve.tail.has_value());
  const double floor = 1.0 / (static_cast<double>(c.curve.null_units) + 1.0);
  EXPECT_LT(c.curve.p[0], 0.1 * floor);
  for (std::size_t k = 1; k < 10; ++k) EXPECT_GT(c.curve.p[k], c.curve.p[k - 1]) << k;
  EXPECT_LT(c.curve.q[0], 3000.0 * floor);
  // The cut from each table's nulls alone.
  ASSERT_EQ(c.curve.table_cuts.size(), 4U);
  for (const std::int32_t cut : c.curve.table_cuts) EXPECT_GT(cut, 0);
  EXPECT_EQ(c.curve.estimate, c.curve.q[static_cast<std::size_t>(c.curve.cut - 1)]);
  bool reported_cut = false;
  for (const CurvePoint& p : c.curve.points) {
    EXPECT_GE(p.bound, p.estimate);
    reported_cut = reported_cut || p.cut == c.curve.cut;
  }
  EXPECT_TRUE(reported_cut);
  EXPECT_EQ(c.curve.points.front().cut, 1);
  EXPECT_EQ(c.curve.points.back().cut, 3000);
  // Four tables of 3,000 units, each flagged with the slab's weight.
  EXPECT_EQ(c.curve.null_units + c.curve.flagged_units, 4 * 3000);
  EXPECT_GT(c.curve.flagged_units, 4 * 150);
}

// Each model on the tables it describes. The common model on the table with dispersions that vary
// from unit to unit is what the per-unit model mends: it declares 11 units there. Where the
// empirical share declares nothing the fitted tail is not used: it would extrapolate past the
// nulls, and on tables of 2 + 2 replicates where nothing changes it made calls.
TEST(EngineNullCurve, DeclaresNothingWhereNothingChanges) {
  for (const DispersionModel model : {DispersionModel::per_unit, DispersionModel::common}) {
    const bool common = model == DispersionModel::common;
    const Table t = simulate(3000, 0.0, 8, common);
    const Calibrated c = calibrate(t, model, 0.1, 4, 23);
    SCOPED_TRACE(common ? "common" : "per unit");
    EXPECT_EQ(c.curve.cut, 0);
    EXPECT_GT(c.curve.q.front(), 0.1);
    EXPECT_EQ(c.curve.estimate, 0.0);
    // The empirical share declares nothing, so it stands: no tail probability below 1 / (M + 1).
    EXPECT_FALSE(c.curve.tail.has_value());
    EXPECT_GE(c.curve.p.front(), 1.0 / (static_cast<double>(c.curve.null_units) + 1.0));
    EXPECT_EQ(c.curve.table_cuts, std::vector<std::int32_t>(4, 0));
  }
}

// The level kept on tables with dispersions that vary from unit to unit, over three tables (the
// evaluation script under bench/ measures many more): with one dispersion per group the same
// tables declare two to three times the false share asked for (measured 0.10 to 0.13).
TEST(EngineNullCurve, KeepsTheLevelWhereDispersionsVaryFromUnitToUnit) {
  double fdp = 0.0, tpr = 0.0;
  for (const std::int32_t seed : {41, 42, 43}) {
    const Calibrated c = calibrate(simulate(3000, 0.1, seed), DispersionModel::per_unit, 0.05, 4,
                                   static_cast<std::uint64_t>(seed));
    RecordProperty("fdp_" + std::to_string(seed), std::to_string(c.fdp));
    RecordProperty("tpr_" + std::to_string(seed), std::to_string(c.tpr));
    fdp += c.fdp / 3.0;
    tpr += c.tpr / 3.0;
  }
  EXPECT_LE(fdp, 0.07);
  EXPECT_GT(tpr, 0.3);
}

// Where most units change a little (four in five, by a factor 1.5: as a batch moves a table), the
// effect prior puts nearly every unit in its slab; the tables still keep a fifth of their units
// unchanged, and the estimate on them declares at the level (with every unit flagged it had a
// handful of nulls and declared nothing).
TEST(EngineNullCurve, KeepsAFifthOfTheSyntheticUnitsUnchangedWhereMostUnitsChange) {
  const Table t = simulate(3000, 0.8, 12, false, 1.5);
  const Calibrated c = calibrate(t, DispersionModel::per_unit, 0.05, 4, 31);
  EXPECT_GT(c.curve.null_units, 4 * 3000 / 5 - 200);
  EXPECT_LT(c.curve.null_units, 4 * 3000 / 5 + 200);
  EXPECT_GT(c.tpr, 0.1);
  EXPECT_LE(c.fdp, 0.05);
}

// More tables where too few nulls reach the cut: a run that starts with two and asks for more
// than five tables can give stops at five, with the numbers of five tables asked for outright
// (table r is drawn and scored the same way whatever the count); none where nothing is declared
// or where enough nulls reach the cut.
TEST(EngineNullCurve, TakesMoreTablesUntilEnoughNullsReachTheCut) {
  const Table t = simulate(1500, 0.1, 9);
  const Calibrated five = calibrate(t, DispersionModel::per_unit, 0.05, 3, 5, {5});
  const Calibrated grown = calibrate(t, DispersionModel::per_unit, 0.05, 3, 5, {2, 1e9, 5});
  ASSERT_GT(five.curve.cut, 0);
  EXPECT_EQ(grown.curve.table_cuts, five.curve.table_cuts);
  EXPECT_EQ(grown.curve.q, five.curve.q);
  EXPECT_EQ(grown.curve.p, five.curve.p);
  EXPECT_EQ(grown.curve.null_units, five.curve.null_units);
  const Calibrated enough = calibrate(t, DispersionModel::per_unit, 0.05, 3, 5, {2, 1.0, 5});
  EXPECT_EQ(enough.curve.table_cuts.size(), 2U);
  const Calibrated none =
      calibrate(simulate(1500, 0.0, 8), DispersionModel::per_unit, 0.1, 3, 23, {2, 1e9, 5});
  EXPECT_EQ(none.curve.cut, 0);
  EXPECT_EQ(none.curve.table_cuts.size(), 2U);
}

TEST(EngineNullCurve, SameNumbersOnAnyThreadCount) {
  const Table t = simulate(1500, 0.1, 9);  // 6 blocks of the chain and the synthetic tables
  for (const DispersionModel model : {DispersionModel::per_unit, DispersionModel::common}) {
    const Calibrated one = calibrate(t, model, 0.05, 1, 5);
    const Calibrated many = calibrate(t, model, 0.05, 5, 5);
    EXPECT_EQ(one.curve.q, many.curve.q);
    EXPECT_EQ(one.curve.p, many.curve.p);
    EXPECT_EQ(one.curve.table_cuts, many.curve.table_cuts);
    EXPECT_EQ(one.curve.cut, many.curve.cut);
    EXPECT_EQ(one.curve.null_units, many.curve.null_units);
  }
}

TEST(EngineNullCurve, RejectsSettingsWithoutASyntheticUnit) {
  const Table t = simulate(10, 0.0, 1);
  const std::vector<double> zeros(10, 0.0), ones(10, 1.0), rates(10, 0.1);
  const std::vector<std::int32_t> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const NullCurveData data{
      t.table(),  rates.data(), zeros.data(), ones.data(), DispersionModel::common,
      {5.0, 5.0}, {},           kPriors,      {2, 2}};
  Executor executor(1);
  for (const auto& [n_sim, tables, level] :
       {std::tuple{0, 4, 0.05}, std::tuple{10, 0, 0.05}, std::tuple{10, 4, 1.5}}) {
    NullCurveSettings s;
    s.n_sim = n_sim;
    s.tables = tables;
    s.level = level;
    EXPECT_THROW(calibrate_by_null_curve(data, s, zeros.data(), order.data(), executor),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace discotune::engine
