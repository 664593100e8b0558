// The per-unit model of a design (see unit_design.hpp).
#include "engine/unit_design.hpp"

#include <cmath>

#include "engine/portable_math.hpp"

namespace discotune::engine {
namespace {

// Newton's method for the Laplace term, as for a group's rate without a design.
constexpr int kDesignNewtonSteps = 40;

constexpr std::size_t at(int i, int k) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(i + 1) / 2 +
         static_cast<std::size_t>(k);
}

int group_of(const JointUnit& u, std::int32_t c) { return c < u.table->reps[0] ? 0 : 1; }
std::int32_t columns_of(const JointUnit& u) { return u.table->reps[0] + u.table->reps[1]; }

// Column c's row of the design matrix in beta: its group's indicator, then its nuisance row.
void column_row(const JointUnit& u, std::int32_t c, int size, double* x) {
  const int g = group_of(u, c);
  x[0] = g == 0 ? 1.0 : 0.0;
  x[1] = g == 0 ? 0.0 : 1.0;
  const double* z = u.design->z + static_cast<std::size_t>(c) * (size - 2);
  for (int k = 2; k < size; ++k) x[k] = z[k - 2];
}

double linear_predictor(const JointUnit& u, std::int32_t c, const Coefficients& beta) {
  return beta[static_cast<std::size_t>(group_of(u, c))] +
         nuisance_effect(*u.design, c, beta.data() + 2);
}

// The gradient and negated Hessian of the log posterior in beta at w.beta (phi fixed): column c
// adds its score and weight along its row (its group's indicator, then its nuisance row z_c).
void design_derivatives(const JointUnit& u, double phi, DesignWork& w) {
  const int p = w.size;
  const int terms = p - 2;
  for (int i = 0; i < p; ++i) w.grad[static_cast<std::size_t>(i)] = 0.0;
  for (std::size_t i = 0; i < at(p, 0); ++i) w.h[i] = 0.0;
  const double* gamma = w.beta.data() + 2;
  for (std::int32_t c = 0; c < columns_of(u); ++c) {
    const int g = group_of(u, c);
    const double* z = u.design->z + static_cast<std::size_t>(c) * static_cast<std::size_t>(terms);
    double eta = w.beta[static_cast<std::size_t>(g)];
    for (int k = 0; k < terms; ++k) eta = eta + z[k] * gamma[k];
    const double y = static_cast<double>(u.table->count(u.unit, c));
    const double mu = u.scale[c] * portable_exp(eta);
    const double inverse = 1.0 / (phi + mu);
    const double score = phi * (y - mu) * inverse;
    const double weight = phi * mu * (phi + y) * (inverse * inverse);
    w.grad[static_cast<std::size_t>(g)] = w.grad[static_cast<std::size_t>(g)] + score;
    w.h[at(g, g)] = w.h[at(g, g)] + weight;
    for (int k = 0; k < terms; ++k) {
      const int i = 2 + k;
      const double wz = weight * z[k];
      w.grad[static_cast<std::size_t>(i)] = w.grad[static_cast<std::size_t>(i)] + score * z[k];
      w.h[at(i, g)] = w.h[at(i, g)] + wz;
      double* row = w.h.data() + at(i, 2);
      for (int l = 0; l <= k; ++l) row[l] = row[l] + wz * z[l];
    }
  }
  for (int g = 0; g < 2; ++g) {
    const double b = u.rate_scale / portable_exp(w.beta[static_cast<std::size_t>(g)]);
    w.grad[static_cast<std::size_t>(g)] = w.grad[static_cast<std::size_t>(g)] + (b - u.rate_shape);
    w.h[at(g, g)] = w.h[at(g, g)] + b;
  }
  const double precision = u.design->prior_precision;
  for (int k = 2; k < p; ++k) {
    w.grad[static_cast<std::size_t>(k)] =
        w.grad[static_cast<std::size_t>(k)] - precision * w.beta[static_cast<std::size_t>(k)];
    w.h[at(k, k)] = w.h[at(k, k)] + precision;
  }
}

// A diagonal factor of the absolute diagonal `diagonal` (each at least 1).
void diagonal_factor(const double* diagonal, DesignWork& w) {
  for (int r = 0; r < w.size; ++r) {
    for (int s = 0; s < r; ++s) w.h[at(r, s)] = 0.0;
    const double d = std::fabs(diagonal[r]);
    w.h[at(r, r)] = std::sqrt(d > 1.0 ? d : 1.0);
  }
}

// The lower Cholesky factor of w.h in place; a diagonal one of the absolute diagonal (at least
// 1) where rounding leaves it not positive definite.
void factor(DesignWork& w) {
  const int p = w.size;
  double* diagonal = w.diagonal.data();
  for (int i = 0; i < p; ++i) diagonal[i] = w.h[at(i, i)];
  for (int i = 0; i < p; ++i) {
    for (int k = 0; k < i; ++k) {
      double sum = w.h[at(i, k)];
      for (int m = 0; m < k; ++m) sum = sum - w.h[at(i, m)] * w.h[at(k, m)];
      w.h[at(i, k)] = sum / w.h[at(k, k)];
    }
    double sum = w.h[at(i, i)];
    for (int m = 0; m < i; ++m) sum = sum - w.h[at(i, m)] * w.h[at(i, m)];
    if (!(sum > 0.0)) {
      diagonal_factor(diagonal, w);
      return;
    }
    w.h[at(i, i)] = std::sqrt(sum);
  }
}

// y with L y = b.
void forward(const DesignWork& w, const double* b, double* y) {
  for (int i = 0; i < w.size; ++i) {
    double sum = b[i];
    for (int k = 0; k < i; ++k) sum = sum - w.h[at(i, k)] * y[k];
    y[i] = sum / w.h[at(i, i)];
  }
}

// e with L^T e = v.
void backward(const DesignWork& w, const double* v, double* e) {
  for (int i = w.size - 1; i >= 0; --i) {
    double sum = v[i];
    for (int k = i + 1; k < w.size; ++k) sum = sum - w.h[at(k, i)] * e[k];
    e[i] = sum / w.h[at(i, i)];
  }
}

double log_determinant_root(const DesignWork& w) {
  double total = 0.0;
  for (int i = 0; i < w.size; ++i) total = total + portable_log(w.h[at(i, i)]);
  return total;
}

// The log posterior's terms of beta at phi (x = ln phi) that the Laplace term and the
// likelihood share: the counts' terms in the means and the coefficients' priors.
double mean_terms(const JointUnit& u, double phi, const Coefficients& beta, int size) {
  double f = 0.0;
  for (std::int32_t c = 0; c < columns_of(u); ++c) {
    const double y = static_cast<double>(u.table->count(u.unit, c));
    const double eta = linear_predictor(u, c, beta);
    const double mu = u.scale[c] * portable_exp(eta);
    f = f + (y * (u.log_scale[c] + eta) - (y + phi) * portable_log(phi + mu));
  }
  for (std::size_t g = 0; g < 2; ++g) {
    f = f - u.rate_shape * beta[g] - u.rate_scale / portable_exp(beta[g]);
  }
  double squares = 0.0;
  for (int k = 2; k < size; ++k) {
    squares = squares + beta[static_cast<std::size_t>(k)] * beta[static_cast<std::size_t>(k)];
  }
  return f - 0.5 * u.design->prior_precision * squares;
}

// The counts' terms of phi alone: ln G(y + phi) - ln G(phi) + phi ln phi per column.
double dispersion_terms(const JointUnit& u, double x, double phi) {
  const double log_gamma_phi = portable_log_gamma(phi);
  double total = 0.0;
  for (std::int32_t c = 0; c < columns_of(u); ++c) {
    const double y = static_cast<double>(u.table->count(u.unit, c));
    const double gammas = y > 0.0 ? portable_log_gamma(y + phi) - log_gamma_phi : 0.0;
    total = total + (gammas + phi * x);
  }
  return total;
}

}  // namespace

