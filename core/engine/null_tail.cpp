// The null evidences' tail probability (see null_tail.hpp).
#include "engine/null_tail.hpp"

#include <algorithm>
#include <cmath>

#include "engine/portable_math.hpp"

namespace discotune::engine {
namespace {

constexpr double kMinShape = 0.125;
constexpr double kMaxShape = 8.0;
constexpr int kShapeGrid = 48;
constexpr int kGoldenSteps = 60;

double power(double x, double a) { return x > 0.0 ? portable_exp(a * portable_log(x)) : 0.0; }

// The truncated law's log-likelihood per value at shape a, the scale at its maximum given a,
// b(a) = mean(x^a - u^a): ln a - ln b + (a - 1) mean(ln x) - 1.
struct ShapeLikelihood {
  const double* x;
  std::int64_t k;
  double u;
  double mean_log;

  double scale(double a) const {
    const double ua = power(u, a);
    double sum = 0.0;
    for (std::int64_t i = 0; i < k; ++i) sum = sum + (power(x[i], a) - ua);
    return sum / static_cast<double>(k);
  }
  double operator()(double a) const {
    const double b = scale(a);
    if (!(b > 0.0) || !std::isfinite(b)) return -HUGE_VAL;
    return portable_log(a) - portable_log(b) + (a - 1.0) * mean_log - 1.0;
  }
};

}  // namespace

TailFit fit_tail(const double* x, std::int64_t k, double u) {
  double sum_log = 0.0;
  for (std::int64_t i = 0; i < k; ++i) sum_log = sum_log + portable_log(x[i]);
  const ShapeLikelihood likelihood{x, k, u, sum_log / static_cast<double>(k)};
  // A grid over ln a, then golden sections inside the best point's neighbours.
  const double lo = portable_log(kMinShape), hi = portable_log(kMaxShape);
  const auto grid = [&](int i) { return lo + (hi - lo) * i / kShapeGrid; };
  int best = 0;
  double best_value = -HUGE_VAL;
  for (int i = 0; i <= kShapeGrid; ++i) {
    const double v = likelihood(portable_exp(grid(i)));
    if (v > best_value) {
      best_value = v;
      best = i;
    }
  }
  double a = grid(std::max(best - 1, 0)), b = grid(std::min(best + 1, kShapeGrid));
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - ratio * (b - a), d = a + ratio * (b - a);
  double fc = likelihood(portable_exp(c)), fd = likelihood(portable_exp(d));
  for (int step = 0; step < kGoldenSteps; ++step) {
    if (fc > fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - ratio * (b - a);
      fc = likelihood(portable_exp(c));
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + ratio * (b - a);
      fd = likelihood(portable_exp(d));
    }
  }
  const double shape = portable_exp(0.5 * (a + b));
  return {shape, likelihood.scale(shape)};
}

NullTail::NullTail(const double* null_evidence, std::int64_t m, bool fit, double pseudo)
    : null_(null_evidence), m_(m), pseudo_(pseudo) {
  if (!fit) return;
  const auto top = static_cast<std::int64_t>(kTailShare * static_cast<double>(m));
  if (top < kMinTailExceedances || top >= m) return;
  const double u = null_[top];
  // The nulls strictly above u: the first `above` of the sorted evidences.
  const std::int64_t above =
      std::partition_point(null_, null_ + top, [u](double e) { return e > u; }) - null_;
  if (above < kMinTailExceedances || !std::isfinite(null_[0]) || !(u >= 0.0)) return;
  const TailFit tail = fit_tail(null_, above, u);
  if (!std::isfinite(tail.shape) || !std::isfinite(tail.scale) || !(tail.scale > 0.0)) return;
  fitted_ = true;
  threshold_ = u;
  exceedances_ = above;
  fit_ = tail;
  threshold_power_ = power(u, tail.shape);
  at_threshold_ = empirical(u);
}

std::int64_t NullTail::reached(double t) const {
  return std::partition_point(null_, null_ + m_, [t](double e) { return e >= t; }) - null_;
}

double NullTail::p(double t) const {
  if (fitted_ && t > threshold_) {
    return at_threshold_ * portable_exp(-(power(t, fit_.shape) - threshold_power_) / fit_.scale);
  }
  return empirical(t);
}

double NullTail::empirical(double t) const {
  return (static_cast<double>(reached(t)) + pseudo_) / (static_cast<double>(m_) + pseudo_);
}

}  // namespace discotune::engine
