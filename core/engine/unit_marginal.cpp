// The per-unit model with the rates and ln phi_j integrated out (see unit_marginal.hpp).
#include "engine/unit_marginal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/chain_starts.hpp"
#include "engine/gamma.hpp"
#include "engine/gibbs_chain.hpp"
#include "engine/mean_chains.hpp"
#include "engine/normal.hpp"
#include "engine/portable_math.hpp"
#include "engine/portable_sin.hpp"

namespace discotune::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;
// Newton's method in ln lambda: steps at most, their bound and the tolerance.
constexpr int kRateNewtonSteps = 40;
constexpr double kRateTolerance = 1e-10;
// Newton's method for the integrand's mode in x.
constexpr int kModeNewtonSteps = 40;
constexpr double kModeTolerance = 1e-9;
// The split t of ln phi: its scales are fitted kSplitReach curvature sds out, and kept between
// kSplitNarrowest and kSplitWidest of them.
constexpr double kSplitReach = 2.0;
constexpr double kSplitNarrowest = 0.5;
constexpr double kSplitWidest = 4.0;
// The proposal's searches, from the unit's anchor (its modes at the trend's mode): one Newton
// step of its centre in ln phi (on the curve's derivatives at the anchor) and of each rate, so
// that the proposal is a function of the trend and the draw alone. Both make a proposal close
// to the conditional; its exactness does not depend on them.
constexpr int kProposalRateSteps = 1;
// The conditional moments of the log ratio: Newton steps of each rate from the state's proposal
// modes (which are one step from the anchor's).
constexpr int kConditionalRateSteps = 2;
// Refits of the curves around a new mode, at most.
constexpr int kCurvePasses = 4;
// Newton's method on the trend: iterations at most, halvings of a step that lowers the
// posterior, the slack of that test (rounding in a sum over many units), the tolerance on the
// step and the Newton decrement below which the search ends.
constexpr int kTrendNewtonSteps = 50;
constexpr int kTrendHalvings = 30;
constexpr double kTrendValueSlack = 1e-9;
constexpr double kTrendTolerance = 1e-8;
constexpr double kTrendDecrement = 1e-3;
// The range of ln tau searched: tau from 1e-4 to e^3.
constexpr double kMinLogTau = -9.2;
constexpr double kMaxLogTau = 3.0;

// The Gauss-Hermite rule of seven points for the weight exp(-t^2): nodes t >= 0 and weights.
constexpr std::array<double, 4> kHermiteNodes = {0.0, 0.8162878828589647, 1.6735516287674714,
                                                 2.6519613568352334};
constexpr std::array<double, 4> kHermiteWeights = {0.8102646175568073, 0.4256072526101278,
                                                   0.05451558281912703, 0.0009717812450995192};
static_assert(kQuadratureNodes == 7);

// cos(pi (k + 1/2) / n), the Chebyshev nodes on [-1, 1], from the portable sine.
double chebyshev_node(int k) {
  const double angle = kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(kCurveNodes);
  return portable_sin(0.5 * kPi - angle);
}

// The nodes and T_m at each node (by the recurrence), made once.
struct ChebyshevTable {
  std::array<double, kCurveNodes> node{};
  std::array<std::array<double, kCurveNodes>, kCurveNodes> t{};
};

const ChebyshevTable& chebyshev_table() {
  static const ChebyshevTable table = [] {
    ChebyshevTable made;
    for (int k = 0; k < kCurveNodes; ++k) {
      const double x = chebyshev_node(k);
      made.node[k] = x;
      made.t[0][k] = 1.0;
      made.t[1][k] = x;
      for (int m = 2; m < kCurveNodes; ++m) {
        made.t[m][k] = 2.0 * x * made.t[m - 1][k] - made.t[m - 2][k];
      }
    }
    return made;
  }();
  return table;
}

// The Chebyshev coefficients of the derivative of the series c (on [-1, 1]).
std::array<double, kCurveNodes> derivative_series(const std::array<double, kCurveNodes>& c) {
  std::array<double, kCurveNodes> d{};
  const int n = kCurveNodes;
  if (n >= 2) d[n - 2] = 2.0 * (n - 1) * c[n - 1];
  for (int m = n - 3; m >= 0; --m) d[m] = d[m + 2] + 2.0 * (m + 1) * c[m + 1];
  d[0] = 0.5 * d[0];
  return d;
}

// Clenshaw's sum of the series c at t in [-1, 1].
double clenshaw(const std::array<double, kCurveNodes>& c, double t) {
  double b1 = 0.0, b2 = 0.0;
  for (int m = kCurveNodes - 1; m >= 1; --m) {
    const double b = 2.0 * t * b1 - b2 + c[m];
    b2 = b1;
    b1 = b;
  }
  return t * b1 - b2 + c[0];
}

// Newton's method for the mode of one group's ln lambda given phi, from `start`; the mode and
// the curvature there.
struct RateMode {
  double mode, curvature;
};
RateMode group_rate_mode(const JointUnit& u, int g, double phi, double start,
                         int steps = kRateNewtonSteps) {
  const chains::CountTable& table = *u.table;
  const std::int32_t first = g == 0 ? 0 : table.reps[0];
  const std::int32_t last = first + table.reps[g];
  double eta = start;
  double curvature = 1.0;
  for (int step = 0; step < steps; ++step) {
    const double rate = portable_exp(eta);
    const double prior = u.rate_scale / rate;
    double gradient = prior - u.rate_shape;
    curvature = prior;
    for (std::int32_t c = first; c < last; ++c) {
      const double y = static_cast<double>(table.count(u.unit, c));
      const double mu = u.scale[c] * rate;
      const double w = 1.0 / (phi + mu);
      gradient = gradient + phi * (y - mu) * w;
      curvature = curvature + phi * mu * (phi + y) * (w * w);
    }
    const double move = std::clamp(gradient / curvature, -1.0, 1.0);
    eta = eta + move;
    if (std::fabs(move) < kRateTolerance) break;
  }
  return {eta, curvature};
}

