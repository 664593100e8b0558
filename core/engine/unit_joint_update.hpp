// A prototype per-unit update of the per-unit dispersion model with the cell means integrated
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

// What one unit's update reads: its counts and the columns' scale factors, the rates' prior
// shape and scale, and the trend's prior mean and precision of ln phi.
struct JointUnit {
  const chains::CountTable* table;
  std::int32_t unit;
  const double* scale;      // s_c per column
  const double* log_scale;  // ln s_c per column
  double rate_shape;
  double rate_scale;
  double prior_mean;
  double prior_precision;
};

// The proposal: its centre and the lower Cholesky factor of its precision matrix,
// (l00, l10, l11, l20, l21, l22).
struct JointProposal {
  std::array<double, 3> mode{};
  std::array<double, 6> chol{};
};

// The settings of the update: Newton steps at most, their tolerance, the t's degrees of freedom
// (0: a normal proposal) and the Metropolis-Hastings steps per sweep.
struct JointSettings {
  int newton_steps = 12;
  double tolerance = 1e-9;
  double degrees_of_freedom = 5.0;
  int mh_steps = 2;
  // Random-walk steps after them, their proposal the t's scale times rw_scale (0: none), for
  // the tails an independence proposal misses.
  int rw_steps = 1;
  double rw_scale = 1.5;
};

// ln Gamma(x) for x > 0 in the engine's portable arithmetic (Stirling's series above 17, the
// recurrence below).
double portable_log_gamma(double x);

// f(theta) of the unit.
double joint_log_posterior(const JointUnit& u, const std::array<double, 3>& theta);

// The proposal from Newton steps started at `start`.
JointProposal joint_proposal(const JointUnit& u, const std::array<double, 3>& start,
                             const JointSettings& settings);

// The independence steps from `theta`; returns how many were accepted. `t_setup` is the set-up
// of a gamma of shape nu / 2.
int joint_steps(Stream& stream, const JointUnit& u, const JointProposal& q,
                const JointSettings& settings, const GammaSetup& t_setup,
                std::array<double, 3>& theta);

}  // namespace discotune::engine
