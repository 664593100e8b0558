// The calibration search on fixtures whose estimates do not depend on the chains: an observed
// score above 1 is reached by no synthetic unit (a score is a fraction of kept sweeps), so the
// estimate there is 0; a score at or below 0 is reached by every synthetic unit, so the estimate
// is the share of null units. Rates so small or so large that every synthetic count sits at a
// probability bound make the synthetic matrices known in advance, and the generator after a
// search can then be compared with scoring chains replayed on those matrices.
#include "calibration/calibration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "dispersion/state.hpp"
#include "generator_support.hpp"
#include "randgen/generator.hpp"
#include "randgen/variates.hpp"
#include "samplers/scoring_sampler.hpp"

namespace cal = discotune::calibration;
namespace ch = discotune::chains;
namespace ds = discotune::dispersion;
namespace rg = discotune::randgen;
namespace sm = discotune::samplers;
using discotune::test::record_message;
using discotune::test::recorded_messages;
using discotune::test::same_state;
using discotune::test::seeded;

namespace {

constexpr ch::Priors kPriors{1.0, 1.0, 1.0, 1.0};
constexpr ch::Schedule kShort{5, 5};
constexpr double kLevel = 0.05;
constexpr double kRaisedLevel = 0.055;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// With a dispersion of 2 and scale factor 1: p below 1e-6 (count 0) and above 1 - 1e-6 (count 1).
constexpr double kTiny = 1e-12;
constexpr double kHuge = 1e9;
constexpr std::int32_t kUntouchedCut = -99;
constexpr double kUntouchedFdp = 0.77;

// --- fixtures ---------------------------------------------------------------------------------

struct Problem {
  std::vector<double> scores;       // in unit order
  std::vector<double> group_rates;  // n_units x 2
  std::vector<double> null_rates;
  std::array<double, 2> group_phi{2.0, 2.0};
  double null_phi = 2.0;
  std::int32_t n_sim = 0;
  std::int32_t n_groups = 2;
  std::array<std::int32_t, 2> reps{2, 2};
  std::int32_t n_cols = 4;
  std::vector<std::int32_t> scale_factors{1, 1, 1, 1};
  std::int32_t block = 0;
  std::int32_t start_mode = 0;
  double start_score = 0.0;

  std::int32_t n_units() const { return static_cast<std::int32_t>(scores.size()); }
  cal::CalibrationData data() const {
    return {n_units(),
            n_groups,
            n_cols,
            reps.data(),
            scores.data(),
            scale_factors.data(),
            group_rates.data(),
            null_rates.data(),
            group_phi.data(),
            null_phi,
            kPriors,
            kShort,
            n_sim,
            start_score,
            start_mode};
  }
};

// Observed scores in rank order: ranks 1 .. n_high above 1, the others at or below 0, all
// distinct and decreasing.
std::vector<double> ranked_scores(std::int32_t n, std::int32_t n_high) {
  std::vector<double> a(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) {
    a[i - 1] = i <= n_high ? 2.0 + (n - i) * 1e-3 : -1.0 - i * 1e-3;
  }
  return a;
}

// Ranks `rank` and `rank` + 1 get the same score.
std::vector<double> with_tie(std::vector<double> a, std::int32_t rank) {
  a[rank] = a[rank - 1];
  return a;
}

std::vector<double> with_nan(std::vector<double> a, std::int32_t rank) {
  a[rank - 1] = kNaN;
  return a;
}

// The ranked scores in an order the ranking has to undo: a NaN stays where it is (the ranking
// never moves one), the other scores are reversed across the remaining places.
std::vector<double> scrambled(std::vector<double> a) {
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!std::isnan(a[i])) places.push_back(i);
  }
  for (std::size_t i = 0, j = places.size(); i + 1 < j; ++i, --j) {
    std::swap(a[places[i]], a[places[j - 1]]);
  }
  return a;
}

// Every rate tiny: every synthetic count is 0 and the fill draws nothing.
Problem quiet(const std::vector<double>& ranked, std::int32_t n_sim) {
  Problem p;
  p.scores = scrambled(ranked);
  p.group_rates.assign(2 * ranked.size(), kTiny);
  p.null_rates.assign(ranked.size(), kTiny);
  p.n_sim = n_sim;
  return p;
}

Problem starting(Problem p, std::int32_t block, std::int32_t start_mode = 0,
                 double start_score = 0.0) {
  p.block = block;
  p.start_mode = start_mode;
  p.start_score = start_score;
  return p;
}

struct SearchRun {
  discotune::Fault fault = discotune::Fault::bad_argument;  // until the search returns
  double fdr_level = kLevel;
  std::int32_t block = 0;
  std::int32_t cut = kUntouchedCut;
  double fdp = kUntouchedFdp;
  std::vector<cal::Evaluation> path;
};

