// The null evidences' tail probability: the fitted tail recovers the exact tail of laws of its
// family, past the largest draw too; it joins the empirical share without a step and never
// rises; and it falls back to the empirical share where there is too little to fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/null_tail.hpp"
#include "engine/stream.hpp"

namespace discotune::engine {
namespace {

// m draws with S(t) = exp(-t^a), sorted decreasing.
std::vector<double> weibull_draws(std::int64_t m, double a, std::uint64_t seed) {
  Stream stream({seed, 0, 0, 0}, 0);
  std::vector<double> x(static_cast<std::size_t>(m));
  for (double& v : x) v = std::pow(-std::log(stream.uniform()), 1.0 / a);
  std::sort(x.begin(), x.end(), std::greater<>());
  return x;
}

double empirical(const std::vector<double>& x, double t) {
  const auto c = std::count_if(x.begin(), x.end(), [t](double v) { return v >= t; });
  return (static_cast<double>(c) + 1.0) / (static_cast<double>(x.size()) + 1.0);
}

// 200,000 draws of S(t) = exp(-t^1.5), so the largest lies near S = 5e-6 and 1e-7 well past it.
// The law is of the model's family, and a power of t maps the family onto itself, so one shape
// stands for all. An exponential tail (shape 1) fitted to the same exceedances misses 1e-5 by a
// factor of about e^2.7 and 1e-7 by e^4.9.
TEST(EngineNullTail, RecoversTheExactTailOfItsFamilyPastTheLargestDraw) {
  const std::vector<double> x = weibull_draws(200000, 1.5, 11);
  const NullTail tail(x.data(), 200000);
  ASSERT_TRUE(tail.fitted());
  EXPECT_EQ(tail.exceedances(), 20000);
  RecordProperty("shape", std::to_string(tail.fit().shape));
  EXPECT_NEAR(tail.fit().shape, 1.5, 0.1);
  // Measured: errors of -0.03, -0.16 and -0.33.
  for (const auto& [label, s, tolerance] :
       {std::tuple{"1e-3", 1e-3, 0.1}, {"1e-5", 1e-5, 0.3}, {"1e-7", 1e-7, 0.6}}) {
    const double t = std::pow(-std::log(s), 1.0 / 1.5);
    const double error = std::log(tail.p(t) / s);
    std::string name = "log_error_at_";
    name += label;
    RecordProperty(name, std::to_string(error));
    EXPECT_LT(std::fabs(error), tolerance) << "S = " << s;
  }
}

TEST(EngineNullTail, JoinsTheEmpiricalShareAndNeverRises) {
  const std::vector<double> x = weibull_draws(5000, 1.5, 12);
  const NullTail tail(x.data(), 5000);
  ASSERT_TRUE(tail.fitted());
  const double u = tail.threshold();
  EXPECT_EQ(u, x[500]);
  EXPECT_EQ(tail.p(u), empirical(x, u));
  EXPECT_NEAR(tail.p(std::nextafter(u, 10.0)), empirical(x, u), 1e-12);
  for (const double t : {0.0, 0.5, 1.0, u * 0.999}) EXPECT_EQ(tail.p(t), empirical(x, t)) << t;
  double last = tail.p(0.0);
  for (double t = 0.0; t < 2.0 * x[0]; t += 0.01) {
    const double p = tail.p(t);
    ASSERT_LE(p, last) << t;
    if (t > u) {
      ASSERT_LT(p, last) << t;  // strictly, so distinct evidences get distinct p
    }
    last = p;
  }
  EXPECT_LT(tail.p(x[0] * 1.1), 1.0 / 5001.0);  // resolution past the largest null
  EXPECT_GT(tail.p(x[0] * 1.1), 0.0);
}

TEST(EngineNullTail, FallsBackToTheEmpiricalShareWithTooLittleToFit) {
  const std::vector<double> few = weibull_draws(999, 1.5, 13);  // 99 nulls above u
  const std::vector<double> equal(5000, 2.0);
  std::vector<double> mostly_zero(5000, 0.0);  // 99 above 0
  std::copy(few.begin(), few.begin() + 99, mostly_zero.begin());
  std::vector<double> infinite = weibull_draws(5000, 1.5, 14);
  infinite[0] = std::numeric_limits<double>::infinity();
  for (const std::vector<double>* x :
       std::vector<const std::vector<double>*>{&few, &equal, &mostly_zero, &infinite}) {
    const NullTail tail(x->data(), static_cast<std::int64_t>(x->size()));
    EXPECT_FALSE(tail.fitted()) << x->size();
    for (const double t : {0.0, 1.0, 2.0, 3.0, 10.0}) {
      EXPECT_EQ(tail.p(t), empirical(*x, t)) << t;
    }
  }
  const NullTail none(nullptr, 0);
  EXPECT_FALSE(none.fitted());
  EXPECT_EQ(none.p(1.0), 1.0);
}

}  // namespace
}  // namespace discotune::engine
