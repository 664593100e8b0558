// The fast calibration against the exact search run on the same outcomes: a plain driver
// here runs calibration::Search with an evaluation that fills the same synthetic table and calls
// the same scorer alone and in order; the fast driver, whatever its concurrency, look-ahead and
// thread count, must tell the observer the same evaluations and leave the same state. Scripted
// scorers decide each outcome from the evaluation word (an observed score is in (0, 1), and a
// synthetic score of 1 reaches it, 0 does not), so the cases can steer the search through its
// paths; a scorer that reads the table makes the outcomes depend on the synthetic counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "calibration/calibration.hpp"
#include "calibration/ranking.hpp"
#include "calibration/search.hpp"
#include "calibration/synthetic_data.hpp"
#include "engine/calibration.hpp"
#include "engine/executor.hpp"
#include "engine/synthetic_counts.hpp"

namespace cal = discotune::calibration;
namespace ch = discotune::chains;
namespace en = discotune::engine;
using discotune::Fault;

namespace {

constexpr ch::Priors kPriors{1.0, 1.0, 1.0, 1.0};
constexpr ch::Schedule kShort{5, 5};
constexpr std::uint64_t kSeed = 20240611;

// --- fixtures ---------------------------------------------------------------------------------

// n real units with scores decreasing in rank order (the unit at rank i is unit i - 1), and twice
// as many synthetic units, so that a cut z < n flags the first 2 z of them.
struct Problem {
  std::vector<double> scores;
  std::vector<double> group_rates;
  std::vector<double> null_rates;
  std::array<double, 2> group_phi{2.0, 3.0};
  double null_phi = 4.0;
  std::array<std::int32_t, 2> reps{2, 2};
  std::int32_t n_groups = 2;
  std::int32_t n_cols = 5;
  std::vector<std::int32_t> scale_factors{1, 2, 1, 3, 0};
  std::int32_t block = 0;
  std::int32_t start_mode = 0;
  double start_score = 0.0;