SearchRun calibrate(const Problem& problem, rg::Generator& gen, const ds::DispersionState& disp) {
  SearchRun run;
  run.block = problem.block;
  auto record = [&run](const cal::Evaluation& e) { run.path.push_back(e); };
  const cal::Observer observer(record);
  const cal::Calibrated c =
      cal::calibrate(gen, disp, problem.data(), run.fdr_level, run.block, &observer);
  run.fault = c.fault;
  if (c.fault == discotune::Fault::none) {
    run.fdr_level = c.state.fdr_level;
    run.block = c.state.block;
    run.cut = c.state.cut;
    run.fdp = c.state.fdp;
  }
  return run;
}

// --- paths --------------------------------------------------------------------------------------

using Path = std::vector<std::string>;

std::string step(cal::Phase phase, std::int32_t cut) {
  return (phase == cal::Phase::coarse ? "coarse " : "fine ") + std::to_string(cut);
}

Path path_of(const SearchRun& run) {
  Path path;
  for (const cal::Evaluation& e : run.path) path.push_back(step(e.phase, e.cut));
  return path;
}

class PathBuilder {
 public:
  // Coarse cuts from `first` to `last` in steps of 20.
  PathBuilder& coarse(std::int32_t first, std::int32_t last) {
    for (std::int32_t z = first; z <= last; z += 20) path_.push_back(step(cal::Phase::coarse, z));
    return *this;
  }
  PathBuilder& fine(std::initializer_list<std::int32_t> cuts) {
    for (std::int32_t z : cuts) path_.push_back(step(cal::Phase::fine, z));
    return *this;
  }
  // Fine cuts one rank at a time from `from` down to `to`.
  PathBuilder& walk(std::int32_t from, std::int32_t to) {
    for (std::int32_t z = from; z >= to; --z) path_.push_back(step(cal::Phase::fine, z));
    return *this;
  }
  PathBuilder& again(std::int32_t z, int times) {
    for (int i = 0; i < times; ++i) path_.push_back(step(cal::Phase::fine, z));
    return *this;
  }
  Path path() const { return path_; }

 private:
  Path path_;
};

PathBuilder coarse(std::int32_t first, std::int32_t last) {
  PathBuilder builder;
  builder.coarse(first, last);
  return builder;
}

struct Outcome {
  std::int32_t true_positives;
  std::int32_t false_positives;
  double estimate;
};

// What the thresholds make of cut z: nothing reaches a score above 1 or a NaN; every synthetic
// unit reaches a score at or below 0, and the first trunc(z * n_sim / n_units) are flagged (all
// of them at the last rank).
Outcome expected_outcome(const std::vector<double>& ranked, std::int32_t n_sim, std::int32_t z) {
  const auto n = static_cast<std::int32_t>(ranked.size());
  if (!(ranked[z - 1] <= 0.0)) return {0, 0, 0.0};
  const double ratio = static_cast<double>(n_sim) / n;
  const auto flagged = z == n ? n_sim : static_cast<std::int32_t>(std::trunc(z * ratio));
  return {flagged, n_sim - flagged, static_cast<double>(n_sim - flagged) / n_sim};
}

