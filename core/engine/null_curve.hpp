// The fast engine's calibration of the cut by the null curve: synthetic tables that look like the
// data, scored by the data's own chain, give the distribution of the evidence of units that do
// not change; the estimated false discovery proportion of the top K ranks is the expected count
// of such units at or above the K-th evidence over K, and the cut is the largest K whose estimate
// is at or below the level.
//
// Evidence. A unit's evidence is |mean| / sd of its posterior log ratio: continuous, so the
// ranking has no mass of ties (the score, a fraction of kept sweeps, ties at 1 among the top
// units).
//
// Synthetic tables. Each of `tables` tables has n_sim units; unit i copies observed unit
// j = floor(i n / n_sim), so every table spreads over the observed abundances as the data do:
//   - its rate in both groups is the unit's pooled rate; a cell of column c is negative binomial
//     of mean s_c times the rate;
//   - its dispersion: under the common model the group's phi_g; under the per-unit model a draw
//     ln phi = centre(l_j) + tau z around the fitted trend at the unit's abundance l_j;
//   - with probability w_j it is flagged and its groups' rates differ by a log ratio drawn from
//     the posterior of the unit's effect under the effect prior below (so the effects are the
//     observed ones shrunk, not the top units' raw estimates), split evenly between the groups.
// The effect prior is a point mass at 0 and a normal slab, d_j ~ (1 - share) delta_0 +
// share N(0, sd^2), fitted by EM to the observed posterior means and sds of the log ratios
// taken as normal measurements; w_j is the posterior weight of the slab. On data with nothing
// changing the slab's share and sd fall towards 0. Where the weights average above four fifths
// (a contrast that moves most units a little, as a sequencing batch does), each is scaled down
// so that they average four fifths: the estimate rests on the unflagged units alone, and a
// table of them all flagged would leave it a handful.
//
// The estimate. Only the null (unflagged) synthetic units enter it. Each ranked unit's tail
// probability p(t) is the share of the M null units of all tables at or above its evidence t,
// (c(t) + a) / (M + a), smoothed in the upper tail by a fitted model (engine/null_tail.hpp), so
// that it keeps falling past the largest null. The pseudo-count a is one per four tables (at
// least 1): the top rank's estimate, n a / (M + a) where no null reaches it, then stays where
// four tables put it (above the usual levels), so that more tables sharpen the estimate near the
// cut without declaring, on data where nothing changes, the few units that lie beyond every null.
// At rank K (evidence t_K) the raw estimate is min(1, n p(t_K) / K): every observed unit is taken
// as one that may not change, as Benjamini and Hochberg do, which is conservative by the share that
// does. The curve is the raw estimate made monotone from the bottom rank up, q_K = min_{K' >= K}
// raw(K'), and it is each ranked unit's q-value; the cut is the largest K with q_K <= level (0 when
// there is none), so a unit is declared exactly when its q-value is at or below the level. The
// bound beside each estimate takes h + z sqrt(h) in place of h = (M + 1) p(t), the null count p
// stands for (z = 1.2816, a one-sided 90 % bound on the simulation's count).
//
// The fitted tail is used only where the empirical share alone declares something at the level;
// else the empirical share stands throughout. Its floor 1 / (M + 1) is what keeps a table where
// nothing changes from any call (n / (M + 1) is above the level at four tables), and past the
// nulls the fitted tail is an extrapolation: on tables of 2 + 2 replicates where nothing changed
// the observed top units lay beyond what the nulls' tail predicted, and it declared them.
//
// The spread. The cut is computed again from each table's nulls alone (the same estimate, the
// table's M_r in place of M, its tail fitted where that of all the nulls is): how far the
// simulation's error moves it.
//
// Streams. Table r draws its units block by block (kSyntheticBlock units) from the stream
// (seed, null-curve stage, r, block) at the sweep word kSyntheticSweep, unit after unit: the
// flag's uniform, the effect's normal (flagged units), the dispersion's normal (per-unit model),
// then the cells group by group, replicate by replicate. Its chain is keyed (seed, null-curve
// stage, r). So every number is the same for any thread count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/function_ref.hpp"
#include "chains/chains.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"

