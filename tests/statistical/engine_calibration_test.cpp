// The fast calibration's synthetic counts against the negative binomial of each kind of unit, and
// one calibration from start to end on the 400-unit problem with the exact scoring chain.
#include <gtest/gtest.h>

#include <boost/math/distributions/negative_binomial.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/calibration.hpp"
#include "calibration/ranking.hpp"
#include "calibration/search.hpp"
#include "calibration/synthetic_data.hpp"
#include "calibration_problem.hpp"
#include "engine/calibration.hpp"
#include "engine/executor.hpp"
#include "engine/synthetic_counts.hpp"
#include "exact_scorer.hpp"
#include "statistics.hpp"

namespace discotune::engine {
namespace {

namespace cal = calibration;

constexpr double kThreshold = 1e-3;

// Ten real units: ranks 1 .. 5 above the cut, two up and three down; 40,000 synthetic units, so
// 8,000 up, 12,000 down and 20,000 null, in two replicates of each group with scale factors 1, 2,
// 1 and 3.
TEST(EngineCalibrationCounts, FollowTheNegativeBinomialOfEachKind) {
  const std::vector<double> scores{0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0.05};
  const std::vector<double> rates1{2.0, 9.0, 3.0, 8.0, 7.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  const std::vector<double> rates2{6.0, 3.0, 10.0, 4.0, 2.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  std::vector<double> group_rates = rates1;
  group_rates.insert(group_rates.end(), rates2.begin(), rates2.end());
  const std::vector<double> null_rates{1.0, 1.0, 1.0, 1.0, 1.0, 4.0, 5.0, 6.0, 3.0, 2.0};
  const std::vector<std::int32_t> reps{2, 2};
  const std::vector<std::int32_t> scale{1, 2, 1, 3};
  const std::vector<double> group_phi{1.5, 6.0};
  const double null_phi = 0.7;
  const cal::CalibrationData data{10,
                                  2,
                                  4,
                                  reps.data(),
                                  scores.data(),
                                  scale.data(),
                                  group_rates.data(),
                                  null_rates.data(),
                                  group_phi.data(),
                                  null_phi,
                                  {1.0, 1.0, 1.0, 1.0},
                                  {1, 1},
                                  40000,
                                  0.0,
                                  0};
  cal::Ranking ranking(10);
  ranking.rank(data.scores, data.group_rates, data.null_rates);
  const std::int32_t cut = 5;
  const cal::Split split = cal::split_units(ranking, data.n_sim, cut);
  ASSERT_EQ(split.n_up, 8000);
  ASSERT_EQ(split.n_flag, 20000);
  const cal::KindMeans mean = cal::kind_means(ranking, cut, split);

  Executor executor(4);
  CellSetups setups = cell_setups_for(data);
  std::vector<std::int32_t> counts(40000 * 4);
  fill_synthetic_counts({data, ranking, 99}, {cal::Phase::fine, cut, 1, 0, true}, executor, setups,
                        counts.data());

  const char* kinds[] = {"up", "down", "null"};
  for (int kind = 0; kind < cal::kKinds; ++kind) {
    for (int g = 0; g < 2; ++g) {
      const double phi = kind == cal::kNull ? null_phi : group_phi[g];
      for (std::int32_t k = 0; k < 2; ++k) {
        const std::int32_t c = g * 2 + k;
        std::vector<std::int64_t> sample;
        for (std::int64_t i = 0; i < 40000; ++i) {
          if (split.kind(i) == kind) sample.push_back(counts[c * 40000 + i]);
        }
        const double mu = scale[c] * mean[kind][g];
        auto pmf_of = [](double m, double r) {
          const boost::math::negative_binomial_distribution<double> nb(r, r / (r + m));
          return [nb](std::int64_t y) { return boost::math::pdf(nb, static_cast<double>(y)); };
        };
        const std::string what = std::string(kinds[kind]) + " column " + std::to_string(c);
        const test::ChiSquareResult fit = test::chi_square_test(sample, pmf_of(mu, phi), 0);
        EXPECT_EQ(fit.impossible, 0) << what;
        EXPECT_GT(fit.p_value, kThreshold) << what << ": chi-square " << fit.statistic;
        // The same mean with a dispersion 30% off is told apart.
        EXPECT_LT(test::chi_square_test(sample, pmf_of(mu, phi * 1.3), 0).p_value, kThreshold)
            << what << ": no power";
      }
    }
  }
}

struct EndToEnd {
  std::int32_t cut = -1;
  std::int32_t block = 0;
  double level = 0.05;
  double fdp = -1.0;
  std::vector<cal::Evaluation> path;
};

EndToEnd run_end_to_end(const test::CalibrationProblem& problem, std::size_t concurrency,
                        int threads) {
  EndToEnd run;
  Executor executor(threads);
  test::ExactScorer scorer(problem.data(), concurrency);
  auto record = [&run](const cal::Evaluation& e) { run.path.push_back(e); };
  const cal::Observer observer(record);
  const cal::Calibrated c = calibrate(problem.data(), run.level, run.block, {31337, concurrency},
                                      scorer, executor, &observer);
  EXPECT_EQ(c.fault, Fault::none);
  run.level = c.state.fdr_level;
  run.block = c.state.block;
  run.cut = c.state.cut;
  run.fdp = c.state.fdp;
  return run;
}

TEST(EngineCalibrationEndToEnd, ChoosesAPlausibleCutForAnyConcurrency) {
  const test::CalibrationProblem problem = test::calibration_problem(20250101);
  ASSERT_EQ(problem.fault, Fault::none);
  const EndToEnd alone = run_end_to_end(problem, 1, 1);
  const EndToEnd together = run_end_to_end(problem, 8, 8);

  const double realised = problem.realised_fdp(alone.cut);
  const int n_changed = test::CalibrationProblem::kUnits / 10;
  std::printf(
      "fast calibration: cut %d (block %d) after %zu evaluations, estimated FDP %.4f, "
      "realised FDP %.4f\n",
      alone.cut, alone.block, alone.path.size(), alone.fdp, realised);
  // Measured with these seeds: cut 23 after 30 evaluations, realised FDP 0.
  EXPECT_GE(alone.cut, n_changed / 4);
  EXPECT_LE(alone.cut, 2 * n_changed);
  EXPECT_LE(alone.fdp, alone.level);
  EXPECT_LE(realised, 0.3);

  EXPECT_EQ(together.cut, alone.cut);
  EXPECT_EQ(together.block, alone.block);
  EXPECT_EQ(together.fdp, alone.fdp);
  ASSERT_EQ(together.path.size(), alone.path.size());
  for (std::size_t i = 0; i < alone.path.size(); ++i) {
    EXPECT_EQ(together.path[i].cut, alone.path[i].cut) << i;
    EXPECT_EQ(together.path[i].estimate, alone.path[i].estimate) << i;
    EXPECT_EQ(together.path[i].false_positives, alone.path[i].false_positives) << i;
  }
}

}  // namespace
}  // namespace discotune::engine