struct SearchCase {
  std::string name;
  std::vector<double> ranked;
  Problem problem;
  Path path;
  std::int32_t cut;
  std::int32_t block;           // on return
  std::int32_t walk_at_switch;  // W after the last coarse evaluation
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

SearchCase search_case(std::string name, std::vector<double> ranked, std::int32_t n_sim, Path path,
                       std::int32_t cut, std::int32_t block, std::int32_t walk) {
  Problem problem = quiet(ranked, n_sim);
  return {
      std::move(name), std::move(ranked), std::move(problem), std::move(path), cut, block, walk};
}

SearchCase started(SearchCase c, std::int32_t block, std::int32_t start_mode = 0,
                   double start_score = 0.0) {
  c.problem = starting(c.problem, block, start_mode, start_score);
  return c;
}

std::vector<SearchCase> search_cases() {
  const auto high45 = ranked_scores(100, 45);
  const auto walk_from_60 = coarse(60, 60).walk(59, 46).again(45, 5).path();
  const auto last_rank_of_50 = coarse(50, 50).again(50, 4).path();
  return {
      // Past block 1 the first overshoot switches; the walk skips rank 58, tied with 57.
      search_case("CoarseToOvershootThenWalkAcrossTie", with_tie(high45, 57), 100,
                  coarse(20, 60).fine({59, 57}).walk(56, 46).again(45, 5).path(), 45, 3, 60),
      // An overshoot at block 1 fixes W = 20 without switching; the next overshoot switches.
      search_case("OvershootAtBlockOneSetsTheWalk", ranked_scores(100, 10), 100,
                  coarse(20, 40).walk(19, 11).again(10, 5).path(), 10, 2, 20),
      // A NaN keeps its input place, rank 53, where no synthetic score reaches it.
      search_case("NotANumberKeepsItsPlace", with_nan(high45, 53), 100,
                  coarse(20, 60).walk(59, 54).again(53, 5).path(), 53, 3, 60),
      // Never acceptable: the walk jumps the tie of ranks 2 and 3; from rank 2 it makes no tie
      // test (that would read below rank 1, and rank 1 holds 0), evaluates rank 1 and ends there
      // without a cut.
      search_case(
          "WalkPastTheTopEndsWithoutCut",
          [] {
            auto a = with_tie(ranked_scores(100, 0), 2);
            a[0] = 0.0;
            return a;
          }(),
          100, coarse(20, 40).walk(19, 4).fine({2, 1}).path(), 0, 2, 20),
      // Acceptable at the last block, 40 of 50: five confirmations end the search.
      search_case("LastBlockConfirmationsEndAfterFive", ranked_scores(50, 50), 50,
                  coarse(20, 40).again(40, 4).path(), 40, 2, 50),
      search_case("LastBlockAtLastRankEndsAtTheWalk", ranked_scores(60, 60), 60,
                  coarse(20, 60).again(60, 4).path(), 60, 3, 60),
      // W = 20 from block 1 stays; rank 40 (NaN) is acceptable at the last block.
      search_case("BlockOneOvershootThenLastBlockConfirmations", with_nan(ranked_scores(50, 0), 40),
                  50, coarse(20, 40).again(40, 4).path(), 40, 2, 20),
      // Starts whose first cut 20 (start / 20 + 1) lies past the last rank evaluate the last rank.
      started(search_case("StartAtLastBlock", ranked_scores(50, 0), 50, last_rank_of_50, 50, 3, 50),
              40),
      started(search_case("StartScoreAtOrBelowEveryScore", ranked_scores(50, 0), 50,
                          last_rank_of_50, 50, 3, 50),
              0, 1, -1e9),
      started(search_case("NegativeStartBeginsAtBlockOne", ranked_scores(50, 50), 50,
                          coarse(20, 40).again(40, 4).path(), 40, 2, 50),
              -45),
      started(search_case("StartBlock45BeginsAt60", high45, 100, walk_from_60, 45, 3, 60), 45),
      started(search_case("StartScoreAboveEveryScoreKeepsTheBlock", high45, 100, walk_from_60, 45,
                          3, 60),
              45, 1, 1e9),
      // Only start mode 1 reads start_score.
      started(search_case("OtherStartModeKeepsTheBlock", high45, 100, walk_from_60, 45, 3, 60), 45,
              2, -1e9),
      // The start is the highest rank whose score reaches start_score: rank 60 past the NaN at
      // rank 50 (block 3, first cut 80), not the 59 scores that reach it.
      started(search_case("StartScorePicksHighestQualifyingRank", with_nan(high45, 50), 100,
                          coarse(80, 80).walk(79, 51).again(50, 5).path(), 50, 4, 80),
              0, 1, -1.0605),
      // 0.05 is raised to 0.055, so overshoots lie above 0.065. With 500 synthetic units the
      // estimate at cut 300 is 33/500 = 0.066 of 321 units (switch) and 32/500 = 0.064 of 320.
      search_case("OvershootAbove0065Switches", ranked_scores(321, 299), 500,
                  coarse(20, 300).again(299, 5).path(), 299, 15, 300),
      search_case("EstimateOf0064DoesNotSwitch", ranked_scores(320, 299), 500,
                  coarse(20, 320).again(320, 4).path(), 320, 16, 320),
      // At the last block, cut 320: 27/500 = 0.054 of 338 units is accepted, 29/500 = 0.058 of 339
      // is not (the walk then starts from the last rank).
      search_case("EstimateOf0054IsAccepted", ranked_scores(338, 319), 500,
                  coarse(20, 320).again(320, 4).path(), 320, 16, 338),
      search_case("EstimateOf0058IsNotAccepted", ranked_scores(339, 319), 500,
                  coarse(20, 320).again(338, 5).path(), 338, 16, 339),
  };
}

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, FollowsThePathTheEstimatesDictate) {
  const SearchCase& c = GetParam();
  auto gen = seeded(4242);
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(c.problem, gen, disp);
  ASSERT_EQ(run.fault, discotune::Fault::none);
  ASSERT_EQ(path_of(run), c.path);

  for (const cal::Evaluation& e : run.path) {
    const Outcome want = expected_outcome(c.ranked, c.problem.n_sim, e.cut);
    EXPECT_EQ(e.true_positives, want.true_positives) << step(e.phase, e.cut);
    EXPECT_EQ(e.false_positives, want.false_positives) << step(e.phase, e.cut);
    EXPECT_EQ(e.estimate, want.estimate) << step(e.phase, e.cut);
  }
  EXPECT_DOUBLE_EQ(run.fdr_level, kRaisedLevel);
  EXPECT_EQ(run.cut, c.cut);
  EXPECT_EQ(run.block, c.block);
  EXPECT_EQ(run.fdp, run.path.back().estimate);

  // Coarse evaluations count the blocks up to the one returned; the fine phase keeps it.
  const auto first_fine =
      std::find_if(run.path.begin(), run.path.end(),
                   [](const cal::Evaluation& e) { return e.phase == cal::Phase::fine; });
  const auto coarse_count = static_cast<std::int32_t>(first_fine - run.path.begin());
  for (std::int32_t i = 0; i < coarse_count; ++i) {
    EXPECT_EQ(run.path[i].block, c.block - coarse_count + 1 + i) << "coarse evaluation " << i;
  }
  for (auto it = first_fine; it != run.path.end(); ++it) EXPECT_EQ(it->block, c.block);
  EXPECT_EQ(run.path[coarse_count - 1].walk, c.walk_at_switch);

  // A cut is chosen only by the fifth of five consecutive acceptable estimates at it.
  const std::size_t n = run.path.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    EXPECT_EQ(run.path[i].chosen_cut, 0) << "evaluation " << i;
  }
  EXPECT_EQ(run.path.back().chosen_cut, c.cut);
  if (c.cut > 0) {
    ASSERT_GE(n, 5u);
    for (int k = 1; k <= 5; ++k) {
      const cal::Evaluation& e = run.path[n - 6 + k];
      EXPECT_EQ(e.cut, c.cut);
      EXPECT_EQ(e.confirmations, k);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calibration, Search, testing::ValuesIn(search_cases()),
                         [](const auto& info) { return info.param.name; });

// --- ranking ------------------------------------------------------------------------------------

struct RankingCase {
  std::vector<double> scores;
  std::vector<std::int32_t> units;  // by rank
};

void PrintTo(const RankingCase& c, std::ostream* os) {
  for (double s : c.scores) *os << s << " ";
}

class ExchangeRanking : public testing::TestWithParam<RankingCase> {};

TEST_P(ExchangeRanking, OrdersTiesAsTheExchangesLeaveThemAndNeverMovesNaN) {
  const RankingCase& c = GetParam();
  const auto n = static_cast<std::int32_t>(c.scores.size());
  std::vector<double> ranked(c.scores.size());
  std::vector<std::int32_t> units(c.scores.size());
  cal::exchange_rank(c.scores.data(), n, ranked.data(), units.data());
  EXPECT_EQ(units, c.units);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const double want = c.scores[units[i]];
    EXPECT_TRUE(ranked[i] == want || (std::isnan(ranked[i]) && std::isnan(want))) << "rank " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, ExchangeRanking,
    testing::Values(
        // The larger score swaps in past the first of a tie, which drops below the second.
        RankingCase{{2.0, 2.0, 2.5}, {2, 1, 0}}, RankingCase{{2.0, 2.5, 2.0}, {1, 0, 2}},
        // Neither stable nor reversed.
        RankingCase{{1.0, 1.0, 1.0, 5.0}, {3, 1, 2, 0}},
        RankingCase{{1.0, kNaN, 3.0, 2.0}, {2, 1, 3, 0}}, RankingCase{{kNaN, 1.0, 2.0}, {0, 2, 1}},
        RankingCase{{0.5}, {0}}, RankingCase{{}, {}}));

// --- synthetic data -----------------------------------------------------------------------------

using Matrix = std::vector<std::int32_t>;  // n_sim x n_cols, column-major

// The generator after one scoring chain per matrix, in order, from `gen` and fresh dispersion
// blocks.
rg::StandaloneGenerator replay(rg::StandaloneGenerator gen, const Problem& p,
                               const std::vector<Matrix>& matrices) {
  ds::StandaloneDispersion disp;
  const std::size_t units = p.n_sim > 0 ? static_cast<std::size_t>(p.n_sim) : 0;
  std::vector<double> scores(units), rates(2 * units), phi(2);
  for (const Matrix& counts : matrices) {
    sm::TwoGroupData data{{p.n_sim, {p.reps[0], p.reps[1]}, counts.data(), p.scale_factors.data()},
                          2,
                          p.n_cols,
                          kPriors,
                          kShort};
    EXPECT_EQ(sm::score_units(gen, disp, data, scores.data(), rates.data(), phi.data()),
              discotune::Fault::none);
  }
  return gen;
}

// Rows [0, n_up) hold `up`, rows [n_up, n_flag) `down`, the others `null` (one count per column).
Matrix matrix(std::int32_t n_sim, std::int32_t n_up, std::int32_t n_flag, std::array<int, 4> up,
              std::array<int, 4> down, std::array<int, 4> null) {
  Matrix m(static_cast<std::size_t>(n_sim) * 4);
  for (std::int32_t i = 0; i < n_sim; ++i) {
    const auto& row = i < n_up ? up : (i < n_flag ? down : null);
    for (int c = 0; c < 4; ++c) m[static_cast<std::size_t>(c) * n_sim + i] = row[c];
  }
  return m;
}

// All scores at or below 0, 40 units, 40 synthetic units: cut 20 overshoots at block 1, cut 40
// is the last rank and the last block, confirmed five times.
Path forty_unit_path() { return coarse(20, 40).again(40, 4).path(); }

struct BoundCase {
  std::string name;
  double rate;
  double phi;
  int count;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class ProbabilityBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(ProbabilityBounds, GiveZeroOrOneWithoutDrawing) {
  const BoundCase& c = GetParam();
  const double prob = c.rate / (c.rate + c.phi);
  ASSERT_TRUE(c.count == 0 ? prob <= 0.000001 : prob > 0.999999) << prob;
  ASSERT_EQ(static_cast<double>(static_cast<float>(c.phi)), c.phi);
  Problem p = quiet(ranked_scores(40, 0), 40);
  p.group_rates.assign(80, c.rate);
  p.null_rates.assign(40, c.rate);
  p.group_phi = {c.phi, c.phi};
  p.null_phi = c.phi;
  const auto start = seeded(77);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), forty_unit_path());
  EXPECT_TRUE(same_state(gen, replay(start, p, std::vector<Matrix>(6, Matrix(160, c.count)))));
}

