// The tail probability of an evidence under the null: the share of the null synthetic units at or
// above it, smoothed in the upper tail by a fitted model.
//
// Below a threshold u the share is the empirical one, p(t) = (c(t) + a) / (M + a), with c(t) of
// the M null evidences at or above t and a pseudo-count a (1, or more when the nulls come from
// more tables than the default four: null_curve.hpp). Above u it is the model's,
//   p(t) = p(u) exp(-(t^a - u^a) / b),  t > u,
// the tail of a Weibull-type law (S(t) proportional to exp(-t^a / b)) left-truncated at u, whose
// shape a and scale b are fitted by maximum likelihood to the null evidences above u. So p joins
// the empirical share at u without a step, falls strictly beyond it and keeps falling past the
// largest null, where the empirical share stops at 1 / (M + 1). u is the evidence of rank
// floor(M / 10) + 1 from the top, so a tenth of the nulls (at least kMinTailExceedances) carry the
// fit.
//
// The family was chosen by measurement on the null evidences of the bundled example (125,000
// nulls from 100 tables as the reference, fits to 5,000 drawn from them): the evidence's tail lies
// between an exponential one (a = 1, which overstates it past the cut by e^0.5 to e^1.4) and a
// normal one (a = 2, which understates it by e^-0.6 to e^-2); the fitted shape comes out near
// 1.5 with no bias at the cut. A generalised Pareto law fitted to the same exceedances takes a
// negative shape, so it ends at a finite evidence and gives the top units a tail probability of
// 0; fitted to the squared evidence it does not end but scatters twice as widely past the
// largest null.
//
// Fallback: the empirical share everywhere when fewer than kMinTailExceedances nulls lie strictly
// above u (few nulls, or evidences that are all equal), when one of them is not finite, or when
// the fit is not finite.
#pragma once

#include <cstdint>
#include <vector>

namespace discotune::engine {

inline constexpr std::int64_t kMinTailExceedances = 100;
inline constexpr double kTailShare = 0.1;

struct TailFit {
  double shape = 0.0;  // a
  double scale = 0.0;  // b
};

// The maximum-likelihood fit of the truncated Weibull-type tail to the k > 0 values x_i > u >= 0,
// the shape searched over [1/8, 8]. Not finite when the values are.
TailFit fit_tail(const double* x, std::int64_t k, double u);

class NullTail {
 public:
  // `null_evidence`: the m null evidences, sorted decreasing; `fit` false keeps the empirical
  // share throughout; `pseudo` is the empirical share's pseudo-count a, (c + a) / (M + a).
  NullTail(const double* null_evidence, std::int64_t m, bool fit = true, double pseudo = 1.0);

  // p(t), the tail probability of evidence t; non-increasing in t.
  double p(double t) const;
  // c(t): the nulls at or above t.
  std::int64_t reached(double t) const;

  bool fitted() const { return fitted_; }
  double threshold() const { return threshold_; }
  std::int64_t exceedances() const { return exceedances_; }
  const TailFit& fit() const { return fit_; }

 private:
  double empirical(double t) const;
  const double* null_;
  std::int64_t m_;
  double pseudo_ = 1.0;
  bool fitted_ = false;
  double threshold_ = 0.0;
  double at_threshold_ = 0.0;     // p(u)
  double threshold_power_ = 0.0;  // u^a
  std::int64_t exceedances_ = 0;
  TailFit fit_;
};

}  // namespace discotune::engine