// One group's Laplace term at phi (x = ln phi): the log of the integral over ln lambda of the
// group's likelihood times the rate's prior, without the terms of phi alone.
double group_laplace(const JointUnit& u, int g, double phi, double& log_rate) {
  const chains::CountTable& table = *u.table;
  const std::int32_t first = g == 0 ? 0 : table.reps[0];
  const std::int32_t last = first + table.reps[g];
  const double eta = group_rate_mode(u, g, phi, log_rate).mode;
  const double rate = portable_exp(eta);
  double value = -u.rate_shape * eta - u.rate_scale / rate;
  double curvature = u.rate_scale / rate;
  for (std::int32_t c = first; c < last; ++c) {
    const double y = static_cast<double>(table.count(u.unit, c));
    const double mu = u.scale[c] * rate;
    const double w = 1.0 / (phi + mu);
    value = value + y * (u.log_scale[c] + eta) - (y + phi) * portable_log(phi + mu);
    curvature = curvature + phi * mu * (phi + y) * (w * w);
  }
  log_rate = eta;
  return value - 0.5 * portable_log(curvature);
}

// ln((counts + 1/2) / scale factors) of each group: where the searches in ln lambda start.
std::array<double, 2> start_log_rates(const JointUnit& u) {
  double count[2] = {0.5, 0.5}, scale[2] = {0.0, 0.0};
  for (std::int32_t c = 0; c < u.table->reps[0] + u.table->reps[1]; ++c) {
    const int g = c < u.table->reps[0] ? 0 : 1;
    count[g] = count[g] + static_cast<double>(u.table->count(u.unit, c));
    scale[g] = scale[g] + u.scale[c];
  }
  return {portable_log(count[0] / scale[0]), portable_log(count[1] / scale[1])};
}

// The integrand of I_j in x: the curve plus the normal's log density (without its constant).
struct Integrand {
  const MarginalCurve& curve;
  double mean, precision;
  CurvePointValue at(double x) const {
    CurvePointValue v = curve_at(curve, x);
    const double e = x - mean;
    return {v.f - 0.5 * precision * e * e, v.f1 - precision * e, v.f2 - precision};
  }
  double value(double x) const {
    const double e = x - mean;
    return curve_value(curve, x) - 0.5 * precision * e * e;
  }
};

}  // namespace

double unit_log_marginal(const JointUnit& u, double x, std::array<double, 2>& log_rates) {
  const chains::CountTable& table = *u.table;
  const double phi = portable_exp(x);
  const double log_gamma_phi = portable_log_gamma(phi);
  double total = 0.0;
  const std::int32_t columns = table.reps[0] + table.reps[1];
  for (std::int32_t c = 0; c < columns; ++c) {
    const double y = static_cast<double>(table.count(u.unit, c));
    const double gammas = y > 0.0 ? portable_log_gamma(y + phi) - log_gamma_phi : 0.0;
    total = total + (gammas + phi * x);
  }
  for (int g = 0; g < 2; ++g) {
    total = total + group_laplace(u, g, phi, log_rates[static_cast<std::size_t>(g)]);
  }
  return total;
}

void fit_marginal_curve(const JointUnit& u, double low, double high, MarginalCurve& curve) {
  curve.low = low;
  curve.high = high;
  const double mid = 0.5 * (low + high), half = 0.5 * (high - low);
  std::array<double, kCurveNodes> values{};
  const std::array<double, kCurveNodes>& nodes = chebyshev_table().node;
  std::array<double, 2> log_rates = start_log_rates(u);
  // The nodes from the high end down (k = 0 is the largest), each search from the last mode.
  if (u.design != nullptr) {
    DesignWork work;
    start_design_work(u, log_rates, work);
    for (int k = 0; k < kCurveNodes; ++k) {
      values[k] = design_log_marginal(u, mid + half * nodes[k], work);
    }
  } else {
    for (int k = 0; k < kCurveNodes; ++k) {
      values[k] = unit_log_marginal(u, mid + half * nodes[k], log_rates);
    }
  }
  const ChebyshevTable& table = chebyshev_table();
  for (int m = 0; m < kCurveNodes; ++m) {
    double sum = 0.0;
    for (int k = 0; k < kCurveNodes; ++k) sum = sum + values[k] * table.t[m][k];
    curve.value[m] = (m == 0 ? 1.0 : 2.0) * sum / static_cast<double>(kCurveNodes);
  }
  curve.slope = derivative_series(curve.value);
  curve.bend = derivative_series(curve.slope);
  for (int m = 0; m < kCurveNodes; ++m) {
    curve.slope[m] = curve.slope[m] / half;
    curve.bend[m] = curve.bend[m] / (half * half);
  }
}

double curve_value(const MarginalCurve& curve, double x) {
  const double mid = 0.5 * (curve.low + curve.high), half = 0.5 * (curve.high - curve.low);
  const double t = (x - mid) / half;
  if (t >= -1.0 && t <= 1.0) return clenshaw(curve.value, t);
  return curve_at(curve, x).f;
}