// Rate 1 with phi = 999999 gives p = 1e-6 exactly (every mean of ones is exact), still 0.
INSTANTIATE_TEST_SUITE_P(Calibration, ProbabilityBounds,
                         testing::Values(BoundCase{"Low", kTiny, 2.0, 0},
                                         BoundCase{"AtLowBound", 1.0, 999999.0, 0},
                                         BoundCase{"High", kHuge, 2.0, 1}),
                         [](const auto& info) { return info.param.name; });

// The probability compares phi rounded to single precision: 0.7 rounds down, and a mean between
// the two thresholds is past the upper bound only with the rounded value.
TEST(ProbabilityBounds, UseTheDispersionRoundedToSinglePrecision) {
  constexpr double kPhi = 0.7;
  constexpr double kBound = 0.999999;
  const double phi_single = static_cast<double>(static_cast<float>(kPhi));
  const double mean = 0.5 * (phi_single + kPhi) * kBound / (1.0 - kBound);
  ASSERT_GT(mean / (mean + phi_single), kBound);
  ASSERT_LE(mean / (mean + kPhi), kBound);

  Problem p = quiet(ranked_scores(40, 0), 40);
  p.group_rates.assign(80, mean);
  p.null_rates.assign(40, mean);
  p.group_phi = {kPhi, kPhi};
  p.null_phi = kPhi;
  const auto start = seeded(76);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), forty_unit_path());
  EXPECT_TRUE(same_state(gen, replay(start, p, std::vector<Matrix>(6, Matrix(160, 1)))));
}