  std::int32_t n_units() const { return static_cast<std::int32_t>(scores.size()); }
  cal::CalibrationData data() const {
    return {n_units(),          n_groups,          n_cols,
            reps.data(),        scores.data(),     scale_factors.data(),
            group_rates.data(), null_rates.data(), group_phi.data(),
            null_phi,           kPriors,           kShort,
            2 * n_units(),      start_score,       start_mode};
  }
};

// Ranks `tied` and `tied` + 1 share a score when tied > 0.
Problem problem(std::int32_t n, std::int32_t tied = 0) {
  Problem p;
  for (std::int32_t i = 0; i < n; ++i) {
    p.scores.push_back(0.9 - 0.004 * i);
    p.group_rates.push_back(5.0 + i % 3);
  }
  for (std::int32_t i = 0; i < n; ++i) p.group_rates.push_back(4.0 + 2.0 * (i % 2));
  p.null_rates.assign(static_cast<std::size_t>(n), 5.5);
  if (tied > 0) p.scores[tied] = p.scores[tied - 1];
  return p;
}

Problem started(Problem p, std::int32_t block, std::int32_t start_mode, double start_score) {
  p.block = block;
  p.start_mode = start_mode;
  p.start_score = start_score;
  return p;
}

struct Word {
  en::Visit visit;
  std::int32_t cut;
  std::int32_t confirmations;
};

Word decode(std::uint64_t word) {
  return {static_cast<en::Visit>(word >> 40), static_cast<std::int32_t>(word & 0xffffffffu),
          static_cast<std::int32_t>((word >> 32) & 0xffu)};
}

// True when the evaluation is to fail: every null synthetic unit then reaches the observed score
// and no flagged one does (an estimate of 1 below the last rank, where every unit is flagged),
// else every flagged one reaches it and no null one does (an estimate of 0).
using Script = std::function<bool(const Word&)>;

struct Scorer {
  std::function<void(const ch::CountTable&, std::uint64_t, double*)> score;
  void operator()(std::size_t, const ch::CountTable& table, std::uint64_t word,
                  double* scores) const {
    score(table, word, scores);
  }
};

Scorer scripted(std::int32_t n_units, Script fails) {
  return {[n_units, fails](const ch::CountTable& table, std::uint64_t word, double* scores) {
    const Word w = decode(word);
    const std::int32_t n_flag = w.cut == n_units ? table.n_units : 2 * w.cut;
    const bool fail = fails(w);
    for (std::int32_t i = 0; i < table.n_units; ++i) scores[i] = (i < n_flag) != fail ? 1.0 : 0.0;
  }};
}

// A score from the counts: the share of the unit's counts (plus one each) in group 2, in (0, 1).
Scorer from_counts() {
  return {[](const ch::CountTable& table, std::uint64_t, double* scores) {
    for (std::int32_t j = 0; j < table.n_units; ++j) {
      double y[2] = {1.0, 1.0};
      for (int g = 0; g < 2; ++g) {
        for (std::int32_t k = 0; k < table.reps[g]; ++k) y[g] += table.count(j, table.column(g, k));
      }
      scores[j] = y[1] / (y[0] + y[1]);
    }
  }};
}

struct SearchRun {
  Fault fault = Fault::not_converged;
  double level = 0.05;
  std::int32_t block = 0;
  std::int32_t cut = -7;
  double fdp = -7.0;
  std::vector<cal::Evaluation> path;
  std::vector<en::CalibrationProgress> progress;
};

bool same(const cal::Evaluation& a, const cal::Evaluation& b) {
  return a.phase == b.phase && a.cut == b.cut && a.true_positives == b.true_positives &&
         a.false_positives == b.false_positives && a.estimate == b.estimate && a.block == b.block &&
         a.walk == b.walk && a.confirmations == b.confirmations && a.chosen_cut == b.chosen_cut;
}

// "c" or "f" and the cut.
std::string label(char phase, std::int32_t cut) {
  std::string out = std::to_string(cut);
  out.insert(out.begin(), phase);
  return out;
}

std::string step(const cal::Evaluation& e) {
  return label(e.phase == cal::Phase::coarse ? 'c' : 'f', e.cut);
}

// A search's variables into the run, as fdrcal_ writes them: only when there was no fault.
void take(const cal::Calibrated& c, SearchRun& run) {
  run.fault = c.fault;
  if (c.fault != Fault::none) return;
  run.level = c.state.fdr_level;
  run.block = c.state.block;
  run.cut = c.state.cut;
  run.fdp = c.state.fdp;
}

std::vector<std::string> path_of(const SearchRun& run) {
  std::vector<std::string> out;
  for (const cal::Evaluation& e : run.path) out.push_back(step(e));
  return out;
}

// The exact search, each evaluation filled and scored alone, in order.
SearchRun in_order(const Problem& p, const Scorer& scorer) {
  SearchRun run;
  run.block = p.block;
  const cal::CalibrationData data = p.data();
  cal::Calibrated out{Fault::none, {run.level, run.block, run.cut, run.fdp}};
  cal::CalibrationState& state = out.state;
  const std::int32_t n = p.n_units();
  cal::Ranking ranking(n);
  const cal::Levels levels = cal::raise_level(state.fdr_level);
  ranking.rank(data.scores, data.group_rates, data.null_rates);
  cal::set_up_search(ranking, data, state);
  if (n == 0) {
    take(out, run);
    return run;
  }

  en::Executor one(1);
  const en::SyntheticModel model{data, ranking, kSeed};
  en::CellSetups setups = en::cell_setups_for(data);
  std::vector<std::int32_t> counts(static_cast<std::size_t>(data.n_sim * data.n_cols), 0);
  std::vector<double> scores(static_cast<std::size_t>(data.n_sim));
  auto evaluate = [&](const cal::Candidate& c) {
    const cal::Split split = en::fill_synthetic_counts(model, c, one, setups, counts.data());
    const ch::CountTable table{
        data.n_sim, {data.reps[0], data.reps[1]}, counts.data(), data.scale_factors};
    scorer(0, table, en::evaluation_word(c), scores.data());
    return cal::count_reached(scores.data(), data.n_sim, ranking.score[c.cut], split.n_flag);
  };
  auto record = [&run](const cal::Evaluation& e) { run.path.push_back(e); };
  const cal::Observer observer(record);
  cal::Search search(evaluate, ranking, state, levels, &observer);
  if (!search.coarse_search()) search.fine_walk();
  take(out, run);
  return run;
}

struct Config {
  std::size_t concurrency;
  std::size_t coarse;
  std::size_t walk;
  int threads;
};

constexpr std::array<Config, 6> kConfigs{{{1, 1, 1, 1},
                                          {3, 3, 3, 1},
                                          {3, 2, 3, 8},
                                          {8, 8, 8, 8},
                                          {8, en::kCoarseLookahead, en::kWalkLookahead, 8},
                                          {5, 1, 5, 3}}};

SearchRun fast(const Problem& p, const Scorer& scorer, const Config& config) {
  SearchRun run;
  run.block = p.block;
  en::Executor executor(config.threads);
  auto record = [&run](const cal::Evaluation& e) { run.path.push_back(e); };
  const cal::Observer observer(record);
  auto told = [&run](const en::CalibrationProgress& e) { run.progress.push_back(e); };
  const en::CalibrationProgressFn progress(told);
  take(en::calibrate(p.data(), run.level, run.block,
                     {kSeed, config.concurrency, config.coarse, config.walk}, scorer, executor,
                     &observer, &progress),
       run);
  return run;
}

void expect_same_run(const SearchRun& got, const SearchRun& want, const std::string& what) {
  EXPECT_EQ(got.fault, want.fault) << what;
  EXPECT_EQ(path_of(got), path_of(want)) << what;
  EXPECT_TRUE(
      std::equal(got.path.begin(), got.path.end(), want.path.begin(), want.path.end(), same))
      << what;
  EXPECT_EQ(got.level, want.level) << what;
  EXPECT_EQ(got.block, want.block) << what;
  EXPECT_EQ(got.cut, want.cut) << what;
  EXPECT_EQ(got.fdp, want.fdp) << what;
}

std::string config_name(const Config& c) {
  return "concurrency " + std::to_string(c.concurrency) + ", look-ahead " +
         std::to_string(c.coarse) + "/" + std::to_string(c.walk) + ", threads " +
         std::to_string(c.threads);
}

// --- the search's paths -----------------------------------------------------------------------

std::vector<std::string> coarse(std::int32_t first, std::int32_t last) {
  std::vector<std::string> out;
  for (std::int32_t z = first; z <= last; z += 20) out.push_back(label('c', z));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> walk(std::int32_t from, std::int32_t to) {
  std::vector<std::string> out;
  for (std::int32_t z = from; z >= to; --z) out.push_back(label('f', z));
  return out;
}

std::vector<std::string> again(std::int32_t z, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), label('f', z));
}