CurvePointValue curve_at(const MarginalCurve& curve, double x) {
  const double mid = 0.5 * (curve.low + curve.high), half = 0.5 * (curve.high - curve.low);
  const double t = (x - mid) / half;
  if (t >= -1.0 && t <= 1.0) {
    return {clenshaw(curve.value, t), clenshaw(curve.slope, t), clenshaw(curve.bend, t)};
  }
  const double end = t > 1.0 ? 1.0 : -1.0;
  const double edge = mid + half * end;
  const double f = clenshaw(curve.value, end), f1 = clenshaw(curve.slope, end);
  const double f2 = std::min(0.0, clenshaw(curve.bend, end));
  const double e = x - edge;
  return {f + f1 * e + 0.5 * f2 * e * e, f1 + f2 * e, f2};
}

namespace {

// The integrand's mode by Newton's method from the mean (steps bounded by two sds, the curvature
// kept at or below half the normal's), and the integrand's value and derivatives there.
double integrand_mode_from(const Integrand& h, double x, double sd, CurvePointValue& v,
                           double tolerance, int steps) {
  v = h.at(x);
  for (int step = 0; step < steps; ++step) {
    const double bend = std::fmin(v.f2, -0.5 * h.precision);
    const double move = std::clamp(-v.f1 / bend, -2.0 * sd, 2.0 * sd);
    x = x + move;
    v = h.at(x);
    if (std::fabs(move) < tolerance * sd) break;
  }
  return x;
}

double integrand_mode(const Integrand& h, double sd, CurvePointValue& v,
                      double tolerance = kModeTolerance, int steps = kModeNewtonSteps) {
  return integrand_mode_from(h, h.mean, sd, v, tolerance, steps);
}

}  // namespace

TrendIntegral log_trend_integral(const MarginalCurve& curve, double mean, double sd, double start) {
  const double precision = 1.0 / (sd * sd);
  const Integrand h{curve, mean, precision};
  CurvePointValue v{};
  const double x = integrand_mode_from(h, std::isnan(start) ? mean : start, sd, v, kModeTolerance,
                                       kModeNewtonSteps);
  const double bend = std::fmin(v.f2, -0.5 * precision);
  const double width = kSqrt2 / std::sqrt(-bend);
  const double peak = v.f;
  // The weights of the nodes x + width t_i (each of the rule's weight times
  // exp(h - peak + t^2)) and the integrand's moments of e = x_i - mean from them.
  double sum = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0, m4 = 0.0;
  const auto add = [&](double node, double weight) {
    const double e = node - mean;
    const double e2 = e * e;
    sum = sum + weight;
    m1 = m1 + weight * e;
    m2 = m2 + weight * e2;
    m3 = m3 + weight * (e2 * e);
    m4 = m4 + weight * (e2 * e2);
  };
  add(x, kHermiteWeights[0]);
  for (std::size_t i = 1; i < kHermiteNodes.size(); ++i) {
    const double t = kHermiteNodes[i];
    for (const double side : {1.0, -1.0}) {
      const double node = x + side * width * t;
      add(node, kHermiteWeights[i] * portable_exp(h.value(node) - peak + t * t));
    }
  }
  m1 = m1 / sum;
  m2 = m2 / sum;
  m3 = m3 / sum;
  m4 = m4 / sum;
  TrendIntegral out;
  out.mode = x;
  // ln of width times the sum, times e^peak, times the normal's constant 1 / (sd sqrt(2 pi)).
  out.value = peak + portable_log(width * sum) - portable_log(sd) - 0.5 * portable_log(2.0 * kPi);
  // With s = (x - mean) / sd^2 and r = (x - mean)^2 / sd^2 - 1 the scores of the mean and ln sd:
  // the gradient is E[s], E[r]; the Hessian E[d s] + Var s, E[d r / d mean] + Cov(s, r),
  // E[d r / d ln sd] + Var r, with d s / d mean = -1 / sd^2, d r / d mean = -2 (x - mean) / sd^2
  // and d r / d ln sd = -2 (x - mean)^2 / sd^2.
  const double p = precision;
  out.d_mean = p * m1;
  out.d_log_sd = p * m2 - 1.0;
  out.h_mean = -p + p * p * (m2 - m1 * m1);
  out.h_cross = -2.0 * p * m1 + p * p * (m3 - m1 * m2);
  out.h_log_sd = -2.0 * p * m2 + p * p * (m4 - m2 * m2);
  return out;
}

void size_marginal_setup(MarginalSetup& setup, std::int32_t n_units, std::int32_t columns,
                         const UnitDesign& design) {
  const std::size_t units = chains::extent(n_units);
  setup.design = design;
  setup.nuisance.assign(units * chains::extent(design.terms), 0.0);
  setup.curves.resize(units);
  setup.anchors.resize(units);
  setup.integrand_modes.resize(units);
  setup.abundance.resize(units);
  setup.rate_scale.resize(units);
  setup.column_scale.resize(chains::extent(columns));
  setup.column_log_scale.resize(chains::extent(columns));
  setup.block_sums.resize((units + kUnitsPerBlock - 1) / kUnitsPerBlock);
}

JointUnit marginal_unit(const chains::CountTable& table, const MarginalSetup& setup) {
  return {&table,
          0,
          setup.column_scale.data(),
          setup.column_log_scale.data(),
          kUnitRatePriorShape,
          0.0,
          0.0,
          0.0,
          setup.design.terms > 0 ? &setup.design : nullptr,
          nullptr};
}