double nuisance_effect(const UnitDesign& design, std::int32_t column, const double* gamma) {
  const double* z = design.z + static_cast<std::size_t>(column) * design.terms;
  double total = 0.0;
  for (std::int32_t k = 0; k < design.terms; ++k) total = total + z[k] * gamma[k];
  return total;
}

void start_design_work(const JointUnit& u, const std::array<double, 2>& log_rates, DesignWork& w) {
  w.size = 2 + u.design->terms;
  w.beta[0] = log_rates[0];
  w.beta[1] = log_rates[1];
  for (int k = 2; k < w.size; ++k) w.beta[static_cast<std::size_t>(k)] = 0.0;
}

void load_design_point(const JointUnit& u, const std::array<double, 2>& log_rates, DesignWork& w) {
  w.size = 2 + u.design->terms;
  w.beta[0] = log_rates[0];
  w.beta[1] = log_rates[1];
  for (int k = 2; k < w.size; ++k) w.beta[static_cast<std::size_t>(k)] = u.nuisance[k - 2];
}

void design_mode(const JointUnit& u, double phi, int steps, DesignWork& w) {
  double* step = w.step.data();
  double* half = w.half.data();
  for (int s = 0; s < steps; ++s) {
    design_derivatives(u, phi, w);
    factor(w);
    forward(w, w.grad.data(), half);
    backward(w, half, step);
    double largest = 0.0;
    for (int i = 0; i < w.size; ++i) largest = std::fmax(largest, std::fabs(step[i]));
    if (!std::isfinite(largest)) return;
    const double shrink = largest > 1.0 ? 1.0 / largest : 1.0;
    for (int i = 0; i < w.size; ++i) {
      w.beta[static_cast<std::size_t>(i)] = w.beta[static_cast<std::size_t>(i)] + shrink * step[i];
    }
    if (largest < kDesignTolerance) return;
  }
}

