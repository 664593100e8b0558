// The two engines behind one interface, for run.cpp: each fits the mean stages, then calibrates
// the cut and ranks the fitted units, and each owns how the run's seed becomes its streams (the
// exact engine derives one 32-bit seed per library stage, the fast engine keys its
// counter-based streams by the seed's 64 bits). Shared here: the fitted units in the samplers'
// layout and the pieces both engines' calibrations use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/progress.hpp"
#include "analysis/run.hpp"
#include "calibration/calibration.hpp"
#include "chains/chains.hpp"

namespace discotune::cli {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fitted units' counts as the samplers and the calibration take them: column-major with
// leading extent n_units, the analysed columns in order, with one scale factor per column.
struct PackedUnits {
  std::int32_t n_units;
  std::int32_t n_cols;
  std::int32_t reps[2];
  std::vector<std::int32_t> counts;
  const std::int32_t* scale_factors;
  // The design's nuisance rows of the columns (n_cols x nuisance_terms), none without one.
  std::int32_t nuisance_terms = 0;
  const double* nuisance = nullptr;
  // The last columns of group 2's block that are samples of the design's other levels.
  std::int32_t others = 0;

  chains::CountTable table() const {
    return {n_units, {reps[0], reps[1]}, counts.data(), scale_factors};
  }
};

// Shows work counted as done of total (a chain's sweeps, the units diagnosed) as the progress of
// its stage. The stage's clock starts at its first update unless it was started before.
struct StageReporter {
  void operator()(std::int64_t done, std::int64_t total) const {
    progress.update(stage, done, total, detail);
  }
  Progress& progress;
  const char* stage;
  const char* detail;
};

// What a calibration ends with.
struct CalibrationOutcome {
  std::int32_t cut = 0;       // the units at ranks 1 .. cut are declared
  double fdp = 0.0;           // the estimated false discovery proportion at the cut
  double raised_level = 0.0;  // the level the cut was calibrated at
  std::int32_t block = 0;     // the search's last coarse block (0 for the null curve)
};

class AnalysisEngine {
 public:
  AnalysisEngine() = default;
  AnalysisEngine(const AnalysisEngine&) = delete;
  AnalysisEngine& operator=(const AnalysisEngine&) = delete;
  virtual ~AnalysisEngine() = default;

  // The two-group and the pooled posterior means, scores and dispersions, with the engine's
  // diagnostics and warnings, into `result`.
  virtual void fit_means(const PackedUnits& units, AnalysisResult& result) = 0;
  // The cut at the level, from the fitted means; ranks the fitted units (result.rank_order) and
  // records the calibration's evaluations, curve and q-values in `result`.
  virtual CalibrationOutcome calibrate(const PackedUnits& units, AnalysisResult& result) = 0;
  // How many scoring chains the calibration holds at once (the run's size counts them).
  virtual std::size_t scorers() const = 0;
};

std::unique_ptr<AnalysisEngine> make_exact_engine(const Settings& settings, Progress& progress);
std::unique_ptr<AnalysisEngine> make_fast_engine(const Settings& settings, Progress& progress);

// What both engines' search calibrations read: the scores, the rates and dispersions of both
// mean stages, and the settings.
calibration::CalibrationData calibration_data(const PackedUnits& units, const Settings& settings,
                                              const AnalysisResult& result);

// Fails when the start score would start the search at its last cut.
void check_start_score(const Settings& settings, const AnalysisResult& result);

// The fitted units in the search calibration's ranking of their scores.
void rank_fitted_units(AnalysisResult& result);

}  // namespace discotune::cli
