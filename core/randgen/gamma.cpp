// The gamma variate, by one of three rejection methods chosen by the shape g. Every trial of
// every method draws exactly two uniforms, U1 then U2, accepted or not.
//
// g < 1: Ahrens, J. H. and Dieter, U. (1974), "Computer methods for sampling from gamma, beta,
// Poisson and binomial distributions", Computing 12, 223-246 (method GS).
//
// 1 <= g <= 10: the ratio of uniforms (Kinderman, A. J. and Monahan, J. F. (1977), "Computer
// generation of random variables using the ratio of uniform deviates", ACM Transactions on
// Mathematical Software 3, 257-260) in the generalised form with exponent r = 1/2 and a
// relocation (Wakefield, J. C., Gelfand, A. E. and Smith, A. F. M. (1991), "Efficient generation
// of random variates via the ratio-of-uniforms method", Statistics and Computing 1, 129-133).
// For f(t) = t^(g-1) e^-t and the shifted variate y = t + z, with z = min(0, 2 - g) (0 below
// g = 2, 2 - g from there on, which keeps the mode of y at 1), a point (u, v) uniform on the
// region 0 < u <= f(y - z)^(2/3), where y = v / u^(1/2), gives t = y - z a gamma variate. The
// point is drawn on the enclosing rectangle, u = A U1 with A = ((g-1)/e)^((g-1)/1.5) the largest
// f^(2/3), and v = vL + vW U2, where vL and vL + vW are the least and the largest y f(t)^(1/3),
// taken at y = P -/+ Q, the roots of y^2 - 2 P y + 3 z = 0 with P = 1 + (g + z)/2. A trial is
// rejected when y <= z (t <= 0) and accepted when exp(-t/1.5) t^((g-1)/1.5) >= u.
//
// g > 10: Cheng, R. C. H. and Feast, G. M. (1979), "Some simple gamma variate generators",
// Applied Statistics 28, 290-295 (GKM, the form with the modified first uniform).
//
// The set-up depends on the shape only and is the same sequence of operations whether a caller
// keeps it for many draws or it is made for each, so both give the same bits.
#include "randgen/gamma.hpp"

#include <cmath>
#include <limits>

#include "randgen/constants.hpp"

namespace discotune::randgen {

GammaSetup gamma_setup(double shape) {
  const double g = shape;
  GammaSetup s{};
  if (g < 1.0) {
    s.method = GammaMethod::ahrens_dieter;
    GammaSetup::AhrensDieter& p = s.ad;
    p.b = g + kE;
    p.e_over_b = kE / p.b;
    p.inverse_shape = 1.0 / g;
    p.shape_times_e = g * kE;
    p.shape_minus_1 = g - 1.0;
  } else if (g <= 10.0) {
    s.method = GammaMethod::ratio_of_uniforms;
    s.rou = {};
    GammaSetup::RatioOfUniforms& p = s.rou;
    double z = 0.0;
    double d = 0.0;
    if (g >= 2.0) {
      z = 2.0 - g;
      d = (2.0 - g) * 1.5 * 2.0;
    }
    p.shift = z;
    p.density_power = (g - 1.0) / 1.5;
    p.u_bound = std::pow((g - 1.0) / kE, p.density_power);
    const double pp = 1.0 + (g + z) * 0.5;
    const double q = std::sqrt(pp * pp - d);
    double r1 = pp - q;
    double t1 = r1 - z;
    if (-1e-12 < t1 && t1 < 0.0) {  // only rounding makes t1 negative
      t1 = 0.0;
      r1 = z;
    }
    const double k = (g - 1.0) * 0.5 / 1.5;
    p.v_lower = r1 * std::pow(t1, k) * std::exp(-(t1 * 0.5 / 1.5));
    const double sum = pp + q;
    const double t2 = sum - z;
    p.v_width = sum * std::pow(t2, k) * std::exp(-(t2 * 0.5 / 1.5)) - p.v_lower;
  } else {
    s.method = GammaMethod::cheng_feast;
    s.cf = {};
    GammaSetup::ChengFeast& p = s.cf;
    p.a = g - 1.0;
    p.b = (g - 1.0 / (6.0 * g)) / p.a;
    p.m = 2.0 / p.a;
    p.d = p.m + 2.0;
    p.h = 1.0 / std::sqrt(g);
  }
  return s;
}

namespace {

// One method per shape region, each trial drawing U1 then U2 whether it accepts or not.

double draw_ahrens_dieter(Generator& gen, const GammaSetup::AhrensDieter& p) {
  for (;;) {
    const double u1 = uniform(gen);
    const double u2 = uniform(gen);
    if (u1 <= p.e_over_b) {
      const double x = std::pow(p.b * u1 / kE, p.inverse_shape);
      if (u2 <= std::exp(-x)) return x;
    } else {
      const double x = -std::log((1.0 - u1) * p.b / p.shape_times_e);
      if (u2 <= std::pow(x, p.shape_minus_1)) return x;
    }
  }
}

double draw_ratio_of_uniforms(Generator& gen, const GammaSetup::RatioOfUniforms& p) {
  for (;;) {
    const double u1 = uniform(gen);
    const double u2 = uniform(gen);
    const double a = p.u_bound * u1;
    const double y = (u2 * p.v_width + p.v_lower) / std::pow(a, 0.5);
    if (y <= p.shift) continue;
    const double t = y - p.shift;
    if (std::exp(-(t / 1.5)) * std::pow(t, p.density_power) >= a) return t;
  }
}

double draw_cheng_feast(Generator& gen, const GammaSetup::ChengFeast& p) {
  for (;;) {
    const double u1 = uniform(gen);
    const double u2 = uniform(gen);
    const double v = u2 + (1.0 - 1.86 * u1) * p.h;
    if (v <= 0.0 || v >= 1.0) continue;
    const double w = p.b * u2 / v;
    if (p.m * v + w + 1.0 / w <= p.d) return p.a * w;
    if (p.m * std::log(v) - std::log(w) + w < 1.0) return p.a * w;
  }
}

}  // namespace

double draw_standard_gamma(Generator& gen, const GammaSetup& s) {
  switch (s.method) {
    case GammaMethod::ahrens_dieter:
      return draw_ahrens_dieter(gen, s.ad);
    case GammaMethod::ratio_of_uniforms:
      return draw_ratio_of_uniforms(gen, s.rou);
    case GammaMethod::cheng_feast:
      return draw_cheng_feast(gen, s.cf);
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
