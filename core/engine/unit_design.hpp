// The per-unit model of a design: beside the two groups' rates, nuisance coefficients gamma
// (batches, subjects, covariates) enter each unit's log mean additively,
//   ln mu_c = ln s_c + ln lambda_g(c) + z_c . gamma,
// with z_c the design's row of column c (factors in sum-to-zero columns and covariates centred
// and scaled, so that lambda_g is the group's rate at the samples' average nuisance, as it is
// without a design) and each gamma_k ~ N(0, 1 / prior_precision), a prior far wider than any
// batch or subject effect. The rates keep their prior InvGamma(a, b_j) on the log scale.
//
// Given phi, the log posterior in beta = (ln lambda_1, ln lambda_2, gamma) is concave, so
// Newton's method in all of beta at once finds its one mode; the groups' rates are no longer
// independent given phi, as they are without a design, and every quantity below is the
// multivariate form of its two-group one in unit_marginal.cpp:
//   - the Laplace term of phi: the log posterior at the mode less half the log determinant of
//     its negated Hessian H;
//   - the log ratio's conditional moments: the contrast of the mode, moved by the second-order
//     term of the skew (1/2 c' H^-1 a with a_i = sum_jk f_ijk (H^-1)_jk), and c' H^-1 c;
//   - a proposal's coefficients: the mode plus the solution of L^T e = r z (L L^T = H).
// Everything is plain double arithmetic on the engine's portable exp and log, on scratch of a
// fixed size (no design has more than kMaxCoefficients coefficients): nothing allocates.
#pragma once

#include <array>
#include <cstdint>

#include "engine/unit_joint_update.hpp"

namespace discotune::engine {

// Two rates and at most 62 nuisance coefficients.
inline constexpr int kMaxCoefficients = 64;
inline constexpr int kMaxNuisance = kMaxCoefficients - 2;
// gamma_k ~ N(0, 4^2): a factor e^4 (about 55) either way is two sds out.
inline constexpr double kNuisancePriorPrecision = 1.0 / 16.0;

using Coefficients = std::array<double, kMaxCoefficients>;

// A table's design: its nuisance terms and each column's row of them (the columns of the table,
// group 1's then group 2's).
struct UnitDesign {
  std::int32_t terms = 0;
  const double* z = nullptr;  // z[c * terms + k]
  double prior_precision = kNuisancePriorPrecision;
  // The last `others` columns of group 2's block are samples of levels the contrast does not
  // compare, each with its level's indicator among the terms: a rate of its own. Group 2 is the
  // block's first reps[1] - others columns.
  std::int32_t others = 0;
};

// The work of one unit's search in beta: its point, the gradient there and the negated Hessian
// (or its lower Cholesky factor), packed by rows: h[i (i + 1) / 2 + k] for k <= i.
struct DesignWork {
  int size = 0;  // 2 + the design's terms
  Coefficients beta;
  Coefficients grad;
  // Scratch of the searches and solves, written before it is read (never cleared).
  Coefficients diagonal, step, half, a, row, solved;
  std::array<double, kMaxCoefficients*(kMaxCoefficients + 1) / 2> h;
};

// Sets the work's size for the unit's design and its point to the groups' starting log rates
// with no nuisance effect.
void start_design_work(const JointUnit& u, const std::array<double, 2>& log_rates, DesignWork& w);
// The same point from a unit's stored coefficients: its two log rates, then u.nuisance.
void load_design_point(const JointUnit& u, const std::array<double, 2>& log_rates, DesignWork& w);

// Newton's method in beta at phi from w.beta, its step scaled to at most 1 in every coordinate,
// for `steps` steps at most or until no coordinate moves by more than kDesignTolerance. On
// return w.beta is the last point and w.h the Cholesky factor of H at the point before the last
// step (so one step from a start gives a proposal whose scale is a function of the start).
inline constexpr double kDesignTolerance = 1e-10;
void design_mode(const JointUnit& u, double phi, int steps, DesignWork& w);

// The log marginal of the unit at ln phi = x with beta integrated out by Laplace's method, up to
// a constant of the unit (the design's form of unit_log_marginal); w.beta starts the search and
// holds the mode on return.
double design_log_marginal(const JointUnit& u, double x, DesignWork& w);

// The log ratio ln lambda_2 - ln lambda_1 given ln phi = x: its Laplace mean and variance, after
// `steps` Newton steps from w.beta.
struct DesignLogRatio {
  double mean, variance;
};
DesignLogRatio design_log_ratio(const JointUnit& u, double x, int steps, DesignWork& w);

// The log posterior of the unit at (beta, ln phi = x) without the trend's prior term (the
// design's form of joint_log_likelihood).
double design_log_likelihood(const JointUnit& u, const Coefficients& beta, double x);

// beta = w.beta + e with L^T e = r z (z of w.size values), L the factor in w.h; returns ln of
// the factor's determinant (the log of the square root of H's).
double design_point(DesignWork& w, const double* z, double r, Coefficients& beta);

// The nuisance effect z_c . gamma of column c.
double nuisance_effect(const UnitDesign& design, std::int32_t column, const double* gamma);

}  // namespace discotune::engine
