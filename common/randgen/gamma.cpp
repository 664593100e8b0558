// The gamma variate, by one of three rejection methods chosen by the shape g:
//   g < 1        Ahrens, J. H. and Dieter, U. (1974), "Computer methods for sampling from gamma,
//                beta, Poisson and binomial distributions", Computing 12, 223-246 (method GS);
//   1 <= g <= 10 a ratio of uniforms with exponent 1/2 (acceptance region u <= f^(2/3) for
//                f(t) = t^(g-1) e^-t), applied to the variate shifted by z = max(0, 2 - g);
//   g > 10       Cheng, R. C. H. and Feast, G. M. (1979), "Some simple gamma variate
//                generators", Applied Statistics 28, 290-295 (GKM, the form with the modified
//                first uniform).
// Every trial of every method draws exactly two uniforms, U1 then U2, accepted or not. The
// set-up depends on the shape only; the operations keep the reference's order, so a set-up
// kept for many draws gives the bits of one made for each.
#include <cmath>
#include <limits>

#include "discotune/variates.hpp"
#include "randgen/constants.hpp"

namespace discotune::randgen {

GammaSetup gamma_setup(double shape) {
  const double g = shape;
  GammaSetup s{};
  s.shape = g;
  if (g < 1.0) {
    s.method = GammaMethod::ahrens_dieter;
    s.b = g + kE;
    s.e_over_b = kE / s.b;
    s.inverse_shape = 1.0 / g;
    s.shape_times_e = g * kE;
    s.shape_minus_1 = g - 1.0;
  } else if (g <= 10.0) {
    s.method = GammaMethod::ratio_of_uniforms;
    double z = 0.0;
    double d = 0.0;
    if (g >= 2.0) {
      z = 2.0 - g;
      d = (2.0 - g) * 1.5 * 2.0;
    }
    s.shift = z;
    s.density_power = (g - 1.0) / 1.5;
    s.u_bound = std::pow((g - 1.0) / kE, s.density_power);
    const double p = 1.0 + (g + z) * 0.5;
    const double q = std::sqrt(p * p - d);
    double r1 = p - q;
    double t1 = r1 - z;
    if (-1e-12 < t1 && t1 < 0.0) {  // only rounding makes t1 negative
      t1 = 0.0;
      r1 = z;
    }
    const double k = (g - 1.0) * 0.5 / 1.5;
    s.v_lower = r1 * std::pow(t1, k) * std::exp(-(t1 * 0.5 / 1.5));
    const double sum = p + q;
    const double t2 = sum - z;
    s.v_width = sum * std::pow(t2, k) * std::exp(-(t2 * 0.5 / 1.5)) - s.v_lower;
  } else {
    s.method = GammaMethod::cheng_feast;
    s.cf_a = g - 1.0;
    s.cf_b = (g - 1.0 / (6.0 * g)) / s.cf_a;
    s.cf_m = 2.0 / s.cf_a;
    s.cf_d = s.cf_m + 2.0;
    s.cf_h = 1.0 / std::sqrt(g);
  }
  return s;
}

double draw_standard_gamma(Generator& gen, const GammaSetup& s) {
  switch (s.method) {
    case GammaMethod::ahrens_dieter:
      for (;;) {
        const double u1 = uniform(gen);
        const double u2 = uniform(gen);
        if (u1 <= s.e_over_b) {
          const double x = std::pow(s.b * u1 / kE, s.inverse_shape);
          if (u2 <= std::exp(-x)) return x;
        } else {
          const double x = -std::log((1.0 - u1) * s.b / s.shape_times_e);
          if (u2 <= std::pow(x, s.shape_minus_1)) return x;
        }
      }
    case GammaMethod::ratio_of_uniforms:
      for (;;) {
        const double u1 = uniform(gen);
        const double u2 = uniform(gen);
        const double a = s.u_bound * u1;
        const double y = (u2 * s.v_width + s.v_lower) / std::pow(a, 0.5);
        if (y <= s.shift) continue;
        const double t = y - s.shift;
        if (std::exp(-(t / 1.5)) * std::pow(t, s.density_power) >= a) return t;
      }
    case GammaMethod::cheng_feast:
      for (;;) {
        const double u1 = uniform(gen);
        const double u2 = uniform(gen);
        const double v = u2 + (1.0 - 1.86 * u1) * s.cf_h;
        if (v <= 0.0 || v >= 1.0) continue;
        const double w = s.cf_b * u2 / v;
        if (s.cf_m * v + w + 1.0 / w <= s.cf_d) return s.cf_a * w;
        if (s.cf_m * std::log(v) - std::log(w) + w < 1.0) return s.cf_a * w;
      }
  }
  return 0.0;
}

double draw_gamma(Generator& gen, double shape, double rate) {
  if (shape <= 0.0 || rate <= 0.0) {
    gen.report(Message::gamma_parameter);
    return 0.0;
  }
  // No method ends for a NaN or infinite shape.
  if (!(shape < std::numeric_limits<double>::infinity())) return shape / rate;
  return draw_standard_gamma(gen, gamma_setup(shape)) / rate;
}

}  // namespace discotune::randgen
