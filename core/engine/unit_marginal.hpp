// The per-unit dispersion model with each unit's rates and ln phi_j integrated out, for the
// marginal sampler (UnitSampler::marginal):
//
//   l_j(x)  the log likelihood of unit j's counts at ln phi_j = x with its two rates integrated
//           out under their priors InvGamma(a, b_j): given phi the groups are independent, and
//           each group's integral over ln lambda is taken by Laplace's method (the integrand is
//           log-concave in ln lambda, so Newton's method finds its one mode). Up to a constant
//           of the unit, which no posterior sees.
//   curve   a Chebyshev interpolant of l_j on kCurveNodes points of an interval around where the
//           trend puts the unit's ln phi_j; outside it, the end's value and slope and a
//           curvature no larger than zero.
//   I_j     ln of the integral of exp(l_j(x)) N(x; mu, tau^2) dx, by adaptive Gauss-Hermite
//           quadrature (kQuadratureNodes points) around the mode of the integrand, on the curve.
//
// The trend's marginal posterior is then p(centre, slope, ln tau | y) proportional to
// exp(sum_j I_j(centre + slope c_j, tau)) times the prior of ln tau that tau^2 ~
// InvGamma(kTrendPriorShape, kTrendPriorScale) gives, with flat priors on the centre and the
// slope within kTrendBound (a box so wide that only data without any sign of overdispersion
// reach it). Newton's method on its exact gradient and Hessian (of the quadrature) finds its
// mode; the normal approximation there, which thousands of units make close, is what the
// sampler draws the trend from. The curves are fitted around a first trend,
// then again around the mode, until the mode stays inside what they cover.
//
// Everything is plain double arithmetic on the engine's portable exp and log.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "chains/chains.hpp"
#include "engine/executor.hpp"
#include "engine/gamma.hpp"
#include "engine/stream.hpp"
#include "engine/unit_design.hpp"
#include "engine/unit_joint_update.hpp"