// Real units whose rates put every synthetic count at a bound: an up unit has a tiny group-1 and a
// huge group-2 rate, a down unit the reverse, a level unit two equal tiny rates; null rates are
// tiny. Synthetic up units then count 0 0 1 1, down units 1 1 0 0 (0 0 0 0 when only level units
// lend them their means), null units 0.
enum class Direction { up, down, level };

struct RealUnit {
  double score;
  Direction direction;
};

Problem directed(const std::vector<RealUnit>& units, std::int32_t n_sim) {
  const std::size_t n = units.size();
  Problem p;
  p.n_sim = n_sim;
  p.group_rates.resize(2 * n);
  for (std::size_t j = 0; j < n; ++j) {
    p.scores.push_back(units[j].score);
    p.group_rates[j] = units[j].direction == Direction::down ? kHuge : kTiny;
    p.group_rates[n + j] = units[j].direction == Direction::up ? kHuge : kTiny;
  }
  p.null_rates.assign(n, kTiny);
  return p;
}

constexpr std::array<int, 4> kUpRow = {0, 0, 1, 1};
constexpr std::array<int, 4> kDownRow = {1, 1, 0, 0};
constexpr std::array<int, 4> kZeroRow = {0, 0, 0, 0};

// Two units tied at ranks 20 and 21, one up and one down: which comes first decides how many up
// units lie above cut 20, and with it the synthetic matrix of that cut.
struct TieCase {
  std::string name;
  bool b_before_c;  // input order A, B, C or A, C, B
  std::int32_t up_at_20;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class TiedUnits : public testing::TestWithParam<TieCase> {};

TEST_P(TiedUnits, EnterTheSyntheticDataInTheExchangeOrder) {
  using enum Direction;
  // Ranks 1-18 and 22-40 in order, up at every third rank from 1: six above the tie, seven below.
  std::vector<RealUnit> units;
  for (std::int32_t i = 1; i <= 18; ++i) units.push_back({-0.1 - i * 1e-3, i % 3 == 1 ? up : down});
  const RealUnit a{-0.6, up};
  const RealUnit b{-0.6, down};
  const RealUnit c{-0.5, down};  // rank 19, above the tie
  if (GetParam().b_before_c) {
    units.insert(units.end(), {a, b, c});  // ranks 19 c, 20 b, 21 a
  } else {
    units.insert(units.end(), {a, c, b});  // ranks 19 c, 20 a, 21 b
  }
  for (std::int32_t i = 22; i <= 40; ++i) {
    units.push_back({-0.7 - i * 1e-3, i % 3 == 1 ? up : down});
  }
  const Problem p = directed(units, 40);

  const auto start = seeded(78);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), forty_unit_path());

  const auto matrices = [](std::int32_t up_at_20) {
    std::vector<Matrix> m{matrix(40, up_at_20, 20, kUpRow, kDownRow, kZeroRow)};
    m.insert(m.end(), 5, matrix(40, 14, 40, kUpRow, kDownRow, kZeroRow));
    return m;
  };
  const std::int32_t other = GetParam().up_at_20 == 6 ? 7 : 6;
  ASSERT_FALSE(same_state(replay(start, p, matrices(6)), replay(start, p, matrices(7))));
  EXPECT_TRUE(same_state(gen, replay(start, p, matrices(GetParam().up_at_20))));
  EXPECT_FALSE(same_state(gen, replay(start, p, matrices(other))));
}