struct PathCase {
  std::string name;
  Problem problem;
  Script fails;
  std::vector<std::string> path;
  std::int32_t cut;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

bool walking(const Word& w) { return w.visit == en::Visit::walk; }

std::vector<PathCase> path_cases() {
  return {
      // Overshoots above 45: the coarse search switches at 60, the walk skips rank 58 (tied with
      // 57) and five confirmations at 45 choose it.
      {"CoarseOvershootThenWalkAcrossTie", problem(100, 57),
       [](const Word& w) { return w.cut > 45; },
       coarse(20, 60) + std::vector<std::string>{"f59", "f57"} + walk(56, 46) + again(45, 5), 45},
      // The third estimate at 45 fails: the walk moves on to 44.
      {"FailedConfirmationMovesTheWalk", problem(100),
       [](const Word& w) { return w.cut > 45 || (w.cut == 45 && w.confirmations == 2); },
       coarse(20, 60) + walk(59, 46) + again(45, 3) + again(44, 5), 44},
      // The start score's highest qualifying rank is 65: block 3, first cut 80.
      {"StartScorePicksTheFirstBlock", started(problem(100), 0, 1, 0.9 - 0.004 * 64),
       [](const Word& w) { return w.cut > 70; }, coarse(80, 80) + walk(79, 71) + again(70, 5), 70},
      // The repeats of the last block's cut fail at the third; the walk from the last rank
      // reaches that cut again, and its own evaluations there are new ones.
      {"WalkReachesTheRepeatedCutAgain", problem(50),
       [](const Word& w) {
         return (w.visit == en::Visit::repeat && w.confirmations == 2) ||
                (walking(w) && w.cut > 40);
       },
       coarse(20, 40) + again(40, 2) + walk(49, 41) + again(40, 5), 40},
      // Fewer than 20 units: the first step passes the last rank and evaluates it, where every
      // synthetic unit is flagged and every estimate is 0.
      {"FewerThanTwentyUnits", problem(15), [](const Word&) { return false; },
       std::vector<std::string>{"c15"} + again(15, 4), 15},
      // Never acceptable: block 1 is the last block, and the walk passes rank 1 without a cut.
      {"NeverAcceptableEndsWithoutCut", problem(30), [](const Word& w) { return w.cut < 30; },
       coarse(20, 20) + walk(19, 1), 0},
      {"NoUnits", problem(0), [](const Word&) { return false; }, {}, 0},
      // A start past the last block ends the search before any evaluation.
      {"StartPastTheLastBlock",
       started(problem(50), 60, 0, 0.0),
       [](const Word&) { return false; },
       {},
       0},
  };
}

class FastSearch : public testing::TestWithParam<PathCase> {};

TEST_P(FastSearch, FollowsTheExactSearchForEveryConcurrency) {
  const PathCase& c = GetParam();
  const Scorer scorer = scripted(c.problem.n_units(), c.fails);
  const SearchRun want = in_order(c.problem, scorer);
  ASSERT_EQ(path_of(want), c.path);
  EXPECT_EQ(want.cut, c.cut);
  for (const Config& config : kConfigs) {
    const SearchRun got = fast(c.problem, scorer, config);
    expect_same_run(got, want, config_name(config));
    ASSERT_EQ(got.progress.size(), got.path.size());
    for (std::size_t i = 0; i < got.progress.size(); ++i) {
      EXPECT_EQ(got.progress[i].used, static_cast<std::int64_t>(i + 1));
      EXPECT_GE(got.progress[i].made, got.progress[i].used);
      EXPECT_EQ(got.progress[i].cut, got.path[i].cut);
      EXPECT_EQ(got.progress[i].estimate, got.path[i].estimate);
    }
    if (config.concurrency == 1 && !got.progress.empty()) {
      EXPECT_EQ(got.progress.back().made, got.progress.back().used);
    }
    if (c.cut > 0) {
      EXPECT_EQ(got.progress.back().remaining, 0) << config_name(config);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EngineCalibration, FastSearch, testing::ValuesIn(path_cases()),
                         [](const auto& info) { return info.param.name; });

// Outcomes from a hash of the word: searches no case above was written for.
TEST(EngineCalibration, FollowsTheExactSearchOnArbitraryOutcomes) {
  for (std::uint64_t salt = 1; salt <= 24; ++salt) {
    const Problem p =
        problem(static_cast<std::int32_t>(30 + 7 * salt), static_cast<std::int32_t>(salt + 10));
    const Scorer scorer = scripted(p.n_units(), [salt](const Word& w) {
      const std::uint64_t h = (static_cast<std::uint64_t>(w.cut) * 0x9E3779B97F4A7C15ull) ^
                              (static_cast<std::uint64_t>(w.visit) << 8 | w.confirmations) ^
                              (salt * 0xD1B54A32D192ED03ull);
      return (h * 0xBF58476D1CE4E5B9ull) >> 62 == 0 || w.cut > 60;  // a quarter fail
    });
    const SearchRun want = in_order(p, scorer);
    ASSERT_FALSE(want.path.empty());
    for (const Config& config : kConfigs) {
      expect_same_run(fast(p, scorer, config), want,
                      "salt " + std::to_string(salt) + ", " + config_name(config));
    }
  }
}

// The synthetic counts decide the outcomes: every concurrency and thread count sees the same
// tables.
TEST(EngineCalibration, TablesAreTheSameForEveryConcurrency) {
  Problem p = problem(120);
  for (std::size_t i = 0; i < 120; i += 4) p.group_rates[120 + i] = 30.0;  // every fourth up
  for (std::size_t i = 0; i < 120; ++i) p.scores[i] = 0.62 - 0.001 * static_cast<double>(i);
  const Scorer scorer = from_counts();
  const SearchRun want = in_order(p, scorer);
  ASSERT_GE(want.path.size(), 8u);
  std::int32_t tp = 0;
  for (const cal::Evaluation& e : want.path) tp += e.true_positives;
  EXPECT_GT(tp, 0);
  for (const Config& config : kConfigs)
    expect_same_run(fast(p, scorer, config), want, config_name(config));
}

// --- progress -----------------------------------------------------------------------------------

TEST(EngineCalibration, ProgressBoundsTheRemainingEvaluations) {
  const Problem p = problem(100);
  const SearchRun run =
      fast(p, scripted(100, [](const Word& w) { return w.cut > 45; }), {1, 1, 1, 1});
  // c20 c40 c60, walk 59 .. 46, 45 five times.
  ASSERT_EQ(run.progress.size(), 3u + 14u + 5u);
  std::vector<std::int64_t> remaining;
  for (const en::CalibrationProgress& e : run.progress) remaining.push_back(e.remaining);
  // Coarse: the blocks left (of 5), a walk through one block and five confirmations.
  EXPECT_EQ(remaining[0], 4 + 19 + 5);
  EXPECT_EQ(remaining[1], 3 + 19 + 5);
  // The switch at 60 (W = 60, no confirmation): the ranks 59 .. 41 and five confirmations.
  EXPECT_EQ(remaining[2], 19 + 5);
  EXPECT_EQ(remaining[3], 18 + 5);  // after 59
  // The walk reaches 45: four confirmations to go, then fewer; none once the cut is chosen.
  EXPECT_EQ(std::vector<std::int64_t>(remaining.end() - 5, remaining.end()),
            (std::vector<std::int64_t>{4, 3, 2, 1, 0}));
  EXPECT_DOUBLE_EQ(en::remaining_seconds(run.progress[3], 8.0), 8.0 / 4.0 * 23.0);
}

// --- bad input ----------------------------------------------------------------------------------

struct BadInput {
  std::string name;
  std::function<void(Problem&)> spoil;
  Fault fault;
  std::size_t concurrency = 1;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class Rejected : public testing::TestWithParam<BadInput> {};

TEST_P(Rejected, TouchesNothing) {
  const BadInput& c = GetParam();
  Problem p = problem(40);
  c.spoil(p);
  const SearchRun got =
      fast(p, scripted(40, [](const Word&) { return false; }), {c.concurrency, 1, 1, 1});
  EXPECT_EQ(got.fault, c.fault);
  EXPECT_EQ(got.level, 0.05);
  EXPECT_EQ(got.cut, -7);
  EXPECT_EQ(got.fdp, -7.0);
  EXPECT_TRUE(got.path.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EngineCalibration, Rejected,
    testing::Values(
        BadInput{"ThreeGroups", [](Problem& p) { p.n_groups = 3; }, Fault::layout_rejected},
        BadInput{"TooFewColumns", [](Problem& p) { p.n_cols = 3; }, Fault::layout_rejected},
        BadInput{"ZeroGroupDispersion", [](Problem& p) { p.group_phi[1] = 0.0; },
                 Fault::bad_argument},
        BadInput{"InfiniteNullDispersion",
                 [](Problem& p) { p.null_phi = std::numeric_limits<double>::infinity(); },
                 Fault::bad_argument},
        BadInput{"NegativeRate", [](Problem& p) { p.group_rates[3] = -1.0; }, Fault::bad_argument},
        BadInput{"NaNNullRate",
                 [](Problem& p) { p.null_rates[7] = std::numeric_limits<double>::quiet_NaN(); },
                 Fault::bad_argument},
        BadInput{"NegativeScaleFactor", [](Problem& p) { p.scale_factors[2] = -1; },
                 Fault::bad_argument},
        BadInput{"HugeCellMean", [](Problem& p) { p.null_rates[0] = 1e12; }, Fault::bad_argument},
        BadInput{"NoConcurrency", [](Problem&) {}, Fault::bad_argument, 0}),
    [](const auto& info) { return info.param.name; });

// --- the evaluation word and the synthetic streams -----------------------------------------------

TEST(EngineCalibration, EvaluationWordNamesVisitConfirmationsAndCut) {
  EXPECT_EQ(en::evaluation_word({cal::Phase::coarse, 60, 3, 0, false}), 60u);
  EXPECT_EQ(en::evaluation_word({cal::Phase::fine, 40, 2, 3, false}), 0x10300000028u);
  EXPECT_EQ(en::evaluation_word({cal::Phase::fine, 40, 2, 3, true}), 0x20300000028u);
  EXPECT_EQ(en::evaluation_word({cal::Phase::fine, 7, 2, 0, true}), 0x20000000007u);
}

// The counts of an evaluation are the same whichever evaluations ran before and on whatever
// threads; unit block b draws from its own stream at the counts' sweep word.
TEST(EngineCalibration, SyntheticCountsDependOnTheEvaluationOnly) {
  Problem p = problem(300);
  const cal::CalibrationData data = p.data();  // 600 synthetic units: three unit blocks
  cal::Ranking ranking(p.n_units());
  ranking.rank(data.scores, data.group_rates, data.null_rates);
  const en::SyntheticModel model{data, ranking, kSeed};
  en::CellSetups setups = en::cell_setups_for(data);
  const std::size_t cells = static_cast<std::size_t>(data.n_sim * data.n_cols);
  const cal::Candidate a{cal::Phase::fine, 120, 6, 0, true};
  const cal::Candidate b{cal::Phase::fine, 120, 6, 1, true};

  std::vector<std::int32_t> a_first(cells, 0), b_second(cells, 0), b_first(cells, 0),
      a_second(cells, 0);
  en::Executor one(1);
  en::Executor eight(8);
  en::fill_synthetic_counts(model, a, one, setups, a_first.data());
  en::fill_synthetic_counts(model, b, one, setups, b_second.data());
  en::fill_synthetic_counts(model, b, eight, setups, b_first.data());
  en::fill_synthetic_counts(model, a, eight, setups, a_second.data());
  EXPECT_EQ(a_first, a_second);
  EXPECT_EQ(b_first, b_second);
  EXPECT_NE(a_first, b_first);

  // Synthetic unit 256 opens block 1: its first cell is the first draw of that block's stream.
  const cal::Split split = cal::split_units(ranking, data.n_sim, a.cut);
  ASSERT_EQ(split.kind(256), cal::kNull);
  en::Stream stream(
      {kSeed, static_cast<std::uint64_t>(en::Stage::calibration), en::evaluation_word(a), 1},
      en::kSyntheticSweep);
  const double mean = ranking.null_mean[a.cut + 1] * data.scale_factors[0];
  EXPECT_EQ(a_first[256], en::draw_cell(stream, en::negative_binomial_setup(mean, p.null_phi)));
  // The columns past the two groups are never written.
  for (std::int32_t i = 0; i < data.n_sim; ++i) {
    EXPECT_EQ(a_first[4 * static_cast<std::size_t>(data.n_sim) + i], 0);
  }
}

}  // namespace