double design_log_marginal(const JointUnit& u, double x, DesignWork& w) {
  const double phi = portable_exp(x);
  design_mode(u, phi, kDesignNewtonSteps, w);
  design_derivatives(u, phi, w);
  factor(w);
  return dispersion_terms(u, x, phi) + mean_terms(u, phi, w.beta, w.size) - log_determinant_root(w);
}

DesignLogRatio design_log_ratio(const JointUnit& u, double x, int steps, DesignWork& w) {
  const double phi = portable_exp(x);
  design_mode(u, phi, steps, w);
  design_derivatives(u, phi, w);
  factor(w);
  const int p = w.size;
  // a_i = sum_c f'''_c x_ci (x_c' H^-1 x_c), and each rate's prior term b / lambda (H^-1)_gg.
  double* a = w.a.data();
  double* row = w.row.data();
  double* solved = w.solved.data();
  for (int i = 0; i < p; ++i) a[i] = 0.0;
  for (std::int32_t c = 0; c < columns_of(u); ++c) {
    column_row(u, c, p, row);
    const double y = static_cast<double>(u.table->count(u.unit, c));
    const double mu = u.scale[c] * portable_exp(linear_predictor(u, c, w.beta));
    const double inverse = 1.0 / (phi + mu);
    const double third = -phi * (phi + y) * mu * (phi - mu) * (inverse * inverse * inverse);
    forward(w, row, solved);
    double spread = 0.0;
    for (int i = 0; i < p; ++i) spread = spread + solved[i] * solved[i];
    for (int i = 0; i < p; ++i) a[i] = a[i] + third * row[i] * spread;
  }
  for (int g = 0; g < 2; ++g) {
    for (int i = 0; i < p; ++i) row[i] = i == g ? 1.0 : 0.0;
    forward(w, row, solved);
    double spread = 0.0;
    for (int i = 0; i < p; ++i) spread = spread + solved[i] * solved[i];
    a[g] = a[g] + u.rate_scale / portable_exp(w.beta[static_cast<std::size_t>(g)]) * spread;
  }
  // With c = e_2 - e_1: c' H^-1 c and c' H^-1 a from the forward solves of both.
  for (int i = 0; i < p; ++i) row[i] = i == 0 ? -1.0 : (i == 1 ? 1.0 : 0.0);
  forward(w, row, solved);
  double* shifted = w.step.data();
  forward(w, a, shifted);
  double variance = 0.0, skew = 0.0;
  for (int i = 0; i < p; ++i) {
    variance = variance + solved[i] * solved[i];
    skew = skew + solved[i] * shifted[i];
  }
  return {w.beta[1] - w.beta[0] + 0.5 * skew, variance};
}

double design_log_likelihood(const JointUnit& u, const Coefficients& beta, double x) {
  const double phi = portable_exp(x);
  return dispersion_terms(u, x, phi) + mean_terms(u, phi, beta, 2 + u.design->terms);
}

double design_point(DesignWork& w, const double* z, double r, Coefficients& beta) {
  double* v = w.step.data();
  double* e = w.half.data();
  for (int i = 0; i < w.size; ++i) v[i] = r * z[i];
  backward(w, v, e);
  for (int i = 0; i < w.size; ++i) {
    beta[static_cast<std::size_t>(i)] = w.beta[static_cast<std::size_t>(i)] + e[i];
  }
  return log_determinant_root(w);
}

}  // namespace discotune::engine