namespace discotune::engine {

// Two, four and eight tables kept the same level and power (docs/benchmarks.md); z of a 90 % bound.
inline constexpr std::int32_t kNullCurveTables = 4;
// Under the per-unit model's marginal sampler, whose tables cost no chain: at least 16 tables,
// and more until the null units expected at or above the cut reach kMarginalNullsAtCut, at most
// kMarginalMaxTables. The cut's Monte Carlo sd is about 50 / sqrt(nulls at the cut) per cent
// (on pasilla, bottomly and the example over ten seeds, with 16 and 32 tables), so 1,500 put it
// near 1.3 %: pasilla takes about 63 tables, bottomly 50, and the example, whose cut is small,
// about 320 (docs/benchmarks.md).
inline constexpr std::int32_t kMarginalCurveTables = 16;
inline constexpr double kMarginalNullsAtCut = 1500.0;
inline constexpr std::int32_t kMarginalMaxTables = 1000;
// and at most this many synthetic units in all (about 9 s of one core), so that the extra tables
// never cost more than that: the example's 1,678 units take at most 312 tables, pasilla's 8,077
// at most 64, and a table of 32,768 units or more keeps its 16.
inline constexpr std::int64_t kMarginalMaxSyntheticUnits = std::int64_t{1} << 19;

// The most tables the marginal sampler's calibration may take for tables of n_sim units.
std::int32_t marginal_max_tables(std::int32_t n_sim);
inline constexpr double kCurveBoundZ = 1.2816;

// |mean| / sd; 0 when sd is not positive or either is not a number.
double evidence(double log_ratio_mean, double log_ratio_sd);

// The units by decreasing evidence, ties in unit order.
void order_by_evidence(const double* evidence, std::int32_t n, std::int32_t* order);

struct EffectPrior {
  double share = 0.0;  // of the slab
  double sd = 0.0;     // of the slab, natural log
};

// The EM fit of the effect prior to the units whose mean is a number and whose sd is finite and
// positive ({0, 0} when there is none).
EffectPrior fit_effect_prior(const double* log_ratio_mean, const double* log_ratio_sd,
                             std::int32_t n);

// What the synthetic tables copy: the fitted units and their fit.
struct NullCurveData {
  chains::CountTable table;      // the fitted units' counts, layout and scale factors
  const double* pooled_rates;    // n_units
  const double* log_ratio_mean;  // n_units, natural log
  const double* log_ratio_sd;    // n_units
  DispersionModel dispersion;
  std::array<double, 2> phi{};  // the common model's phi_g
  DispersionTrend trend;        // the per-unit model's trend
  chains::Priors priors{};
  chains::Schedule schedule{};                        // of every synthetic table's chain
  UnitSampler unit_sampler = UnitSampler::augmented;  // the per-unit model's, as the data's fit
  // The marginal sampler's design, if any, and the units' fitted nuisance coefficients
  // (n_units x design.terms, by unit), which the synthetic units keep: a cell's mean is then
  // s_c times the rate times exp(z_c . gamma_j). pooled_rates are then the design's null rates.
  UnitDesign design{};
  const double* nuisance = nullptr;
};

struct NullCurveSettings {
  std::uint64_t seed = 0;
  std::int32_t n_sim = 0;  // synthetic units per table, >= 1
  std::int32_t tables = kNullCurveTables;
  double level = 0.05;
  // With nulls_at_cut > 0: after `tables` tables, when the cut is above 0 and the null units
  // expected at or above it (M p at the cut) are fewer than nulls_at_cut, one more round of
  // tables, as many as that count asks for in proportion, up to max_tables in all.
  double nulls_at_cut = 0.0;
  std::int32_t max_tables = 0;
};

struct CurvePoint {
  std::int32_t cut;
  double evidence;            // at the cut's rank
  std::int64_t null_reached;  // null synthetic units at or above it, c(t)
  double estimate;            // q at the cut
  double bound;               // the monotone bound at the cut
};

// The fitted upper tail of the null evidences (engine/null_tail.hpp).
struct NullTailModel {
  double threshold = 0.0;
  std::int64_t exceedances = 0;
  double shape = 0.0;
  double scale = 0.0;
};

struct NullCurve {
  EffectPrior prior;
  std::int64_t null_units = 0;     // M
  std::int64_t flagged_units = 0;  // over all tables
  std::int32_t cut = 0;
  double estimate = 0.0;                 // q at the cut (0 when the cut is 0)
  std::vector<double> p;                 // p[K - 1]: the tail probability of rank K's evidence
  std::vector<double> q;                 // q[K - 1]: the q-value of rank K
  std::optional<NullTailModel> tail;     // absent where p is the empirical share throughout
  std::vector<std::int32_t> table_cuts;  // the cut from each table's nulls alone, per table run
  std::vector<CurvePoint> points;  // at about 40 cuts from 1 to n, spaced by ratio, and the cut
};

// Told after each table: (tables done, tables in all), the second 0 while more tables may follow.
using NullCurveProgress = FunctionRef<void(std::int32_t, std::int32_t)>;

// `order` is order_by_evidence of `observed` (the units' evidence). Throws std::invalid_argument
// when n_sim < 1, tables < 1 or the level is not in [0, 1], and what the chain throws on a bad
// table.
NullCurve calibrate_by_null_curve(const NullCurveData& data, const NullCurveSettings& settings,
                                  const double* observed, const std::int32_t* order,
                                  Executor& executor, const NullCurveProgress* progress = nullptr);

}  // namespace discotune::engine
