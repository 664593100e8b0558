// The analysis's options as a caller gives them, before the engine's defaults are applied, and
// their one check. The command line and the analysis library both build an AnalysisRequest and
// turn it into the AnalysisSettings that run_analysis takes with resolve_settings, so that both
// apply the same defaults, the same ranges and the same rules on which options go together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/run.hpp"

namespace discotune::cli {

// The ranges of the analysis's numeric options (the command line checks them while it parses).
//  - The four priors are gamma shapes and scales; 1e-6 .. 1e6 spans every prior that is weak or
//    strong on data of counts below 2^31, and keeps the chains' sums of rates, reciprocals and
//    dispersions far from overflow (a shape or scale of 1e308 makes the rate scale infinite).
//  - The minimum mean count stops at the largest count a cell holds.
//  - Sweeps, synthetic units and tables have their old bounds; the memory and the work a run
//    asks for are checked against the table once it is read (resources.hpp).
inline constexpr double kMaxCount = 2147483647.0;
inline constexpr double kMinPrior = 1e-6;
inline constexpr double kMaxPrior = 1e6;
inline constexpr std::int64_t kMaxSweeps = 100000000;
inline constexpr std::int64_t kMaxSimulatedUnits = 100000000;
inline constexpr std::int64_t kMaxCalibrationTables = 1000;
inline constexpr std::int64_t kMaxThreads = 1024;
inline constexpr std::int64_t kMinKeep = 2;
inline constexpr std::int64_t kMaxChains = 256;
inline constexpr std::int32_t kFastChains = 4;

// The fast engine's chains start from the data: 50 burn-in sweeps give the FDP and TPR of 200
// (measured over simulated tables), in 250 sweeps instead of 400.
inline constexpr std::int32_t kFastBurnin = 50;

// What the caller asked for. An unset field is left to the engine.
struct AnalysisRequest {
  Engine engine = Engine::fast;
  std::optional<engine::DispersionModel> dispersion;  // per-unit (fast), common (exact)
  std::optional<CalibrationMethod> calibration;       // null curve (fast), search (exact)
  std::optional<std::int32_t> calibration_tables;     // the null curve's only
  double fdr = AnalysisSettings{}.fdr;
  double min_mean_count = AnalysisSettings{}.min_mean_count;
  std::int32_t n_sim = 0;              // 0: as many as there are fitted units
  std::optional<std::int32_t> burnin;  // 50 (fast), 200 (exact)
  std::int32_t keep = AnalysisSettings{}.chain.n_keep;
  std::optional<std::int32_t> calibration_burnin;  // 50 (fast), 200 (exact)
  std::int32_t calibration_keep = AnalysisSettings{}.calibration_chain.n_keep;
  chains::Priors priors = AnalysisSettings{}.priors;
  std::int64_t seed = AnalysisSettings{}.seed;
  std::optional<int> threads;           // every core (fast), 1 (exact)
  std::optional<double> start_score;    // the search's only
  std::optional<std::int32_t> chains;   // 4 (fast); the exact engine runs one
  std::vector<std::string> draw_units;  // ids whose draws are kept (fast engine)
};

// Every core for the fast engine; the exact one runs its stages on one thread unless asked.
int default_threads(Engine engine);

// The settings of the request, with the engine's defaults for what it leaves unset. Fails with
// a usage failure, naming the option as the command line spells it, when a value is outside its
// range or an option belongs to another engine or calibration.
AnalysisSettings resolve_settings(const AnalysisRequest& request);

}  // namespace discotune::cli
