// The exact engine: the library cores, each stage with a generator and dispersion state of its
// own seeded as a host of the three libraries seeds them, so that the numbers are those of
// gamcal1_, gamcal2_ and fdrcal_ called from such a host.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/engines.hpp"
#include "dispersion/frozen_chain.hpp"
#include "engine/executor.hpp"
#include "io/number_text.hpp"
#include "randgen/generator.hpp"
#include "samplers/pooled_sampler.hpp"
#include "samplers/posterior_means.hpp"

namespace discotune::cli {
namespace {

// A generator and dispersion state of their own, as one loaded library has, seeded once.
struct LibraryState {
  explicit LibraryState(std::int32_t seed) { randgen::initialize(gen, seed); }
  randgen::StandaloneGenerator gen;
  dispersion::StandaloneDispersion disp;
};

// Warns when the dispersion chain of a stage ended so far from its mode that it has probably
// stopped moving (see dispersion/frozen_chain.hpp).
void check_dispersion_chain(dispersion::StandaloneDispersion& disp, const std::string& chain,
                            std::vector<std::string>& warnings) {
  const dispersion::ModeDistance distance = dispersion::mode_distance(disp.get());
  if (distance.frozen) {
    // Whole widths as such; a distance past 32 bits (or infinite, a proposal of no width) in
    // the shortest form that reads back.
    const double widths = distance.proposal_widths;
    const std::string how_far = widths < 2147483647.0
                                    ? std::to_string(static_cast<std::int32_t>(widths))
                                    : format_double(widths);
    warnings.push_back("the " + chain + " dispersion chain ended " + how_far +
                       " proposal widths from its posterior mode: it has probably stopped "
                       "moving and its estimates are unreliable; raise --min-mean-count or "
                       "check the scale factors");
  }
}

// What both mean stages read.
struct MeanStageInputs {
  const PackedUnits& units;
  const Settings& settings;
  const Seeds& seeds;
  Progress& progress;
};

// One mean stage: seeds its own library state, shows its sweeps, runs its sampler through `fit`,
// checks its dispersion chain and returns the seconds it took. Its warnings go to a list of its
// own, as the two stages may run on two threads.
template <typename Fit>
double run_mean_stage(const MeanStageInputs& in, std::int32_t seed, const char* stage,
                      const std::string& chain, std::vector<std::string>& warnings, Fit fit) {
  const auto start = Clock::now();
  LibraryState lib(seed);
  in.progress.stage_started(stage);
  const StageReporter report{in.progress, stage, "sweep"};
  const chains::SweepProgress sweep_progress(report);
  fit(lib, samplers::TwoGroupData{in.units.table(), 2, in.units.n_cols, in.settings.priors,
                                  in.settings.chain, &sweep_progress});
  check_dispersion_chain(lib.disp, chain, warnings);
  return seconds_since(start);
}

// The two-group posterior means and the scores, from the fixed start.
void run_two_group_means(const MeanStageInputs& in, std::vector<std::string>& warnings,
                         AnalysisResult& result) {
  const auto fit = [&result](LibraryState& lib, const samplers::TwoGroupData& data) {
    samplers::posterior_means(lib.gen, lib.disp, data, true,
                              {result.rates.data(), result.phi, result.log_ratio_mean.data(),
                               result.log_ratio_sd.data(), result.scores.data()});
  };
  result.seconds_two_group_means =
      run_mean_stage(in, in.seeds.two_group_means, "two-group means", "two-group", warnings, fit);
}

// The pooled posterior means: one rate per unit, one dispersion for all cells.
void run_pooled_means(const MeanStageInputs& in, std::vector<std::string>& warnings,
                      AnalysisResult& result) {
  const auto fit = [&result](LibraryState& lib, const samplers::TwoGroupData& data) {
    samplers::pooled_posterior_means(lib.gen, lib.disp, data, result.pooled_rates.data(),
                                     &result.pooled_phi);
  };
  result.seconds_pooled_means =
      run_mean_stage(in, in.seeds.pooled_means, "pooled means", "pooled", warnings, fit);
}

// Both mean stages. Each draws from its own stream and writes its own outputs, so with two
// threads or more they run at once, with the same numbers; their warnings are kept in stage
// order.
void run_mean_stages(const PackedUnits& units, const Settings& settings, const Seeds& seeds,
                     Progress& progress, AnalysisResult& result) {
  const auto n = static_cast<std::size_t>(units.n_units);
  result.rates.assign(2 * n, 0.0);
  result.log_ratio_mean.assign(n, 0.0);
  result.log_ratio_sd.assign(n, 0.0);
  result.scores.assign(n, 0.0);
  result.pooled_rates.assign(n, 0.0);

  const MeanStageInputs in{units, settings, seeds, progress};
  std::vector<std::string> stage_warnings[2];
  const auto two_group = [&] { run_two_group_means(in, stage_warnings[0], result); };
  const auto pooled = [&] { run_pooled_means(in, stage_warnings[1], result); };
  // With two threads or more the two stages run at once; a failure of either (an allocation) is
  // rethrown here once both have stopped.
  engine::Executor executor(settings.threads >= 2 ? 2 : 1);
  executor.for_each(2, [&](std::size_t stage) { stage == 0 ? two_group() : pooled(); });
  for (const auto& warnings : stage_warnings) {
    result.warnings.insert(result.warnings.end(), warnings.begin(), warnings.end());
  }
  progress.note(
      "two-group and pooled means done (" +
      std::to_string(result.seconds_two_group_means + result.seconds_pooled_means).substr(0, 5) +
      " s of chains)");
}

// The calibration of the cut on the scores and the rates and dispersions of both mean stages,
// each evaluation recorded and shown as it is made.
CalibrationOutcome run_calibration(const PackedUnits& units, const Settings& settings,
                                   std::int32_t seed, Progress& progress, AnalysisResult& result) {
  const auto start = Clock::now();
  progress.stage_started("calibration");
  LibraryState lib(seed);
  result.n_sim = settings.n_sim > 0 ? settings.n_sim : units.n_units;
  const calibration::CalibrationData data = calibration_data(units, settings, result);
  const auto observe = [&](const calibration::Evaluation& e) {
    result.evaluations.push_back(e);
    progress.update("calibration", static_cast<std::int64_t>(result.evaluations.size()), 0,
                    "cut " + std::to_string(e.cut) + " (estimated FDP " +
                        std::to_string(e.estimate).substr(0, 6) + "), simulation");
  };
  const calibration::Observer observer(observe);
  // The layout is always the libraries' two groups, so the search always runs.
  const calibration::Calibrated c =
      calibration::calibrate(lib.gen, lib.disp, data, settings.fdr, 0, &observer);
  result.seconds_calibration = seconds_since(start);
  return {c.state.cut, c.state.fdp, c.state.fdr_level, c.state.block};
}

class ExactEngine final : public AnalysisEngine {
 public:
  ExactEngine(const Settings& settings, Progress& progress)
      : settings_(settings), progress_(progress), seeds_(derive_seeds(settings.seed)) {}

  void fit_means(const PackedUnits& units, AnalysisResult& result) override {
    result.library_seeds = seeds_;
    run_mean_stages(units, settings_, seeds_, progress_, result);
  }

  CalibrationOutcome calibrate(const PackedUnits& units, AnalysisResult& result) override {
    check_start_score(settings_, result);
    const CalibrationOutcome outcome =
        run_calibration(units, settings_, seeds_.calibration, progress_, result);
    rank_fitted_units(result);
    return outcome;
  }

  std::size_t scorers() const override { return 1; }

 private:
  const Settings& settings_;
  Progress& progress_;
  Seeds seeds_;
};

}  // namespace

std::unique_ptr<AnalysisEngine> make_exact_engine(const Settings& settings, Progress& progress) {
  return std::make_unique<ExactEngine>(settings, progress);
}

}  // namespace discotune::cli