namespace discotune::engine {

// Sixteen points make the curve exact to far below a hundredth of a unit of log likelihood on
// the intervals below, for the sharpest likelihood of a unit with many large counts.
inline constexpr int kCurveNodes = 16;
// Seven points integrate a normal times any curve of moderate shape to within 1e-6.
inline constexpr int kQuadratureNodes = 7;
// The curves cover mu_j +- (kCurveWidth tau + kCurveMargin) of the trend they are fitted at.
inline constexpr double kCurveWidth = 6.0;
inline constexpr double kCurveMargin = 1.0;
// The box of the centre (ln phi at the mean log abundance) and the slope.
inline constexpr double kTrendBound = 15.0;

// l_j at x. `log_rates` holds the start of each group's Newton search and receives its mode.
double unit_log_marginal(const JointUnit& u, double x, std::array<double, 2>& log_rates);

struct MarginalCurve {
  double low = 0.0, high = 0.0;
  std::array<double, kCurveNodes> value{};  // Chebyshev coefficients of l_j on [low, high]
  std::array<double, kCurveNodes> slope{};  // of l_j'
  std::array<double, kCurveNodes> bend{};   // of l_j''
};

// The curve of l_j on [low, high] (low < high).
void fit_marginal_curve(const JointUnit& u, double low, double high, MarginalCurve& curve);

// The curve's value, first and second derivative at x.
struct CurvePointValue {
  double f, f1, f2;
};
CurvePointValue curve_at(const MarginalCurve& curve, double x);
double curve_value(const MarginalCurve& curve, double x);

// I_j: ln of the integral of exp(curve(x)) N(x; mean, sd^2) dx (sd > 0), and its derivatives in
// the mean and in ln sd, by Fisher's and Louis's identities on the same quadrature: the
// integrand's moments give the gradient and the Hessian. `mode` is the integrand's mode, which
// Newton's method seeks from `start` (the mean when NaN).
struct TrendIntegral {
  double value = 0.0;
  double d_mean = 0.0, d_log_sd = 0.0;
  double h_mean = 0.0, h_cross = 0.0, h_log_sd = 0.0;
  double mode = 0.0;
};
TrendIntegral log_trend_integral(const MarginalCurve& curve, double mean, double sd,
                                 double start = std::numeric_limits<double>::quiet_NaN());

// A value of the trend's log posterior with its gradient and Hessian in (centre, slope, ln tau)
// (the Hessian in the layout h00, h10, h11, h20, h21, h22).
struct TrendValue {
  double value = 0.0;
  std::array<double, 3> grad{};
  std::array<double, 6> hess{};
};

// The trend's normal approximation in (centre, slope, ln tau): its mode and the lower Cholesky
// factor of its precision matrix (the layout of JointProposal). Without a slope (every unit of
// one abundance) the slope stays 0.
struct TrendApproximation {
  JointProposal normal;
  bool has_slope = true;
};

// Where a unit's proposal searches start: the mode in ln phi of its marginal times the trend's
// normal at the trend's mode, its rates' modes given that phi, and the curve's derivatives there.
struct UnitAnchor {
  double log_phi = 0.0;
  std::array<double, 2> log_rates{};
  double slope = 0.0, bend = 0.0;  // the curve's first and second derivative at log_phi
};

// The anchor of a unit whose ln phi has the prior N(mean, sd^2). With a design, `nuisance`
// receives the unit's nuisance coefficients at the anchor (u.design->terms of them).
UnitAnchor unit_anchor(const JointUnit& u, const MarginalCurve& curve, double mean, double sd,
                       double* nuisance = nullptr);

// What the marginal sampler reads for a table: the trend's approximation and the units' curves.
struct MarginalSetup {
  TrendApproximation trend;
  std::vector<MarginalCurve> curves;    // per unit
  std::vector<UnitAnchor> anchors;      // per unit
  std::vector<double> integrand_modes;  // per unit: where the last trend value found I_j's mode
  std::vector<double> abundance;        // c_j = l_j - mean l
  std::vector<double> rate_scale;       // b_j = a m_j
  std::vector<double> column_scale;     // s_c
  std::vector<double> column_log_scale;
  std::vector<TrendValue> block_sums;  // per block of kUnitsPerBlock units: a pass's sums
  double mean_abundance = 0.0;
  // The table's design (no terms without one) and, per unit, its nuisance coefficients at its
  // anchor (unit j's design.terms values from j design.terms on).
  UnitDesign design;
  std::vector<double> nuisance;
};

// Sizes the set-up for tables of n_units units and `columns` columns, of `design` (its z, of
// `columns` rows, must outlive the set-up) or none.
void size_marginal_setup(MarginalSetup& setup, std::int32_t n_units, std::int32_t columns,
                         const UnitDesign& design = {});

// The unit the set-up's updates read for unit j, its trend's prior left to the caller: u's
// table and columns, and j's index, rate prior and design.
JointUnit marginal_unit(const chains::CountTable& table, const MarginalSetup& setup);
void point_marginal_unit(const MarginalSetup& setup, std::int32_t j, JointUnit& u);

// Fills the set-up for the table (of the sized dimensions): the curves fitted first around
// `start` or, without one, the chains' start (the trend's centre at the groups' moment estimates
// of phi, no slope, tau 1), then around the mode until it stays inside them (kCurvePasses fits at
// most). Allocates nothing once sized.
void prepare_marginal(const chains::CountTable& table, Executor& executor, MarginalSetup& setup,
                      const std::array<double, 3>* start = nullptr);

// ln p(centre, slope, ln tau | y) up to a constant, on the set-up's curves (-inf outside the
// box), with its gradient and Hessian.
TrendValue trend_log_posterior(MarginalSetup& setup, const std::array<double, 3>& trend,
                               Executor& executor);

// The marginal sampler's update of one unit given the sweep's trend (the unit's prior_mean and
// prior_precision): independence Metropolis-Hastings steps on (ln lambda_1, ln lambda_2, ln phi)
// against the unit's exact conditional (joint_log_posterior), from a proposal made for the trend
// without a likelihood evaluation: ln phi from a t split at the mode of the unit's marginal in
// ln phi (its curve times the trend's normal), with a scale of its own on each side, so that it
// follows the skew of a dispersion that few counts pin down; then each rate from a t around its
// mode given that phi, scaled by the curvature there, so that the rates' spread follows phi.
// The three coordinates are one trivariate t (one chi-square draw scales all three), and the
// proposal is a mixture of two: a nearly normal one (kMarginalNarrowDegrees), which the
// conditional accepts most of the time, and with weight kMarginalWideShare a heavy-tailed wider
// one, so that the proposal covers the conditional's tails too and no chain stays stuck there.
inline constexpr double kMarginalNarrowDegrees = 30.0;
inline constexpr double kMarginalWideDegrees = 4.0;
inline constexpr double kMarginalWideShare = 0.1;
inline constexpr double kMarginalWideScale = 1.5;

struct MarginalUnitState {
  std::array<double, 3> theta{};  // ln lambda_1, ln lambda_2, ln phi
  double likelihood = 0.0;        // joint_log_likelihood at theta
  // Each rate's mode and curvature given theta[2], from which its proposal was drawn.
  std::array<double, 2> rate_mode{}, rate_precision{};
  // Of the rates' part of the proposal's density at theta: their squared standardised distance
  // from their modes and half the log of their precisions' product.
  double rate_distance = 0.0, log_rate_precision = 0.0;
};

// The mixture's t's: their gamma set-ups and the logs of their densities' constants.
struct MarginalMixture {
  double dimensions = 3.0;            // ln phi and the unit's coefficients
  std::array<GammaSetup, 2> setup{};  // narrow, wide
  std::array<double, 2> constant{};   // ln of each trivariate t's density constant
  std::array<double, 2> log_widening{};
  std::array<double, 2> log_weight{};
};
// With a design, a unit's coefficients are its two rates and design.terms nuisance ones.
MarginalMixture marginal_mixture(const UnitDesign& design = {});

// A unit's start: at the proposal's mode (stream null) or a draw from it.
MarginalUnitState marginal_start(Stream* stream, const JointUnit& u, const MarginalCurve& curve,
                                 const UnitAnchor& anchor, const MarginalMixture& mixture);

// `steps` steps from s; returns how many were accepted.
int marginal_steps(Stream& stream, const JointUnit& u, const MarginalCurve& curve,
                   const UnitAnchor& anchor, const MarginalMixture& mixture, int steps,
                   MarginalUnitState& s);

// The log ratio d = ln lambda_2 - ln lambda_1 given ln phi, by Laplace's method in each group's
// ln lambda (its search from `start`): its mean (the difference of the modes, each moved by the
// second-order term of its skew) and variance (the sum of the inverse curvatures).
struct ConditionalLogRatio {
  double mean, variance;
};
ConditionalLogRatio conditional_log_ratio(const JointUnit& u, double log_phi,
                                          const std::array<double, 2>& start);

// The posterior mean and variance of d given the trend's prior N(mean, sd^2) of ln phi: the
// conditional moments integrated over ln phi by the adaptive Gauss-Hermite rule on the unit's
// curve times that normal. No draw enters them, so they are the same for every seed.
ConditionalLogRatio quadrature_log_ratio(const JointUnit& u, const MarginalCurve& curve,
                                         const UnitAnchor& anchor, double mean, double sd);

// Every unit's posterior mean and sd of d at the prepared set-up's trend mode.
void quadrature_log_ratios(const chains::CountTable& table, Executor& executor,
                           MarginalSetup& setup, double* mean, double* sd);

}  // namespace discotune::engine
