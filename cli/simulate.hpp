// A data set drawn from the model itself, with known truth: counts, a sample sheet with the
// scale factors used, and a truth table with each unit's true log2 ratio.
#pragma once

#include <cstdint>
#include <string>

namespace discotune::cli {

struct SimulationSettings {
  std::int32_t units = 2000;
  std::int32_t reps[2] = {3, 3};
  double changed = 0.1;        // fraction of units whose group-2 rate differs
  double fold = 4.0;           // the change: half the changed units up by it, half down
  double phi[2] = {5.0, 5.0};  // the dispersion of each group
  double mean_count = 50.0;    // the median expected count
  double spread = 1.5;         // standard deviation of the log rates
  std::int64_t seed = 1;
};

struct SimulationFiles {
  std::string counts, samples, truth;
};

// The file contents (the caller writes them).
SimulationFiles simulate(const SimulationSettings& settings);

}  // namespace discotune::cli
