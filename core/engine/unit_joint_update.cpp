// The joint per-unit update (see unit_joint_update.hpp).
#include "engine/unit_joint_update.hpp"

#include <cmath>

#include "engine/dispersion_update.hpp"
#include "engine/log_factorial.hpp"
#include "engine/normal.hpp"
#include "engine/portable_math.hpp"
#include "numerics/polygamma.hpp"

namespace discotune::engine {

double portable_log_gamma(double x) {
  double product = 1.0;
  while (x < 17.0) {
    product = product * x;
    x = x + 1.0;
  }
  const double value = log_factorial(x - 1.0);
  return product == 1.0 ? value : value - portable_log(product);
}

bool cholesky_factor(std::array<double, 6>& p) {
  const double l00 = p[0] > 0.0 ? std::sqrt(p[0]) : 0.0;
  if (!(l00 > 0.0)) return false;
  const double l10 = p[1] / l00;
  const double r11 = p[2] - l10 * l10;
  if (!(r11 > 0.0)) return false;
  const double l11 = std::sqrt(r11);
  const double l20 = p[3] / l00;
  const double l21 = (p[4] - l20 * l10) / l11;
  const double r22 = p[5] - l20 * l20 - l21 * l21;
  if (!(r22 > 0.0)) return false;
  p = {l00, l10, l11, l20, l21, std::sqrt(r22)};
  return true;
}

std::array<double, 6> diagonal_factor(const std::array<double, 6>& p) {
  const auto root = [](double v) { return std::sqrt(std::fabs(v) > 1.0 ? std::fabs(v) : 1.0); };
  return {root(p[0]), 0.0, root(p[2]), 0.0, 0.0, root(p[5])};
}

std::array<double, 3> solve_factor(const std::array<double, 6>& l, const std::array<double, 3>& g) {
  const double v0 = g[0] / l[0];
  const double v1 = (g[1] - l[1] * v0) / l[2];
  const double v2 = (g[2] - l[3] * v0 - l[4] * v1) / l[5];
  const double d2 = v2 / l[5];
  const double d1 = (v1 - l[4] * d2) / l[2];
  const double d0 = (v0 - l[1] * d1 - l[3] * d2) / l[0];
  return {d0, d1, d2};
}

std::array<double, 3> proposal_point(const JointProposal& q, const std::array<double, 3>& z,
                                     double r) {
  const std::array<double, 6>& l = q.chol;
  const double e2 = z[2] * r / l[5];
  const double e1 = (z[1] * r - l[4] * e2) / l[2];
  const double e0 = (z[0] * r - l[1] * e1 - l[3] * e2) / l[0];
  return {q.mode[0] + e0, q.mode[1] + e1, q.mode[2] + e2};
}

namespace {

std::int32_t columns_of(const chains::CountTable& t) { return t.reps[0] + t.reps[1]; }

// The gradient and the negated Hessian (p00, p10, p11, p20, p21, p22) of f at theta.
void joint_derivatives(const JointUnit& u, const std::array<double, 3>& theta,
                       std::array<double, 3>& grad, std::array<double, 6>& neg_hess) {
  const double x = theta[2];
  const double phi = portable_exp(x);
  const double rate[2] = {portable_exp(theta[0]), portable_exp(theta[1])};
  const double psi_phi = numerics::digamma_with<PortableMath>(phi);
  const double psi1_phi = numerics::trigamma(phi);
  double ga[2] = {0.0, 0.0}, haa[2] = {0.0, 0.0}, hax[2] = {0.0, 0.0};
  double d1 = 0.0, d2 = 0.0;
  const std::int32_t columns = columns_of(*u.table);
  for (std::int32_t c = 0; c < columns; ++c) {
    const int g = c < u.table->reps[0] ? 0 : 1;
    const double y = static_cast<double>(u.table->count(u.unit, c));
    const double mu = u.scale[c] * rate[g];
    const double w = 1.0 / (phi + mu);
    ga[g] = ga[g] + phi * (y - mu) * w;
    haa[g] = haa[g] + phi * mu * (phi + y) * (w * w);
    hax[g] = hax[g] + phi * mu * (y - mu) * (w * w);
    const double digamma_difference =
        y > 0.0 ? numerics::digamma_with<PortableMath>(y + phi) - psi_phi : 0.0;
    const double trigamma_difference = y > 0.0 ? numerics::trigamma(y + phi) - psi1_phi : 0.0;
    d1 = d1 + (digamma_difference + x + 1.0 + portable_log(w) - (y + phi) * w);
    d2 = d2 + (trigamma_difference + 1.0 / phi - 2.0 * w + (y + phi) * (w * w));
  }
  for (int g = 0; g < 2; ++g) {
    const double b = u.rate_scale / rate[g];
    grad[g] = ga[g] - u.rate_shape + b;
    haa[g] = haa[g] + b;
  }
  grad[2] = phi * d1 - u.prior_precision * (x - u.prior_mean);
  neg_hess = {haa[0],  0.0,     haa[1],
              -hax[0], -hax[1], -(phi * d1 + phi * phi * d2) + u.prior_precision};
}

// |L^T e|^2.
double quadratic(const std::array<double, 6>& l, const std::array<double, 3>& e) {
  const double v0 = l[0] * e[0] + l[1] * e[1] + l[3] * e[2];
  const double v1 = l[2] * e[1] + l[4] * e[2];
  const double v2 = l[5] * e[2];
  return v0 * v0 + v1 * v1 + v2 * v2;
}

double log_proposal(const JointProposal& q, const JointSettings& s,
                    const std::array<double, 3>& theta) {
  const std::array<double, 3> e = {theta[0] - q.mode[0], theta[1] - q.mode[1],
                                   theta[2] - q.mode[2]};
  const double form = quadratic(q.chol, e) / (s.proposal_scale * s.proposal_scale);
  if (s.degrees_of_freedom <= 0.0) return -0.5 * form;
  return -0.5 * (s.degrees_of_freedom + 3.0) * portable_log(1.0 + form / s.degrees_of_freedom);
}

}  // namespace

double joint_log_likelihood(const JointUnit& u, const std::array<double, 3>& theta) {
  const double x = theta[2];
  const double phi = portable_exp(x);
  const double rate[2] = {portable_exp(theta[0]), portable_exp(theta[1])};
  const double log_gamma_phi = portable_log_gamma(phi);
  double f = 0.0;
  const std::int32_t columns = columns_of(*u.table);
  for (std::int32_t c = 0; c < columns; ++c) {
    const int g = c < u.table->reps[0] ? 0 : 1;
    const double y = static_cast<double>(u.table->count(u.unit, c));
    const double mu = u.scale[c] * rate[g];
    const double gammas = y > 0.0 ? portable_log_gamma(y + phi) - log_gamma_phi : 0.0;
    f = f +
        (gammas + phi * x + y * (u.log_scale[c] + theta[g]) - (y + phi) * portable_log(phi + mu));
  }
  for (int g = 0; g < 2; ++g) f = f - u.rate_shape * theta[g] - u.rate_scale / rate[g];
  return f;
}

double joint_log_posterior(const JointUnit& u, const std::array<double, 3>& theta) {
  const double e = theta[2] - u.prior_mean;
  return joint_log_likelihood(u, theta) - 0.5 * u.prior_precision * (e * e);
}

JointProposal joint_proposal(const JointUnit& u, const std::array<double, 3>& start,
                             const JointSettings& settings) {
  JointProposal q;
  q.mode = start;
  std::array<double, 3> grad{};
  std::array<double, 6> p{};
  for (int i = 0; i < settings.newton_steps; ++i) {
    joint_derivatives(u, q.mode, grad, p);
    std::array<double, 6> l = p;
    if (!cholesky_factor(l)) l = diagonal_factor(p);
    std::array<double, 3> step = solve_factor(l, grad);
    const double largest =
        std::fmax(std::fabs(step[0]), std::fmax(std::fabs(step[1]), std::fabs(step[2])));
    if (!std::isfinite(largest)) break;
    const double shrink = largest > 1.0 ? 1.0 / largest : 1.0;
    for (int k = 0; k < 3; ++k) q.mode[k] = q.mode[k] + shrink * step[k];
    q.chol = l;
    if (largest < settings.tolerance) return q;
  }
  joint_derivatives(u, q.mode, grad, p);
  q.chol = p;
  if (!cholesky_factor(q.chol)) q.chol = diagonal_factor(p);
  return q;
}

std::array<double, 6> joint_precision(const JointUnit& u, const std::array<double, 3>& theta) {
  std::array<double, 3> grad{};
  std::array<double, 6> p{};
  joint_derivatives(u, theta, grad, p);
  return p;
}

int joint_steps(Stream& stream, const JointUnit& u, const JointProposal& q,
                const JointSettings& settings, const GammaSetup& t_setup,
                std::array<double, 3>& theta, double* likelihood) {
  const auto prior = [&u](const std::array<double, 3>& at) {
    const double e = at[2] - u.prior_mean;
    return 0.5 * u.prior_precision * (e * e);
  };
  double current_likelihood = likelihood != nullptr ? *likelihood : joint_log_likelihood(u, theta);
  double current = current_likelihood - prior(theta);
  double current_q = log_proposal(q, settings, theta);
  int accepted = 0;
  for (int i = 0; i < settings.mh_steps; ++i) {
    const double z0 = draw_normal(stream), z1 = draw_normal(stream), z2 = draw_normal(stream);
    double r = 1.0;
    if (settings.degrees_of_freedom > 0.0) {
      const double w = draw_standard_gamma(stream, t_setup) / (0.5 * settings.degrees_of_freedom);
      r = 1.0 / std::sqrt(w);
    }
    const std::array<double, 3> proposal =
        proposal_point(q, {z0, z1, z2}, r * settings.proposal_scale);
    const double proposal_likelihood = joint_log_likelihood(u, proposal);
    const double target = proposal_likelihood - prior(proposal);
    const double proposal_q = log_proposal(q, settings, proposal);
    const double log_u = portable_log(stream.uniform());
    if (std::isfinite(target) && log_u < (target - current) + (current_q - proposal_q)) {
      theta = proposal;
      current = target;
      current_likelihood = proposal_likelihood;
      current_q = proposal_q;
      ++accepted;
    }
  }
  for (int i = 0; i < settings.rw_steps; ++i) {
    const double z0 = draw_normal(stream), z1 = draw_normal(stream), z2 = draw_normal(stream);
    const std::array<double, 6>& l = q.chol;
    const double r = settings.rw_scale;
    const double e2 = z2 * r / l[5];
    const double e1 = (z1 * r - l[4] * e2) / l[2];
    const double e0 = (z0 * r - l[1] * e1 - l[3] * e2) / l[0];
    const std::array<double, 3> proposal = {theta[0] + e0, theta[1] + e1, theta[2] + e2};
    const double proposal_likelihood = joint_log_likelihood(u, proposal);
    const double target = proposal_likelihood - prior(proposal);
    const double log_u = portable_log(stream.uniform());
    if (std::isfinite(target) && log_u < target - current) {
      theta = proposal;
      current = target;
      current_likelihood = proposal_likelihood;
    }
  }
  if (likelihood != nullptr) *likelihood = current_likelihood;
  return accepted;
}

}  // namespace discotune::engine