INSTANTIATE_TEST_SUITE_P(Calibration, TiedUnits,
                         testing::Values(TieCase{"SecondOfTieFirst", true, 6},
                                         TieCase{"FirstOfTieFirst", false, 7}),
                         [](const auto& info) { return info.param.name; });

// Equal rates make a down unit: with up units at odd ranks and level units at even ones, half of
// the flagged synthetic units are up (0 0 1 1) and half down with the level units' means (0).
TEST(Directions, EqualRatesCountAsDown) {
  std::vector<RealUnit> units;
  for (std::int32_t i = 1; i <= 40; ++i) {
    units.push_back({-0.1 - i * 1e-3, i % 2 == 1 ? Direction::up : Direction::level});
  }
  const Problem p = directed(units, 40);
  const auto start = seeded(75);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), forty_unit_path());
  std::vector<Matrix> m{matrix(40, 10, 20, kUpRow, kZeroRow, kZeroRow)};
  m.insert(m.end(), 5, matrix(40, 20, 40, kUpRow, kZeroRow, kZeroRow));
  EXPECT_TRUE(same_state(gen, replay(start, p, m)));
}

// The synthetic counts keep one negative binomial set-up per dispersion for every cell. Kept for
// many draws, in each gamma method's shape region and for the sizes no method draws (infinite,
// NaN), it gives the draws of the variate's definition made afresh each time: a gamma of shape
// `size` with rate 1, then a Poisson of mean G * prob / (1 - prob). A rejected size or
// probability reports the negative binomial message and draws nothing.
struct SetupCase {
  std::string name;
  double size;
  double prob;
  bool rejected;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class NegativeBinomialSetup : public testing::TestWithParam<SetupCase> {};

TEST_P(NegativeBinomialSetup, KeptForManyDrawsGivesTheDefinitionsDraws) {
  constexpr int kDraws = 300;
  const SetupCase& c = GetParam();
  const rg::NegativeBinomialSetup setup = rg::negative_binomial_setup(c.size);
  auto gen = seeded(85);
  auto ref = seeded(85);
  gen.get().sink = &record_message;
  recorded_messages().clear();
  for (int i = 0; i < kDraws; ++i) {
    const std::int32_t count = rg::draw_negative_binomial_from_setup(gen, setup, c.prob);
    if (c.rejected) {
      ASSERT_EQ(count, 0) << "draw " << i;
      continue;
    }
    const double g = rg::draw_gamma(ref, c.size, 1.0);
    ASSERT_EQ(count, rg::draw_poisson(ref, g * c.prob / (1.0 - c.prob))) << "draw " << i;
  }
  EXPECT_TRUE(same_state(gen, ref));
  EXPECT_EQ(
      recorded_messages(),
      std::vector<rg::Message>(c.rejected ? kDraws : 0, rg::Message::negative_binomial_parameter));
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, NegativeBinomialSetup,
    testing::Values(
        SetupCase{"AhrensDieterShape", 0.6, 0.3, false},
        SetupCase{"RatioOfUniformsShape", 2.5, 0.4, false},
        SetupCase{"ShapeOne", 1.0, 0.999, false}, SetupCase{"ChengFeastShape", 15.0, 0.2, false},
        SetupCase{"InfiniteSize", std::numeric_limits<double>::infinity(), 1e-300, false},
        SetupCase{"NaNSize", kNaN, 0.5, false}, SetupCase{"ZeroSize", 0.0, 0.5, true},
        SetupCase{"NegativeSize", -1.0, 0.5, true}, SetupCase{"ZeroProbability", 2.5, 0.0, true},
        SetupCase{"ProbabilityOne", 2.5, 1.0, true}),
    [](const auto& info) { return info.param.name; });

// Away from the bounds every cell is a gamma of shape phi followed by a Poisson variate, unit by
// unit and column by column within a unit, each column at its own scale factor. The shape is the
// double phi; the probability uses phi rounded to single precision. Columns past the two groups
// stay 0.
TEST(SyntheticCounts, NegativeBinomialCellsDrawAGammaThenAPoissonUnitByUnit) {
  constexpr double kRate = 3.0;
  constexpr double kPhi = 1.3;
  Problem p = quiet(ranked_scores(40, 0), 4);
  p.reps = {2, 3};
  p.n_cols = 6;
  p.scale_factors = {1, 2, 3, 4, 5, 7};
  p.group_rates.assign(80, kRate);  // every kind has mean 3 in every group
  p.null_rates.assign(40, kRate);
  p.group_phi = {kPhi, kPhi};
  p.null_phi = kPhi;

  const auto start = seeded(79);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), forty_unit_path());

  // The fill and the chain of each of the six evaluations, in turn.
  rg::StandaloneGenerator ref = start;
  ds::StandaloneDispersion ref_disp;
  std::vector<std::int32_t> counts(4 * 6);
  std::vector<double> scores(4), rates(8), phi(2);
  const double phi_single = static_cast<double>(static_cast<float>(kPhi));
  for (int evaluation = 0; evaluation < 6; ++evaluation) {
    for (std::int32_t i = 0; i < 4; ++i) {
      for (std::int32_t c = 0; c < 5; ++c) {
        const double e = p.scale_factors[c] * kRate;
        const double prob = e / (e + phi_single);
        const double y = rg::draw_gamma(ref, kPhi, 1.0);
        counts[static_cast<std::size_t>(c) * 4 + i] =
            rg::draw_poisson(ref, y * prob / (1.0 - prob));
      }
    }
    sm::TwoGroupData data{
        {4, {2, 3}, counts.data(), p.scale_factors.data()}, 2, 6, kPriors, kShort};
    ASSERT_EQ(sm::score_units(ref, ref_disp, data, scores.data(), rates.data(), phi.data()),
              discotune::Fault::none);
  }
  EXPECT_TRUE(same_state(gen, ref));
}