void point_marginal_unit(const MarginalSetup& setup, std::int32_t j, JointUnit& u) {
  const auto at = static_cast<std::size_t>(j);
  u.unit = j;
  u.rate_scale = setup.rate_scale[at];
  if (u.design != nullptr) {
    u.nuisance = setup.nuisance.data() + at * static_cast<std::size_t>(setup.design.terms);
  }
}

namespace {

// Calls work(unit, j) for every unit, block by block on the executor.
template <typename Work>
void for_each_unit(const chains::CountTable& table, MarginalSetup& setup, Executor& executor,
                   Work&& work) {
  executor.for_each(setup.block_sums.size(), [&](std::size_t b) {
    const auto begin = static_cast<std::int32_t>(b * kUnitsPerBlock);
    const std::int32_t end = std::min(table.n_units, begin + kUnitsPerBlock);
    JointUnit unit = marginal_unit(table, setup);
    for (std::int32_t j = begin; j < end; ++j) {
      point_marginal_unit(setup, j, unit);
      work(unit, static_cast<std::size_t>(j), b);
    }
  });
}

double curve_reach(double tau) { return kCurveWidth * tau + kCurveMargin; }

void fit_curves(const chains::CountTable& table, const std::array<double, 3>& trend,
                Executor& executor, MarginalSetup& setup) {
  const double reach = curve_reach(portable_exp(trend[2]));
  for_each_unit(table, setup, executor, [&](const JointUnit& unit, std::size_t j, std::size_t) {
    const double mu = trend[0] + trend[1] * setup.abundance[j];
    fit_marginal_curve(unit, mu - reach, mu + reach, setup.curves[j]);
    setup.integrand_modes[j] = std::numeric_limits<double>::quiet_NaN();
  });
}

// Whether every unit's integrand at the trend lies well inside its curve.
bool curves_cover(const MarginalSetup& setup, const std::array<double, 3>& trend) {
  const double reach = (kCurveWidth - 2.0) * portable_exp(trend[2]);
  for (std::size_t j = 0; j < setup.curves.size(); ++j) {
    const double mu = trend[0] + trend[1] * setup.abundance[j];
    if (mu - reach < setup.curves[j].low || mu + reach > setup.curves[j].high) return false;
  }
  return true;
}

// The Newton step -H^-1 g of the log posterior (a negative definite H; otherwise a step along
// the gradient scaled by the diagonal).
std::array<double, 3> newton_step(const TrendValue& v, bool has_slope) {
  std::array<double, 6> p = {-v.hess[0], -v.hess[1], -v.hess[2],
                             -v.hess[3], -v.hess[4], -v.hess[5]};
  std::array<double, 3> g = v.grad;
  if (!has_slope) {
    p[1] = 0.0;
    p[2] = 1.0;
    p[4] = 0.0;
    g[1] = 0.0;
  }
  std::array<double, 6> l = p;
  if (cholesky_factor(l)) return solve_factor(l, g);
  std::array<double, 3> step{};
  for (int k = 0; k < 3; ++k) {
    const double d = std::fabs(p[k == 0 ? 0 : (k == 1 ? 2 : 5)]);
    step[k] = g[k] / (d > 1.0 ? d : 1.0);
  }
  if (!has_slope) step[1] = 0.0;
  return step;
}

// Newton's method from `trend` with steps halved until the posterior does not fall.
// A step from `trend`, halved until the posterior does not fall (within the slack of its
// rounding); false, with `trend` and `here` as they were, when no halving does.
bool take_step(std::array<double, 3> step, Executor& executor, MarginalSetup& setup,
               std::array<double, 3>& trend, TrendValue& here) {
  for (int halving = 0; halving < kTrendHalvings; ++halving) {
    const std::array<double, 3> next = {trend[0] + step[0], trend[1] + step[1], trend[2] + step[2]};
    const TrendValue there = trend_log_posterior(setup, next, executor);
    if (there.value >= here.value - kTrendValueSlack) {
      trend = next;
      here = there;
      return true;
    }
    for (double& d : step) d = 0.5 * d;
  }
  return false;
}

std::array<double, 3> find_mode(std::array<double, 3> trend, Executor& executor,
                                MarginalSetup& setup) {
  TrendValue here = trend_log_posterior(setup, trend, executor);
  for (int iteration = 0; iteration < kTrendNewtonSteps; ++iteration) {
    std::array<double, 3> step = newton_step(here, setup.trend.has_slope);
    // Newton's decrement g' step, twice what the step may still gain: once it is this small the
    // mode is found to a few hundredths of its sd, and the values (each unit's quadrature placed
    // at a mode found to a tolerance) no longer tell the steps apart.
    const double decrement =
        here.grad[0] * step[0] + here.grad[1] * step[1] + here.grad[2] * step[2];
    if (decrement >= 0.0 && decrement < kTrendDecrement) break;
    double largest = 0.0;
    for (const double d : step) largest = std::fmax(largest, std::fabs(d));
    if (!std::isfinite(largest)) break;
    if (largest > 1.0) {
      for (double& d : step) d = d / largest;
    }
    if (!take_step(step, executor, setup, trend, here) || largest < kTrendTolerance) break;
  }
  setup.trend.normal.mode = trend;
  std::array<double, 6> p = {-here.hess[0], -here.hess[1], -here.hess[2],
                             -here.hess[3], -here.hess[4], -here.hess[5]};
  if (!setup.trend.has_slope) {
    p[1] = 0.0;
    p[2] = 1.0;
    p[4] = 0.0;
  }
  setup.trend.normal.chol = p;
  if (!cholesky_factor(setup.trend.normal.chol)) {
    setup.trend.normal.chol = diagonal_factor(p);
  }
  return trend;
}

}  // namespace

