// A data set drawn from the model itself, with known truth: counts, a sample sheet with the
// scale factors used, and a truth table with each unit's true log2 ratio (and, when each unit has
// its own dispersion, that dispersion).
#pragma once

#include <cstdint>
#include <string>

#include "analysis/resources.hpp"

namespace discotune::cli {

// How the units' dispersions are drawn: one per group shared by every unit, or each unit its own
// around a trend in its abundance.
enum class SimulatedDispersion { common, trend };

// How the units' mean counts are drawn: log-normal, or a wider mixture with a long low tail.
enum class Abundance { lognormal, real_like };

struct SimulationSettings {
  std::int32_t units = 2000;
  std::int32_t reps[2] = {3, 3};
  double changed = 0.1;        // fraction of units whose group-2 rate differs
  double fold = 4.0;           // the change: half the changed units up by it, half down
  double phi[2] = {5.0, 5.0};  // the dispersion of each group
  double mean_count = 50.0;    // the median expected count
  double spread = 1.5;         // standard deviation of the log rates
  Abundance abundance = Abundance::lognormal;
  SimulatedDispersion dispersion_model = SimulatedDispersion::common;
  // The trend model: 1/phi_j = (a + b / mean_j) e^(spread z_j + t_j), with z_j standard normal,
  // t_j an exponential of mean tail_scale in a share tail_share of the units and 0 in the others,
  // and 1/phi_j at most dispersion_max.
  double trend_a = 0.02;
  double trend_b = 0.3;
  double dispersion_spread = 0.8;
  double tail_share = 0.1;
  double tail_scale = 0.8;
  double dispersion_max = 3.0;
  std::int64_t seed = 1;
};

struct SimulationFiles {
  std::string counts, samples, truth;
};

// What a simulation asks of the machine: its count table, and the text of the three files.
RunSize simulation_size(const SimulationSettings& settings);

// The file contents (the caller writes them).
SimulationFiles simulate(const SimulationSettings& settings);

}  // namespace discotune::cli
