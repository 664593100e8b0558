// The joint per-unit update of the per-unit dispersion model with the cell means integrated
// out: each unit's counts are negative binomial in theta = (ln lambda_1, ln lambda_2, ln phi),
//   f(theta) = sum_c [ln G(y + phi) - ln G(phi) + phi ln phi + y ln mu_c - (y + phi) ln(phi +
//   mu_c)]
//              + sum_g [-a ln lambda_g - b / lambda_g] - (ln phi - mu)^2 / (2 tau^2),
// mu_c = s_c lambda_g(c), the rates' prior InvGamma(a, b) taken on the log scale and the trend's
// normal prior on ln phi. The update finds the mode of f by Newton steps (from the unit's last
// mode, to a tolerance, so that the proposal is a function of the data and the trend only) and
// makes independence Metropolis-Hastings steps with a multivariate t proposal centred there,
// whose scale is the inverse of -f'' at the mode. Everything is plain double arithmetic on the
// engine's portable exp and log; nothing allocates.
#pragma once

#include <array>
#include <cstdint>

#include "chains/chains.hpp"
#include "engine/gamma.hpp"
#include "engine/stream.hpp"

namespace discotune::engine {

struct UnitDesign;

// What one unit's update reads: its counts and the columns' scale factors, the rates' prior
// shape and scale, and the trend's prior mean and precision of ln phi; with a design
// (unit_design.hpp), the design and the unit's nuisance coefficients at its anchor.
struct JointUnit {
  const chains::CountTable* table;
  std::int32_t unit;
  const double* scale;      // s_c per column
  const double* log_scale;  // ln s_c per column
  double rate_shape;
  double rate_scale;
  double prior_mean;
  double prior_precision;
  const UnitDesign* design = nullptr;
  const double* nuisance = nullptr;
};

// The proposal: its centre and the lower Cholesky factor of its precision matrix,
// (l00, l10, l11, l20, l21, l22).
struct JointProposal {
  std::array<double, 3> mode{};
  std::array<double, 6> chol{};
};

// The update's settings, the ones the exploration measured best (bench/sampler_mixing.sh,
// docs/benchmarks.md):
// From the last mode a few Newton steps reach the tolerance; 12 bounds a mode that moved far.
inline constexpr int kJointNewtonSteps = 12;
// Tight enough that the proposal is a function of the data and the trend, not of the start.
inline constexpr double kJointNewtonTolerance = 1e-9;
// A t's heavier tails cover the skewed ln phi of low counts, with a finite variance still.
inline constexpr double kJointDegreesOfFreedom = 5.0;
// A second independence step per sweep takes much of what the first one rejects.
inline constexpr int kJointIndependenceSteps = 2;
// One random-walk step after them reaches the tails the independence proposal misses.
inline constexpr int kJointRandomWalkSteps = 1;
// Wider than the posterior's own scale, so that the walk moves out into those tails.
inline constexpr double kJointRandomWalkScale = 1.5;

// The settings of one update: Newton steps at most and their tolerance, the t's degrees of
// freedom (0: a normal proposal), the independence steps per sweep, and the random-walk steps
// after them with their proposal the t's scale times rw_scale (0 steps: none). The chain runs
// the constants above; a test may run others.
struct JointSettings {
  int newton_steps = kJointNewtonSteps;
  double tolerance = kJointNewtonTolerance;
  double degrees_of_freedom = kJointDegreesOfFreedom;
  int mh_steps = kJointIndependenceSteps;
  int rw_steps = kJointRandomWalkSteps;
  double rw_scale = kJointRandomWalkScale;
  double proposal_scale = 1.0;  // of the independence proposal, times the inverse curvature's
};

// ln Gamma(x) for x > 0 in the engine's portable arithmetic (Stirling's series above 17, the
// recurrence below).
double portable_log_gamma(double x);

// The lower Cholesky factor of a 3 x 3 matrix (p00, p10, p11, p20, p21, p22) in place; false
// when it is not positive definite.
bool cholesky_factor(std::array<double, 6>& p);
// A diagonal factor of the absolute diagonal (at least 1) for a matrix that is not.
std::array<double, 6> diagonal_factor(const std::array<double, 6>& p);
// d with L L^T d = g.
std::array<double, 3> solve_factor(const std::array<double, 6>& l, const std::array<double, 3>& g);

// A point of a proposal: its mode plus the solution e of L^T e = r z (L its precision's factor).
std::array<double, 3> proposal_point(const JointProposal& q, const std::array<double, 3>& z,
                                     double r);

// f(theta) of the unit, and f without the trend's prior term.
double joint_log_posterior(const JointUnit& u, const std::array<double, 3>& theta);
double joint_log_likelihood(const JointUnit& u, const std::array<double, 3>& theta);

// The proposal from Newton steps started at `start`.
JointProposal joint_proposal(const JointUnit& u, const std::array<double, 3>& start,
                             const JointSettings& settings);

// -f'' at theta (p00, p10, p11, p20, p21, p22).
std::array<double, 6> joint_precision(const JointUnit& u, const std::array<double, 3>& theta);

// The independence steps from `theta`; returns how many were accepted. `t_setup` is the set-up
// of a gamma of shape nu / 2. With `likelihood` given, it holds joint_log_likelihood at theta
// on entry (the steps do not recompute it) and at the new theta on return.
int joint_steps(Stream& stream, const JointUnit& u, const JointProposal& q,
                const JointSettings& settings, const GammaSetup& t_setup,
                std::array<double, 3>& theta, double* likelihood = nullptr);

}  // namespace discotune::engine
