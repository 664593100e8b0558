// The negative log posterior of x = ln(phi) and its curvature at the mode (see dispersion.hpp).
// l''(x) = N phi (x + 2) - N (phi psi(phi) + phi^2 psi'(phi)) - phi (1/theta + K + M - L), in
// which the prior shape does not appear; the proposal variance is -1/l''(m).
#include <cmath>

#include "discotune/dispersion.hpp"
#include "discotune/polygamma.hpp"
#include "discotune/variates.hpp"

namespace discotune::dispersion {

double negative_log_posterior(const DispersionState& state, double log_phi) {
  const double x = log_phi;
  const double a = state.prior->prior_shape;
  const double theta = state.prior->dispersion_mean;
  const double k = state.sums->scaled_mean_sum;
  const double l = state.sums->log_mean_sum;
  const double m = state.sums->log_expectation_sum;
  const double n = state.cells->cell_count;
  const double phi = std::exp(x);
  const double t = (x * a - (1.0 / theta) * phi) + phi * ((l - k) - m);
  const double g = randgen::log_gamma(phi);
  return -(n * (phi * x - g) + t);
}

void set_proposal_variance(const DispersionState& state) {
  const double m = state.mode->log_phi_mode;
  const double theta = state.prior->dispersion_mean;
  const double k = state.sums->scaled_mean_sum;
  const double l = state.sums->log_mean_sum;
  const double mm = state.sums->log_expectation_sum;
  const double n = state.cells->cell_count;
  const double phi = std::exp(m);
  const double tau = numerics::trigamma(phi);
  const double g2 = phi * phi * tau;
  const double p = numerics::digamma(phi);
  const double q = ((k + mm) + 1.0 / theta) - l;
  const double d = (-q * phi + (m + 2.0) * phi * n) - n * (p * phi + g2);
  state.variance->log_phi_var = -1.0 / d;
}

}  // namespace discotune::dispersion