// A non-positive dispersion with a probability between the bounds (a negative mean makes one)
// reports the negative binomial message once per cell and counts 0 without drawing.
struct DispersionCase {
  std::array<double, 2> group_phi;
  double null_phi;
  std::size_t messages;
};

void PrintTo(const DispersionCase& c, std::ostream* os) {
  *os << "group phi " << c.group_phi[0] << ", " << c.group_phi[1] << "; null phi " << c.null_phi;
}

class NonPositiveDispersion : public testing::TestWithParam<DispersionCase> {};

TEST_P(NonPositiveDispersion, ReportsAndCountsZero) {
  const DispersionCase& c = GetParam();
  Problem p = quiet(ranked_scores(40, 0), 40);
  p.group_rates.assign(80, -1.0);  // equal rates: every flagged unit is a down unit
  p.null_rates.assign(40, -1.0);
  p.group_phi = c.group_phi;
  p.null_phi = c.null_phi;

  const auto start = seeded(80);
  auto gen = start;
  gen.get().sink = &record_message;
  recorded_messages().clear();
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), forty_unit_path());
  EXPECT_EQ(recorded_messages(),
            std::vector<rg::Message>(c.messages, rg::Message::negative_binomial_parameter));
  EXPECT_TRUE(same_state(gen, replay(start, p, std::vector<Matrix>(6, Matrix(160, 0)))));
}

// Cut 20 has 20 flagged and 20 null units, cut 40 (five times) 40 flagged: 4 cells each, or 2
// when only group 1 is affected. A positive dispersion with a negative mean gives p < 0: 0,
// quietly.
INSTANTIATE_TEST_SUITE_P(Calibration, NonPositiveDispersion,
                         testing::Values(DispersionCase{{-1.0, -1.0}, -1.0, (20 + 20 + 200) * 4},
                                         DispersionCase{{-1.0, -1.0}, 2.0, (20 + 200) * 4},
                                         DispersionCase{{2.0, 2.0}, -1.0, 20 * 4},
                                         DispersionCase{{-1.0, 2.0}, 2.0, (20 + 200) * 2}));

// --- degenerate searches ------------------------------------------------------------------------

class NoSyntheticUnits : public testing::TestWithParam<std::int32_t> {};

TEST_P(NoSyntheticUnits, GiveEstimatesOfZeroWhileTheChainsStillRun) {
  Problem p = quiet(ranked_scores(50, 0), GetParam());
  const auto start = seeded(81);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), coarse(20, 40).again(40, 4).path());
  for (const cal::Evaluation& e : run.path) {
    EXPECT_EQ(e.true_positives, 0);
    EXPECT_EQ(e.false_positives, 0);
    EXPECT_EQ(e.estimate, 0.0);
  }
  EXPECT_EQ(run.cut, 40);
  EXPECT_EQ(run.fdp, 0.0);
  Problem empty = p;
  empty.n_sim = 0;
  EXPECT_TRUE(same_state(gen, replay(start, empty, std::vector<Matrix>(6))));
}

INSTANTIATE_TEST_SUITE_P(Calibration, NoSyntheticUnits, testing::Values(0, -3));