TrendValue trend_log_posterior(MarginalSetup& setup, const std::array<double, 3>& trend,
                               Executor& executor) {
  TrendValue out;
  if (!(std::fabs(trend[0]) <= kTrendBound && std::fabs(trend[1]) <= kTrendBound &&
        trend[2] >= kMinLogTau && trend[2] <= kMaxLogTau)) {
    out.value = -std::numeric_limits<double>::infinity();
    return out;
  }
  const double tau = portable_exp(trend[2]);
  executor.for_each(setup.block_sums.size(), [&](std::size_t b) {
    const std::size_t begin = b * kUnitsPerBlock;
    const std::size_t end = std::min(setup.curves.size(), begin + kUnitsPerBlock);
    TrendValue sums;
    for (std::size_t j = begin; j < end; ++j) {
      const double c = setup.abundance[j];
      const TrendIntegral v = log_trend_integral(setup.curves[j], trend[0] + trend[1] * c, tau,
                                                 setup.integrand_modes[j]);
      setup.integrand_modes[j] = v.mode;
      sums.value = sums.value + v.value;
      sums.grad[0] = sums.grad[0] + v.d_mean;
      sums.grad[1] = sums.grad[1] + c * v.d_mean;
      sums.grad[2] = sums.grad[2] + v.d_log_sd;
      sums.hess[0] = sums.hess[0] + v.h_mean;
      sums.hess[1] = sums.hess[1] + c * v.h_mean;
      sums.hess[2] = sums.hess[2] + c * c * v.h_mean;
      sums.hess[3] = sums.hess[3] + v.h_cross;
      sums.hess[4] = sums.hess[4] + c * v.h_cross;
      sums.hess[5] = sums.hess[5] + v.h_log_sd;
    }
    setup.block_sums[b] = sums;
  });
  out = reduce_in_order(setup.block_sums, TrendValue{}, [](TrendValue total, const TrendValue& s) {
    total.value = total.value + s.value;
    for (int k = 0; k < 3; ++k) total.grad[k] = total.grad[k] + s.grad[k];
    for (int k = 0; k < 6; ++k) total.hess[k] = total.hess[k] + s.hess[k];
    return total;
  });
  // tau^2 ~ InvGamma(a, b) on ln tau: -2 a ln tau - b / tau^2.
  const double decay = kTrendPriorScale * portable_exp(-2.0 * trend[2]);
  out.value = out.value - 2.0 * kTrendPriorShape * trend[2] - decay;
  out.grad[2] = out.grad[2] - 2.0 * kTrendPriorShape + 2.0 * decay;
  out.hess[5] = out.hess[5] - 4.0 * decay;
  return out;
}

void prepare_marginal(const chains::CountTable& table, Executor& executor, MarginalSetup& setup,
                      const std::array<double, 3>* start) {
  const std::int32_t columns = table.reps[0] + table.reps[1];
  for (std::int32_t c = 0; c < columns; ++c) {
    const auto at = static_cast<std::size_t>(c);
    setup.column_scale[at] = static_cast<double>(table.scale_factors[at]);
    setup.column_log_scale[at] = portable_log(setup.column_scale[at]);
  }
  log_mean_counts(table, setup.abundance.data());
  double total = 0.0, squares = 0.0;
  for (std::size_t j = 0; j < setup.abundance.size(); ++j) {
    setup.rate_scale[j] = kUnitRatePriorShape * portable_exp(setup.abundance[j]);
    total = total + setup.abundance[j];
  }
  setup.mean_abundance = total / static_cast<double>(setup.abundance.size());
  for (double& c : setup.abundance) {
    c = c - setup.mean_abundance;
    squares = squares + c * c;
  }
  setup.trend = TrendApproximation{};
  setup.trend.has_slope = squares > 0.0;
  // The chains' start: ln phi of the groups' moment estimates, averaged; no slope; tau 1.
  const double start_centre =
      0.5 * (portable_log(start_dispersion(table, GroupColumns{0, table.reps[0]})) +
             portable_log(start_dispersion(table, GroupColumns{table.reps[0], table.reps[1]})));
  std::array<double, 3> trend = {start_centre, 0.0, 0.0};
  if (start != nullptr) {
    trend = *start;
    if (!setup.trend.has_slope) trend[1] = 0.0;
  }
  for (int pass = 0; pass < kCurvePasses; ++pass) {
    fit_curves(table, trend, executor, setup);
    trend = find_mode(trend, executor, setup);
    if (curves_cover(setup, trend)) break;
  }
  const double tau = portable_exp(trend[2]);
  for_each_unit(table, setup, executor, [&](const JointUnit& unit, std::size_t j, std::size_t) {
    setup.anchors[j] =
        unit_anchor(unit, setup.curves[j], trend[0] + trend[1] * setup.abundance[j], tau,
                    setup.nuisance.data() + j * chains::extent(setup.design.terms));
  });
}

