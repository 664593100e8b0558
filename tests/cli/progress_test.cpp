// The time left that the progress shows: from the pace of the recent updates, not from the
// stage's start, so that setting up before the first sweep and a pace that changes do not skew it.
#include <gtest/gtest.h>

#include <cstdint>

#include "app/terminal_progress.hpp"

namespace discotune::cli {
namespace {

// 20 s of setting up, then a sweep a second: the estimate waits for two seconds of updates and
// is then the sweeps left at that pace. (From the start it would be 22 s / 3 sweeps, 7 times too
// long: the first estimates of a large table.)
TEST(PaceEstimate, LeavesTheSettingUpBeforeTheFirstUpdateOut) {
  PaceEstimate pace;
  EXPECT_LT(pace.seconds_left(250), 0.0);
  pace.add(20.0, 1);
  EXPECT_LT(pace.seconds_left(250), 0.0);
  pace.add(21.0, 2);
  EXPECT_LT(pace.seconds_left(250), 0.0);
  pace.add(22.0, 3);
  EXPECT_DOUBLE_EQ(pace.seconds_left(250), 247.0);
  pace.add(23.0, 4);
  EXPECT_DOUBLE_EQ(pace.seconds_left(250), 246.0);
}

// A second a sweep for 100 sweeps, then half a second: once the window holds only the new pace,
// so does the estimate.
TEST(PaceEstimate, FollowsAPaceThatChanges) {
  PaceEstimate pace;
  double t = 0.0;
  std::int64_t done = 0;
  for (; done < 100; ++done, t += 1.0) pace.add(t, done);
  EXPECT_NEAR(pace.seconds_left(1000), 901.0, 1e-9);
  for (int k = 0; k < 2 * static_cast<int>(PaceEstimate::kWindow) + 4; ++k, ++done, t += 0.5) {
    pace.add(t, done);
  }
  EXPECT_NEAR(pace.seconds_left(1000), 0.5 * static_cast<double>(1000 - (done - 1)), 1e-9);
}

// Updates many times a second are kept apart by a tenth of a second (the latest replaced), with
// the same estimate; work that goes back starts afresh.
TEST(PaceEstimate, ThinsQuickUpdatesAndStartsAfreshWhenWorkGoesBack) {
  PaceEstimate pace;
  for (int k = 0; k <= 3000; ++k) pace.add(0.001 * k, k);
  EXPECT_NEAR(pace.seconds_left(6000), 3.0, 1e-6);
  pace.add(4.0, 5);
  EXPECT_LT(pace.seconds_left(6000), 0.0);
}

}  // namespace
}  // namespace discotune::cli