// Null units take the mean null rate of the ranks below the cut: a huge null rate at rank 20 stays
// out of cut 20, whose null units count 0.
TEST(NullUnits, TakeTheRanksBelowTheCut) {
  std::vector<RealUnit> units;
  for (std::int32_t i = 1; i <= 40; ++i) units.push_back({-0.1 - i * 1e-3, Direction::level});
  Problem p = directed(units, 40);
  p.null_rates[19] = kHuge;
  const auto start = seeded(74);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), forty_unit_path());
  EXPECT_TRUE(same_state(gen, replay(start, p, std::vector<Matrix>(6, Matrix(160, 0)))));
}

// 11 units and 15 synthetic units: 11 * (15 / 11.0) rounds to just under 15, yet at the last rank
// every synthetic unit is flagged, and with no down unit above the cut every one is an up unit.
// Fewer units than a block: the first cut is the last rank.
TEST(LastRank, HasNoNullSyntheticUnit) {
  ASSERT_LT(std::trunc(11 * (15.0 / 11)), 15.0);
  std::vector<RealUnit> units;
  for (std::int32_t i = 1; i <= 11; ++i) units.push_back({-0.1 - i * 1e-3, Direction::up});
  const Problem p = directed(units, 15);
  const auto start = seeded(82);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(path_of(run), coarse(11, 11).again(11, 4).path());
  for (const cal::Evaluation& e : run.path) {
    EXPECT_EQ(e.true_positives, 15);
    EXPECT_EQ(e.false_positives, 0);
  }
  EXPECT_EQ(run.cut, 11);
  EXPECT_EQ(run.block, 1);
  const Matrix all_up = matrix(15, 15, 15, kUpRow, kDownRow, kZeroRow);
  EXPECT_TRUE(same_state(gen, replay(start, p, std::vector<Matrix>(5, all_up))));
}

// A start past the last block, or no units at all: the search ends after its set-up with the level
// raised, cut and estimate 0 and the block start / 20 (0 for a negative start), drawing nothing.
struct EarlyEndCase {
  std::string name;
  std::int32_t n_units;
  std::int32_t block;
  std::int32_t start_mode;
  std::int32_t block_after;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class EarlyEnd : public testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEnd, SimulatesNothing) {
  const EarlyEndCase& c = GetParam();
  Problem p =
      starting(quiet(ranked_scores(c.n_units, c.n_units / 2), 50), c.block, c.start_mode, 1e9);
  const auto start = seeded(83);
  auto gen = start;
  ds::StandaloneDispersion disp;
  const SearchRun run = calibrate(p, gen, disp);
  ASSERT_EQ(run.fault, discotune::Fault::none);
  EXPECT_TRUE(run.path.empty());
  EXPECT_DOUBLE_EQ(run.fdr_level, kRaisedLevel);
  EXPECT_EQ(run.cut, 0);
  EXPECT_EQ(run.fdp, 0.0);
  EXPECT_EQ(run.block, c.block_after);
  EXPECT_TRUE(same_state(gen, start));
}

INSTANTIATE_TEST_SUITE_P(Calibration, EarlyEnd,
                         testing::Values(EarlyEndCase{"StartBeyondLastBlock", 100, 200, 0, 10},
                                         EarlyEndCase{"StartOf20WithFewerUnits", 7, 20, 0, 1},
                                         EarlyEndCase{"NoUnits", 0, 45, 0, 2},
                                         EarlyEndCase{"NoUnitsFromStartScore", 0, 45, 1, 2},
                                         EarlyEndCase{"NoUnitsNegativeStart", 0, -45, 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(RejectedLayout, TouchesNothing) {
  struct Layout {
    std::int32_t n_groups;
    std::array<std::int32_t, 2> reps;
    std::int32_t n_cols;
  };
  for (const Layout& layout : {Layout{3, {2, 2}, 4}, Layout{2, {-1, 2}, 4}, Layout{2, {2, 2}, 3}}) {
    SCOPED_TRACE(testing::Message()
                 << layout.n_groups << " groups, replicates " << layout.reps[0] << " and "
                 << layout.reps[1] << ", " << layout.n_cols << " columns");
    Problem p = quiet(ranked_scores(40, 0), 40);
    p.n_groups = layout.n_groups;
    p.reps = layout.reps;
    p.n_cols = layout.n_cols;
    p.block = 7;
    const auto start = seeded(84);
    auto gen = start;
    ds::StandaloneDispersion disp;
    const SearchRun run = calibrate(p, gen, disp);
    EXPECT_EQ(run.fault, discotune::Fault::layout_rejected);
    EXPECT_TRUE(run.path.empty());
    EXPECT_EQ(run.fdr_level, kLevel);
    EXPECT_EQ(run.block, 7);
    EXPECT_EQ(run.cut, kUntouchedCut);
    EXPECT_EQ(run.fdp, kUntouchedFdp);
    EXPECT_TRUE(same_state(gen, start));
  }
}

}  // namespace