UnitAnchor unit_anchor(const JointUnit& u, const MarginalCurve& curve, double mean, double sd,
                       double* nuisance) {
  const Integrand h{curve, mean, 1.0 / (sd * sd)};
  CurvePointValue v{};
  UnitAnchor anchor;
  anchor.log_phi = integrand_mode(h, sd, v);
  const CurvePointValue at = curve_at(curve, anchor.log_phi);
  anchor.slope = at.f1;
  anchor.bend = at.f2;
  const double phi = portable_exp(anchor.log_phi);
  const std::array<double, 2> start = start_log_rates(u);
  if (u.design != nullptr) {
    DesignWork work;
    start_design_work(u, start, work);
    design_mode(u, phi, kRateNewtonSteps, work);
    anchor.log_rates = {work.beta[0], work.beta[1]};
    for (int k = 2; k < work.size; ++k) nuisance[k - 2] = work.beta[static_cast<std::size_t>(k)];
    return anchor;
  }
  for (int g = 0; g < 2; ++g) anchor.log_rates[g] = group_rate_mode(u, g, phi, start[g]).mode;
  return anchor;
}

namespace {

// The proposal of ln phi for a sweep: a t split at the integrand's mode, with a scale of its own
// on each side, fitted to where the integrand has fallen by 2 (two curvature sds out).
struct DispersionProposal {
  double mode, below, above;
  double log_below, log_above;
};

DispersionProposal dispersion_proposal(const MarginalCurve& curve, const UnitAnchor& anchor,
                                       double mean, double sd) {
  const Integrand h{curve, mean, 1.0 / (sd * sd)};
  // One Newton step from the anchor on the curve's derivatives there, kept in the anchor.
  const double e = anchor.log_phi - mean;
  const double slope = anchor.slope - h.precision * e;
  const double bend = std::fmin(anchor.bend - h.precision, -0.5 * h.precision);
  const double x = anchor.log_phi + std::clamp(-slope / bend, -2.0 * sd, 2.0 * sd);
  const double spread = 1.0 / std::sqrt(-bend);
  const double peak = h.value(x);
  DispersionProposal q{x, spread, spread, 0.0, 0.0};
  for (const double side : {-1.0, 1.0}) {
    const double d = kSplitReach * spread;
    const double drop = peak - h.value(x + side * d);
    double scale = drop > 0.0 ? d / std::sqrt(2.0 * drop) : kSplitWidest * spread;
    scale = std::clamp(scale, kSplitNarrowest * spread, kSplitWidest * spread);
    (side < 0.0 ? q.below : q.above) = scale;
  }
  q.log_below = portable_log(q.below);
  q.log_above = portable_log(q.above);
  return q;
}

// The mixture's components: narrow (0) and wide (1), their degrees of freedom and widening.
constexpr std::array<double, 2> kComponentDegrees = {kMarginalNarrowDegrees, kMarginalWideDegrees};
constexpr std::array<double, 2> kComponentWidening = {1.0, kMarginalWideScale};

// What a drawn state keeps of its rates' part of the proposal: the squared standardised distance
// of its rates from their modes and half the log of their precisions' product (both depend on
// the state's phi, not on the trend).
void set_rate_parts(MarginalUnitState& s) {
  double distance = 0.0;
  for (std::size_t g = 0; g < 2; ++g) {
    const double d = s.theta[g] - s.rate_mode[g];
    distance = distance + d * d * s.rate_precision[g];
  }
  s.rate_distance = distance;
  s.log_rate_precision = 0.5 * portable_log(s.rate_precision[0] * s.rate_precision[1]);
}

// ln q of the state under the mixture of the two trivariate t's (without the constants both
// states share): component k, of nu_k degrees of freedom and widening w_k, has density
// C_k sqrt(|P|) / (sigma w_k^3) (1 + Q / (w_k^2 nu_k))^(-(nu_k + 3) / 2), with Q the squared
// standardised distance in all three coordinates (ln phi by the scale of its side).
double log_proposal(const DispersionProposal& q, const MarginalMixture& m,
                    const MarginalUnitState& s) {
  const double u = s.theta[2] - q.mode;
  const double scale = u < 0.0 ? q.below : q.above;
  const double log_scale = u < 0.0 ? q.log_below : q.log_above;
  const double r = u / scale;
  const double distance = s.rate_distance + r * r;
  std::array<double, 2> part{};
  const double d = m.dimensions;
  for (std::size_t k = 0; k < 2; ++k) {
    const double nu = kComponentDegrees[k], w = kComponentWidening[k];
    part[k] = m.log_weight[k] + m.constant[k] - log_scale - d * m.log_widening[k] -
              0.5 * (nu + d) * portable_log(1.0 + distance / (w * w * nu));
  }
  const double top = std::fmax(part[0], part[1]);
  return s.log_rate_precision + top +
         portable_log(portable_exp(part[0] - top) + portable_exp(part[1] - top));
}

// The rates' modes at ln phi = x, searched from `start`: where the proposal's searches start, so
// that they take few steps and the proposal depends on the trend alone.
std::array<double, 2> rate_modes_at(const JointUnit& u, double x,
                                    const std::array<double, 2>& start) {
  const double phi = portable_exp(x);
  return {group_rate_mode(u, 0, phi, start[0], kProposalRateSteps).mode,
          group_rate_mode(u, 1, phi, start[1], kProposalRateSteps).mode};
}

// A draw from the proposal: the component, then ln phi from its split t, then each rate from a
// t around its mode given that phi, scaled by the curvature there.
// The component, then ln phi from its split t into s.theta[2]; returns the t's scale of the
// coordinates, one chi-square for all of them (a multivariate t).
double draw_dispersion(Stream& stream, const DispersionProposal& q, const MarginalMixture& m,
                       MarginalUnitState& s) {
  const std::size_t k = stream.uniform() < kMarginalWideShare ? 1 : 0;
  const double nu = kComponentDegrees[k];
  const double spread =
      kComponentWidening[k] / std::sqrt(draw_standard_gamma(stream, m.setup[k]) / (0.5 * nu));
  const double z = draw_normal(stream);
  s.theta[2] = q.mode + spread * z * (z < 0.0 ? q.below : q.above);
  return spread;
}

MarginalUnitState draw_proposal(Stream& stream, const JointUnit& u, const DispersionProposal& q,
                                const MarginalMixture& m, const std::array<double, 2>& start) {
  MarginalUnitState s;
  const double spread = draw_dispersion(stream, q, m, s);
  const double phi = portable_exp(s.theta[2]);
  for (int g = 0; g < 2; ++g) {
    const RateMode r = group_rate_mode(u, g, phi, start[g], kProposalRateSteps);
    s.rate_mode[g] = r.mode;
    s.rate_precision[g] = r.curvature;
    s.theta[g] = r.mode + spread * draw_normal(stream) / std::sqrt(r.curvature);
  }
  s.likelihood = joint_log_likelihood(u, s.theta);
  set_rate_parts(s);
  return s;
}

// ln of the d-variate t density's constant: ln G((nu + d) / 2) - ln G(nu / 2) - d ln(nu pi) / 2.
double t_constant(double nu, double d) {
  return portable_log_gamma(0.5 * (nu + d)) - portable_log_gamma(0.5 * nu) -
         0.5 * d * portable_log(nu * kPi);
}

// The proposal's searches of a design's coefficients start one Newton step at ln phi = x from
// the unit's anchor.
void design_start_at(const JointUnit& u, double x, const UnitAnchor& anchor, DesignWork& w) {
  load_design_point(u, anchor.log_rates, w);
  design_mode(u, portable_exp(x), kProposalRateSteps, w);
}

// A draw from the proposal of a design's unit: as draw_proposal, the coefficients from a
// multivariate t around their mode given the drawn phi (one Newton step from `start`), scaled
// by H's factor at that start.
MarginalUnitState draw_design_proposal(Stream& stream, const JointUnit& u,
                                       const DispersionProposal& q, const MarginalMixture& m,
                                       const DesignWork& start, DesignWork& w) {
  MarginalUnitState s;
  const double spread = draw_dispersion(stream, q, m, s);
  w.size = start.size;
  for (int i = 0; i < w.size; ++i) {
    w.beta[static_cast<std::size_t>(i)] = start.beta[static_cast<std::size_t>(i)];
  }
  design_mode(u, portable_exp(s.theta[2]), kProposalRateSteps, w);
  double normals[kMaxCoefficients];
  double squares = 0.0;
  for (int i = 0; i < w.size; ++i) {
    normals[i] = draw_normal(stream);
    squares = squares + normals[i] * normals[i];
  }
  Coefficients beta;
  s.log_rate_precision = design_point(w, normals, spread, beta);
  s.rate_distance = spread * spread * squares;
  s.theta[0] = beta[0];
  s.theta[1] = beta[1];
  s.likelihood = design_log_likelihood(u, beta, s.theta[2]);
  return s;
}

// The proposal's mode for a design's unit: its coefficients one more Newton step on.
MarginalUnitState design_proposal_mode(const JointUnit& u, double x, DesignWork& w) {
  MarginalUnitState s;
  s.theta[2] = x;
  design_mode(u, portable_exp(x), kProposalRateSteps, w);
  const double zeros[kMaxCoefficients] = {};
  Coefficients beta;
  s.log_rate_precision = design_point(w, zeros, 0.0, beta);
  s.rate_distance = 0.0;
  s.theta[0] = beta[0];
  s.theta[1] = beta[1];
  s.likelihood = design_log_likelihood(u, beta, x);
  return s;
}

}  // namespace

