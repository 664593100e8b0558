// Count tables of the per-unit dispersion model for the fast engine's tests: unit j has mean
// count mu_j per cell (log-uniform on [5, max_mean]) in group 1, ln phi_j = kTrendAlpha +
// kTrendGamma ln(mu_j / 10^6) + tau z_j, library sizes near 10^6; with changed_every = k > 0
// every k-th unit has a log ratio drawn from N(0, 1), the others (and every unit with k = 0) 0.
// Per cell a gamma cell mean of shape phi_j and mean s_c lambda_jg, then a Poisson count.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chains/chains.hpp"
#include "generator_support.hpp"
#include "randgen/variates.hpp"

namespace discotune::test {

inline constexpr double kTrendAlpha = 1.0 + 0.4 * 13.815510557964274;  // 1 + 0.4 ln 10^6
inline constexpr double kTrendGamma = 0.4;

struct PerUnitShape {
  double max_mean;
  double tau;
  int changed_every = 0;
};

struct PerUnitTable {
  std::int32_t n_units;
  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> scale_factors;
  std::vector<double> log_ratio;  // the truth, per unit
  std::vector<double> phi;
  std::vector<double> log_phi;
  chains::CountTable table() const {
    return {n_units, {3, 3}, counts.data(), scale_factors.data()};
  }
};

inline PerUnitTable simulate_per_unit(std::int32_t n_units, std::int32_t seed,
                                      const PerUnitShape& shape) {
  randgen::StandaloneGenerator gen = seeded(seed);
  PerUnitTable t{n_units, {}, {950000, 1200000, 1050000, 880000, 1130000, 1010000}, {}, {}, {}};
  const auto units = static_cast<std::size_t>(n_units);
  const auto every = static_cast<std::size_t>(shape.changed_every);
  t.counts.assign(6 * units, 0);
  t.log_ratio.assign(units, 0.0);
  t.phi.resize(units);
  t.log_phi.resize(units);
  for (std::size_t j = 0; j < units; ++j) {
    const double log_mu = randgen::uniform_between(gen, std::log(5.0), std::log(shape.max_mean));
    const double rate = std::exp(log_mu) * 1e-6;
    if (every > 0 && j % every == every - 1) t.log_ratio[j] = randgen::draw_normal(gen, 0.0, 1.0);
    t.log_phi[j] = randgen::draw_normal(gen, kTrendAlpha + kTrendGamma * std::log(rate), shape.tau);
    t.phi[j] = std::exp(t.log_phi[j]);
    const double second = rate * std::exp(t.log_ratio[j]);
    for (std::size_t c = 0; c < 6; ++c) {
      const double mean = static_cast<double>(t.scale_factors[c]) * (c < 3 ? rate : second) *
                          randgen::draw_gamma(gen, t.phi[j], t.phi[j]);
      t.counts[c * units + j] = randgen::draw_poisson(gen, mean);
    }
  }
  return t;
}

}  // namespace discotune::test
