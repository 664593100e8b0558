// One calibration from start to end on counts simulated from the model with a known set of
// changed units (calibration_problem.hpp), then the search. The cut it chooses should be near the
// number of changed units, and the units it declares should be mostly changed ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "base/fault.hpp"
#include "calibration/calibration.hpp"
#include "calibration_problem.hpp"
#include "dispersion/state.hpp"
#include "generator_support.hpp"
#include "randgen/generator.hpp"

namespace discotune::calibration {
namespace {

namespace rg = randgen;

TEST(CalibrationEndToEnd, ChoosesAPlausibleCutWithFewFalseDiscoveries) {
  const test::CalibrationProblem problem = test::calibration_problem(20250101);
  ASSERT_EQ(problem.fault, Fault::none);

  rg::StandaloneGenerator gen3 = test::seeded(3303);
  dispersion::StandaloneDispersion disp3;
  int evaluations = 0;
  auto count = [&evaluations](const Evaluation&) { ++evaluations; };
  const Observer observer(count);
  const Calibrated c = calibrate(gen3, disp3, problem.data(), 0.05, 0, &observer);
  ASSERT_EQ(c.fault, Fault::none);
  const auto [level, block, cut, fdp] = c.state;

  // The declared units are the top `cut` ranks of the search's own order.
  const double realised = problem.realised_fdp(cut);
  const int n_changed = test::CalibrationProblem::kUnits / 10;
  std::printf(
      "calibration: %d changed units; cut %d (block %d) after %d simulations, estimated FDP %.4f, "
      "realised FDP %.4f; phi %.2f %.2f, pooled %.2f\n",
      n_changed, cut, block, evaluations, fdp, realised, problem.group_phi[0], problem.group_phi[1],
      problem.null_phi[0]);

  // Measured with these seeds: cut 37, 3 false discoveries (0.081). Other seeds gave cuts from 19
  // to 33 and realised proportions up to 0.065.
  EXPECT_DOUBLE_EQ(level, 0.055);
  EXPECT_GE(cut, n_changed / 4);
  EXPECT_LE(cut, 2 * n_changed);
  EXPECT_LE(fdp, level);
  EXPECT_LE(realised, 0.3);
}

}  // namespace
}  // namespace discotune::calibration