MarginalMixture marginal_mixture(const UnitDesign& design) {
  MarginalMixture m;
  m.dimensions = 3.0 + static_cast<double>(design.terms);
  for (std::size_t k = 0; k < 2; ++k) {
    m.setup[k] = gamma_setup(0.5 * kComponentDegrees[k]);
    m.constant[k] = t_constant(kComponentDegrees[k], m.dimensions);
    m.log_widening[k] = portable_log(kComponentWidening[k]);
  }
  m.log_weight = {portable_log(1.0 - kMarginalWideShare), portable_log(kMarginalWideShare)};
  return m;
}

MarginalUnitState marginal_start(Stream* stream, const JointUnit& u, const MarginalCurve& curve,
                                 const UnitAnchor& anchor, const MarginalMixture& mixture) {
  const double sd = 1.0 / std::sqrt(u.prior_precision);
  const DispersionProposal q = dispersion_proposal(curve, anchor, u.prior_mean, sd);
  if (u.design != nullptr) {
    DesignWork start;
    DesignWork work;
    design_start_at(u, q.mode, anchor, start);
    if (stream != nullptr) return draw_design_proposal(*stream, u, q, mixture, start, work);
    return design_proposal_mode(u, q.mode, start);
  }
  const std::array<double, 2> start = rate_modes_at(u, q.mode, anchor.log_rates);
  if (stream != nullptr) return draw_proposal(*stream, u, q, mixture, start);
  MarginalUnitState s;
  s.theta[2] = q.mode;
  const double phi = portable_exp(q.mode);
  for (int g = 0; g < 2; ++g) {
    const RateMode r = group_rate_mode(u, g, phi, start[g], kProposalRateSteps);
    s.theta[g] = r.mode;
    s.rate_mode[g] = r.mode;
    s.rate_precision[g] = r.curvature;
  }
  s.likelihood = joint_log_likelihood(u, s.theta);
  set_rate_parts(s);
  return s;
}

int marginal_steps(Stream& stream, const JointUnit& u, const MarginalCurve& curve,
                   const UnitAnchor& anchor, const MarginalMixture& mixture, int steps,
                   MarginalUnitState& s) {
  const double sd = 1.0 / std::sqrt(u.prior_precision);
  const DispersionProposal q = dispersion_proposal(curve, anchor, u.prior_mean, sd);
  const bool design = u.design != nullptr;
  std::array<double, 2> start{};
  DesignWork design_start;
  DesignWork work;
  if (design) {
    design_start_at(u, q.mode, anchor, design_start);
  } else {
    start = rate_modes_at(u, q.mode, anchor.log_rates);
  }
  const auto prior = [&u](double x) {
    const double e = x - u.prior_mean;
    return 0.5 * u.prior_precision * (e * e);
  };
  double current = s.likelihood - prior(s.theta[2]);
  double current_q = log_proposal(q, mixture, s);
  int accepted = 0;
  for (int i = 0; i < steps; ++i) {
    const MarginalUnitState next =
        design ? draw_design_proposal(stream, u, q, mixture, design_start, work)
               : draw_proposal(stream, u, q, mixture, start);
    const double target = next.likelihood - prior(next.theta[2]);
    const double next_q = log_proposal(q, mixture, next);
    const double log_u = portable_log(stream.uniform());
    if (std::isfinite(target) && log_u < (target - current) + (current_q - next_q)) {
      s = next;
      current = target;
      current_q = next_q;
      ++accepted;
    }
  }
  return accepted;
}

namespace {

// A group's ln lambda given phi: its mean and variance to second order by Laplace's method, the
// mode moved by t / (2 c^2) (c minus the log density's second derivative at the mode, t its
// third), which the skew of a group of few counts needs.
std::array<double, 2> group_rate_moments(const JointUnit& u, int g, double phi, double start) {
  const RateMode m = group_rate_mode(u, g, phi, start, kConditionalRateSteps);
  const chains::CountTable& table = *u.table;
  const std::int32_t first = g == 0 ? 0 : table.reps[0];
  const std::int32_t last = first + table.reps[g];
  const double rate = portable_exp(m.mode);
  // The prior's term b / lambda enters -h'' and the third derivative alike.
  const double prior = u.rate_scale / rate;
  double curvature = prior;
  double third = prior;
  for (std::int32_t c = first; c < last; ++c) {
    const double y = static_cast<double>(table.count(u.unit, c));
    const double mu = u.scale[c] * rate;
    const double w = 1.0 / (phi + mu);
    curvature = curvature + phi * mu * (phi + y) * (w * w);
    third = third - phi * (phi + y) * mu * (phi - mu) * (w * w * w);
  }
  return {m.mode + third / (2.0 * curvature * curvature), 1.0 / curvature};
}

}  // namespace

ConditionalLogRatio conditional_log_ratio(const JointUnit& u, double log_phi,
                                          const std::array<double, 2>& start) {
  if (u.design != nullptr) {
    DesignWork work;
    load_design_point(u, start, work);
    const DesignLogRatio d = design_log_ratio(u, log_phi, kConditionalRateSteps, work);
    return {d.mean, d.variance};
  }
  const double phi = portable_exp(log_phi);
  const std::array<double, 2> first = group_rate_moments(u, 0, phi, start[0]);
  const std::array<double, 2> second = group_rate_moments(u, 1, phi, start[1]);
  return {second[0] - first[0], first[1] + second[1]};
}

ConditionalLogRatio quadrature_log_ratio(const JointUnit& u, const MarginalCurve& curve,
                                         const UnitAnchor& anchor, double mean, double sd) {
  const Integrand h{curve, mean, 1.0 / (sd * sd)};
  CurvePointValue v{};
  const double x = integrand_mode_from(h, anchor.log_phi, sd, v, kModeTolerance, kModeNewtonSteps);
  const double width = kSqrt2 / std::sqrt(-std::fmin(v.f2, -0.5 * h.precision));
  double total = 0.0, first = 0.0, second = 0.0, variance = 0.0;
  const auto add = [&](double node, double weight) {
    const ConditionalLogRatio d = conditional_log_ratio(u, node, anchor.log_rates);
    total = total + weight;
    first = first + weight * d.mean;
    second = second + weight * d.mean * d.mean;
    variance = variance + weight * d.variance;
  };
  add(x, kHermiteWeights[0]);
  for (std::size_t i = 1; i < kHermiteNodes.size(); ++i) {
    const double t = kHermiteNodes[i];
    for (const double side : {1.0, -1.0}) {
      const double node = x + side * width * t;
      add(node, kHermiteWeights[i] * portable_exp(h.value(node) - v.f + t * t));
    }
  }
  const double m = first / total;
  return {m, variance / total + std::max(0.0, second / total - m * m)};
}

void quadrature_log_ratios(const chains::CountTable& table, Executor& executor,
                           MarginalSetup& setup, double* mean, double* sd) {
  const std::array<double, 3>& trend = setup.trend.normal.mode;
  const double tau = portable_exp(trend[2]);
  for_each_unit(table, setup, executor, [&](const JointUnit& unit, std::size_t j, std::size_t) {
    const ConditionalLogRatio d = quadrature_log_ratio(
        unit, setup.curves[j], setup.anchors[j], trend[0] + trend[1] * setup.abundance[j], tau);
    mean[j] = d.mean;
    sd[j] = std::sqrt(d.variance);
  });
}

}  // namespace discotune::engine
