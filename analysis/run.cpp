// The analysis in five jobs, each its own function below and composed by run_analysis: the
// selection of the units to fit, their packing into the samplers' layout, the two mean stages,
// the calibration of the cut and the ranking of the fitted units.
#include "analysis/run.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "analysis/resources.hpp"
#include "calibration/search.hpp"
#include "dispersion/frozen_chain.hpp"
#include "engine/calibration.hpp"
#include "engine/chain_diagnostics.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"
#include "engine/null_curve.hpp"
#include "engine/synthetic_counts.hpp"
#include "io/delimited_text.hpp"
#include "io/errors.hpp"
#include "io/number_text.hpp"
#include "samplers/pooled_sampler.hpp"
#include "samplers/posterior_means.hpp"

namespace discotune::cli {
namespace {

constexpr std::int64_t kSeedRange = 2147483647;  // seeds 1 .. 2^31 - 1

// The libraries count and index units with 32-bit signed integers.
constexpr std::size_t kMaxLibraryUnits = std::numeric_limits<std::int32_t>::max();

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A generator and dispersion state of their own, as one loaded library has, seeded once.
struct LibraryState {
  explicit LibraryState(std::int32_t seed) { randgen::initialize(gen, seed); }
  randgen::StandaloneGenerator gen;
  dispersion::StandaloneDispersion disp;
};

// Shows a chain's sweeps as the progress of its stage.
struct SweepReporter {
  SweepReporter(Progress& p, const char* s) : progress(p), stage(s) {
    progress.stage_started(stage);
  }
  void operator()(std::int64_t done, std::int64_t total) const {
    progress.update(stage, done, total, "sweep");
  }
  Progress& progress;
  const char* stage;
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

// --- the units fitted ----------------------------------------------------------------------

// The analysed columns: group 1's, then group 2's.
std::vector<std::size_t> analysed_columns(const Design& design) {
  std::vector<std::size_t> columns(design.columns[0]);
  columns.insert(columns.end(), design.columns[1].begin(), design.columns[1].end());
  return columns;
}

// Sorts the matrix rows into the units fitted, those with a mean count per analysed sample of
// at least the minimum, and the units set aside: all-zero units (never fitted) and the other
// low-count units. Fails when no unit is fitted.
void select_units(const CountMatrix& matrix, const std::vector<std::size_t>& columns,
                  double min_mean_count, AnalysisResult& result) {
  result.status.assign(matrix.n_units(), UnitStatus::fitted);
  for (std::size_t j = 0; j < matrix.n_units(); ++j) {
    std::int64_t total = 0;
    for (std::size_t c : columns) total += matrix.at(j, c);
    const double mean = static_cast<double>(total) / static_cast<double>(columns.size());
    if (total == 0) {
      result.all_zero.push_back(j);
      result.unfitted.push_back(j);
      result.status[j] = UnitStatus::all_zero;
    } else if (mean < min_mean_count) {
      result.low_count.push_back(j);
      result.unfitted.push_back(j);
      result.status[j] = UnitStatus::low_count;
    } else {
      result.fitted.push_back(j);
    }
  }
  if (result.fitted.empty()) {
    throw Failure(ExitStatus::bad_data,
                  printable_text(matrix.path) + ": no unit reaches a mean count of " +
                      format_double(min_mean_count) +
                      " per analysed sample; nothing to fit (see --min-mean-count)");
  }
}

// --- the samplers' layout ------------------------------------------------------------------

// The fitted units' counts as the samplers and the calibration take them: column-major with
// leading extent n_units, the analysed columns in order, with one scale factor per column.
struct PackedUnits {
  std::int32_t n_units;
  std::int32_t n_cols;
  std::int32_t reps[2];
  std::vector<std::int32_t> counts;
  const std::int32_t* scale_factors;

  chains::CountTable table() const {
    return {n_units, {reps[0], reps[1]}, counts.data(), scale_factors};
  }
};

// Fails when there are more fitted units than the libraries can index.
PackedUnits pack_fitted_units(const CountMatrix& matrix, const Design& design,
                              const std::vector<std::size_t>& columns,
                              const std::vector<std::size_t>& fitted) {
  const std::size_t n = fitted.size();
  if (n > kMaxLibraryUnits) {
    throw Failure(ExitStatus::bad_data,
                  printable_text(matrix.path) + ": more units than 32 bits can count");
  }
  PackedUnits units{static_cast<std::int32_t>(n),
                    static_cast<std::int32_t>(columns.size()),
                    {static_cast<std::int32_t>(design.columns[0].size()),
                     static_cast<std::int32_t>(design.columns[1].size())},
                    std::vector<std::int32_t>(n * columns.size()),
                    design.scale_factors.data()};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t i = 0; i < n; ++i) units.counts[c * n + i] = matrix.at(fitted[i], columns[c]);
  }
  return units;
}

// --- the mean stages -----------------------------------------------------------------------

// What both mean stages read.
struct MeanStageInputs {
  const PackedUnits& units;
  const Settings& settings;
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
  const SweepReporter report{in.progress, stage};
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
  result.seconds_two_group_means = run_mean_stage(in, result.seeds.two_group_means,
                                                  "two-group means", "two-group", warnings, fit);
}

// The pooled posterior means: one rate per unit, one dispersion for all cells.
void run_pooled_means(const MeanStageInputs& in, std::vector<std::string>& warnings,
                      AnalysisResult& result) {
  const auto fit = [&result](LibraryState& lib, const samplers::TwoGroupData& data) {
    samplers::pooled_posterior_means(lib.gen, lib.disp, data, result.pooled_rates.data(),
                                     &result.pooled_phi);
  };
  result.seconds_pooled_means =
      run_mean_stage(in, result.seeds.pooled_means, "pooled means", "pooled", warnings, fit);
}

// Both mean stages. Each draws from its own stream and writes its own outputs, so with two
// threads or more they run at once, with the same numbers; their warnings are kept in stage
// order.
void run_mean_stages(const PackedUnits& units, const Settings& settings, Progress& progress,
                     AnalysisResult& result) {
  const auto n = static_cast<std::size_t>(units.n_units);
  result.rates.assign(2 * n, 0.0);
  result.log_ratio_mean.assign(n, 0.0);
  result.log_ratio_sd.assign(n, 0.0);
  result.scores.assign(n, 0.0);
  result.pooled_rates.assign(n, 0.0);

  const MeanStageInputs in{units, settings, progress};
  std::vector<std::string> stage_warnings[2];
  const auto two_group = [&] { run_two_group_means(in, stage_warnings[0], result); };
  const auto pooled = [&] { run_pooled_means(in, stage_warnings[1], result); };
  if (settings.threads >= 2) {
    // A failure on the second thread (an allocation) is rethrown here, after the join.
    std::exception_ptr failure;
    std::thread second([&] {
      try {
        pooled();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    try {
      two_group();
    } catch (...) {
      second.join();
      throw;
    }
    second.join();
    if (failure) std::rethrow_exception(failure);
  } else {
    two_group();
    pooled();
  }
  for (const auto& warnings : stage_warnings) {
    result.warnings.insert(result.warnings.end(), warnings.begin(), warnings.end());
  }
  progress.note(
      "two-group and pooled means done (" +
      std::to_string(result.seconds_two_group_means + result.seconds_pooled_means).substr(0, 5) +
      " s of chains)");
}

// --- the fast engine's mean stages ---------------------------------------------------------

// The key of a stage's streams: the run's seed (its 64-bit pattern) and the stage.
engine::ChainKey stage_key(const Settings& settings, engine::Stage stage) {
  return {static_cast<std::uint64_t>(settings.seed), static_cast<std::uint64_t>(stage), 0};
}

// The fitted index of each draw unit (matrix rows in result.draw_rows).
std::vector<std::int32_t> draw_units(const AnalysisResult& result) {
  std::vector<std::int32_t> units;
  for (const std::size_t row : result.draw_rows) {
    const auto at = std::lower_bound(result.fitted.begin(), result.fitted.end(), row);
    units.push_back(static_cast<std::int32_t>(at - result.fitted.begin()));
  }
  return units;
}

// The matrix rows of the ids --draws-units names, in its order; each must be a fitted unit.
void select_draw_units(const CountMatrix& matrix, const Settings& settings,
                       AnalysisResult& result) {
  for (const std::string& id : settings.draw_units) {
    const auto at = std::find(matrix.unit_ids.begin(), matrix.unit_ids.end(), id);
    if (at == matrix.unit_ids.end()) {
      throw Failure(ExitStatus::bad_data, "--draws-units: no unit '" + printable_text(id) +
                                              "' in " + printable_text(matrix.path));
    }
    const auto row = static_cast<std::size_t>(at - matrix.unit_ids.begin());
    if (result.status[row] != UnitStatus::fitted) {
      throw Failure(ExitStatus::bad_data,
                    "--draws-units: unit '" + printable_text(id) + "' is not fitted (" +
                        unit_status_name(result.status[row]) + "), so it has no draws");
    }
    result.draw_rows.push_back(row);
  }
}

// The share of the units whose R-hat may pass kRhatThreshold before the units' draws are said not
// to have converged. One R-hat per unit passes it now and then by chance: of 3,000 sets of four
// chains of 200 independent draws, 0.7 % did; of chains with autocorrelation 0.5 (about 270
// effective draws), 45 %.
constexpr double kUnitsAboveRhat = 0.05;

// The chains' convergence, as warnings that say what to change: the parameters whose R-hat is
// above kRhatThreshold or whose bulk or tail ESS is below kEssThreshold, in one line; each
// per-unit quantity with more than kUnitsAboveRhat of its units above kRhatThreshold; or too few
// kept sweeps to tell.
void add_diagnostic_warnings(const Settings& settings, AnalysisResult& result) {
  const std::string what_to_do = "run longer chains (--burnin, --keep) or more of them (--chains)";
  if (!result.diagnostics) {
    result.warnings.push_back(
        "the chains keep " + std::to_string(settings.chain.n_keep) +
        " sweeps each, too few to diagnose their convergence: keep at least " +
        std::to_string(engine::kMinDiagnosedDraws) + " (--keep), and hundreds to trust them");
    return;
  }
  std::string names;
  double worst_rhat = 1.0;
  double worst_ess = engine::kEssThreshold;
  for (const engine::ParameterDiagnostics& p : result.diagnostics->parameters) {
    const double ess = std::fmin(p.chains.bulk_ess, p.chains.tail_ess);
    const bool bad = !(p.chains.rhat <= engine::kRhatThreshold) || !(ess >= engine::kEssThreshold);
    if (!bad) continue;
    names += (names.empty() ? "" : ", ") + std::string(engine::parameter_name(p.parameter));
    worst_rhat = std::fmax(worst_rhat, p.chains.rhat);
    worst_ess = std::fmin(worst_ess, ess);
  }
  if (!names.empty()) {
    result.warnings.push_back("the chains have not converged on " + names + ": R-hat up to " +
                              format_rounded(worst_rhat, 4) + " (limit " +
                              format_double(engine::kRhatThreshold) + "), ESS down to " +
                              format_rounded(worst_ess, 3) + " (limit " +
                              format_double(engine::kEssThreshold) + "); " + what_to_do);
  }
  const auto units = [&](const char* what, const engine::UnitDiagnostics& d) {
    const double fitted = static_cast<double>(result.fitted.size());
    const double share = static_cast<double>(d.units_above) / fitted;
    if (share <= kUnitsAboveRhat) return;
    result.warnings.push_back("the chains disagree on the " + std::string(what) + " of " +
                              format_rounded(100.0 * share, 3) + " % of the units (R-hat above " +
                              format_double(engine::kRhatThreshold) + ", up to " +
                              format_rounded(d.max_rhat, 4) + "; smallest bulk ESS " +
                              format_rounded(d.min_bulk_ess, 3) + "); " + what_to_do);
  };
  units("log2 ratios", result.diagnostics->log_ratio);
  if (result.diagnostics->log_phi) units("dispersions", *result.diagnostics->log_phi);
}

// Both mean stages on the engine, at once: each splits its sweeps into the pool's pieces, so the
// numbers do not depend on the thread count.
void run_fast_mean_stages(const PackedUnits& units, const Settings& settings,
                          Progress& progress, engine::Executor& executor, AnalysisResult& result) {
  const chains::CountTable table = units.table();
  const SweepReporter two_group_report{progress, "two-group means"};
  const SweepReporter pooled_report{progress, "pooled means"};
  const chains::SweepProgress two_group_progress(two_group_report);
  const chains::SweepProgress pooled_progress(pooled_report);
  engine::TwoGroupFit two_group;
  engine::PooledFit pooled;
  engine::TwoGroupOptions options(settings.dispersion);
  options.chains = settings.chains;
  options.diagnose = true;
  options.draw_units = draw_units(result);
  executor.for_each(2, [&](std::size_t stage) {
    const auto start = Clock::now();
    if (stage == 0) {
      two_group = engine::fit_two_group(table, settings.priors, settings.chain,
                                        stage_key(settings, engine::Stage::two_group_means),
                                        executor, options, &two_group_progress);
      result.seconds_two_group_means = seconds_since(start);
    } else {
      pooled = engine::fit_pooled(table, settings.priors, settings.chain,
                                  stage_key(settings, engine::Stage::pooled_means), executor,
                                  &pooled_progress);
      result.seconds_pooled_means = seconds_since(start);
    }
  });
  result.rates = std::move(two_group.rates);
  result.log_ratio_mean = std::move(two_group.log_ratio_mean);
  result.log_ratio_sd = std::move(two_group.log_ratio_sd);
  result.scores = std::move(two_group.scores);
  result.phi[0] = two_group.phi[0];
  result.phi[1] = two_group.phi[1];
  if (settings.dispersion == engine::DispersionModel::per_unit) {
    result.unit_phi = std::move(two_group.unit_phi);
    result.trend = two_group.trend;
  }
  result.parameters = engine::model_parameters(settings.dispersion);
  result.traces = std::move(two_group.traces);
  result.diagnostics = std::move(two_group.diagnostics);
  result.draw_log_ratios = std::move(two_group.unit_log_ratio_draws);
  result.draw_log_phi = std::move(two_group.unit_log_phi_draws);
  result.pooled_rates = std::move(pooled.rates);
  result.pooled_phi = pooled.phi;
  if (settings.chain.n_keep >= engine::kMinDiagnosedDraws) {
    result.pooled_diagnostics = engine::diagnose_parameter(engine::ChainParameter::phi_pooled,
                                                           {&pooled.phi_trace}, settings.chain);
  }
  add_diagnostic_warnings(settings, result);
  progress.note(
      "two-group and pooled means done (" +
      std::to_string(std::max(result.seconds_two_group_means, result.seconds_pooled_means))
          .substr(0, 5) +
      " s)");
}

// --- the calibration -----------------------------------------------------------------------

// Fails when the start score starts the search at its last cut. The search starts at the block of
// the highest rank whose score reaches the start score and steps up from there; when its first
// cut is the last rank, every synthetic unit mimics a declared unit, so the estimate is 0 by
// construction and every fitted unit would be declared. (With at most one block of units the
// search starts there with or without a start score, and the start score changes nothing.)
void check_start_score(const Settings& settings, const AnalysisResult& result) {
  if (!settings.start_score) return;
  const double start = *settings.start_score;
  const auto n = static_cast<std::int32_t>(result.scores.size());
  if (n <= calibration::kBlockSize) return;
  // The exchange ranking sorts the scores that are numbers into the ranks they hold and leaves
  // every NaN where it is, so the highest rank reaching the start is the reaching-th of them.
  const auto reaching = std::count_if(result.scores.begin(), result.scores.end(),
                                      [start](double score) { return score >= start; });
  if (reaching == 0) return;
  std::int32_t rank = 0;
  for (std::ptrdiff_t numbers = 0; numbers < reaching; ++rank) {
    if (!std::isnan(result.scores[static_cast<std::size_t>(rank)])) ++numbers;
  }
  const std::int32_t first_block = rank / calibration::kBlockSize + 1;
  if (calibration::block_cut(n, first_block).cut < n) return;
  // Fewer than this many units reaching the start score leave the first cut below the last rank.
  const std::int32_t blocks = (n + calibration::kBlockSize - 1) / calibration::kBlockSize;
  const std::int32_t allowed = calibration::kBlockSize * (blocks - 1);
  throw Failure(ExitStatus::bad_data,
                "--start-score " + format_double(start) + " is reached by " +
                    std::to_string(reaching) + " of the " + std::to_string(n) +
                    " fitted units, so the search would start at its last cut, where the "
                    "estimate is 0 by construction and every unit would be declared; give a "
                    "start score that fewer than " +
                    std::to_string(allowed) + " units reach");
}

// What both engines' calibrations read: the scores, the rates and dispersions of both mean
// stages, and the settings.
calibration::CalibrationData calibration_data(const PackedUnits& units,
                                              const Settings& settings,
                                              const AnalysisResult& result) {
  return {units.n_units,
          2,
          units.n_cols,
          units.reps,
          result.scores.data(),
          units.scale_factors,
          result.rates.data(),
          result.pooled_rates.data(),
          result.phi,
          result.pooled_phi,
          settings.priors,
          settings.calibration_chain,
          result.n_sim,
          settings.start_score.value_or(0.0),
          settings.start_score ? 1 : 0};
}

// The calibration of the cut on the scores and the rates and dispersions of both mean stages,
// each evaluation recorded and shown as it is made.
void run_calibration(const PackedUnits& units, const Settings& settings, Progress& progress,
                     AnalysisResult& result) {
  const auto start = Clock::now();
  progress.stage_started("calibration");
  LibraryState lib(result.seeds.calibration);
  result.n_sim = settings.n_sim > 0 ? settings.n_sim : units.n_units;
  double level = settings.fdr;
  std::int32_t block = 0;
  const calibration::CalibrationData data = calibration_data(units, settings, result);
  const auto observe = [&](const calibration::Evaluation& e) {
    result.evaluations.push_back(e);
    progress.update("calibration", static_cast<std::int64_t>(result.evaluations.size()), 0,
                    "simulation (cut " + std::to_string(e.cut) + ", estimate " +
                        std::to_string(e.estimate).substr(0, 6) + ")");
  };
  const calibration::Observer observer(observe);
  calibration::calibrate(lib.gen, lib.disp, data, {&level, &block, &result.cut, &result.fdp},
                         &observer);
  result.raised_level = level;
  result.block = block;
  result.seconds_calibration = seconds_since(start);
}

// Evaluations run at once. Each scoring chain already spreads its blocks over the threads, so
// running evaluations ahead only pays where a chain leaves threads idle between its sweeps'
// parallel passes. Measured (default settings, wall seconds at 1 / 2 / 4 evaluations at once):
// pasilla on 2 threads 26.0 / 28.6 / 37.1, on 15 threads 6.2 / 5.3 / 6.3; the example on 15
// threads 0.85 / 0.53 / 0.53; bottomly on 15 threads 21.7 / 17.5.
std::size_t calibration_concurrency(int threads) { return threads >= 8 ? 2 : 1; }

// The fast engine's calibration: the same search on synthetic tables from the engine's streams,
// each scored by the engine's chain on a workspace of its slot; evaluations the search will use
// in order run ahead at once, with the numbers of running them one by one.
void run_fast_calibration(const PackedUnits& units, const Settings& settings,
                          Progress& progress, engine::Executor& executor, AnalysisResult& result) {
  const auto start = Clock::now();
  progress.stage_started("calibration");
  result.n_sim = settings.n_sim > 0 ? settings.n_sim : units.n_units;
  double level = settings.fdr;
  std::int32_t block = 0;
  const calibration::CalibrationData data = calibration_data(units, settings, result);
  engine::CalibrationSettings search;
  search.seed = static_cast<std::uint64_t>(settings.seed);
  search.concurrency = calibration_concurrency(executor.threads());
  std::vector<engine::TwoGroupScorer> scorers;
  scorers.reserve(search.concurrency);
  for (std::size_t i = 0; i < search.concurrency; ++i) {
    scorers.emplace_back(result.n_sim, std::array<std::int32_t, 2>{units.reps[0], units.reps[1]},
                         settings.calibration_chain);
  }
  const auto score = [&](std::size_t slot, const chains::CountTable& table,
                         std::uint64_t evaluation, double* scores) {
    scorers[slot].score(table, settings.priors, engine::scoring_chain_key(search.seed, evaluation),
                        executor, scores);
  };
  const auto observe = [&](const calibration::Evaluation& e) { result.evaluations.push_back(e); };
  const auto report = [&](const engine::CalibrationProgress& p) {
    progress.update_with_estimate("calibration", p.used,
                                  engine::remaining_seconds(p, seconds_since(start)),
                                  "simulation (cut " + std::to_string(p.cut) + ", estimate " +
                                      std::to_string(p.estimate).substr(0, 6) + ")");
  };
  const calibration::Observer observer(observe);
  const engine::CalibrationProgressFn progress_fn(report);
  const Fault fault = engine::calibrate(data, {&level, &block, &result.cut, &result.fdp}, search,
                                        score, executor, &observer, &progress_fn);
  if (fault != Fault::none) {
    throw Failure(ExitStatus::bad_data,
                  "the calibration cannot simulate data like these: the fitted rates or "
                  "dispersions are not finite and positive (see --beta-shape, --theta-shape)");
  }
  result.raised_level = level;
  result.block = block;
  result.seconds_calibration = seconds_since(start);
}

// The fast engine's null-curve calibration: synthetic tables copying the fitted units, with the
// fitted dispersions (per unit around the trend, or per group) and shrunken effects, each scored by
// the engine's chain under the data's dispersion model; the cut, the q-values and the ranking by
// evidence come from the estimated curve.
void run_null_curve_calibration(const PackedUnits& units, const Settings& settings,
                                Progress& progress, engine::Executor& executor,
                                AnalysisResult& result) {
  const auto start = Clock::now();
  progress.stage_started("calibration");
  result.n_sim = settings.n_sim > 0 ? settings.n_sim : units.n_units;
  const auto n = static_cast<std::size_t>(units.n_units);
  result.evidence.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    result.evidence[i] = engine::evidence(result.log_ratio_mean[i], result.log_ratio_sd[i]);
  }
  result.rank_order.assign(n, 0);
  engine::order_by_evidence(result.evidence.data(), units.n_units, result.rank_order.data());

  engine::NullCurveData data{units.table(),
                             result.pooled_rates.data(),
                             result.log_ratio_mean.data(),
                             result.log_ratio_sd.data(),
                             settings.dispersion,
                             {result.phi[0], result.phi[1]},
                             result.trend.value_or(engine::DispersionTrend{}),
                             settings.priors,
                             settings.calibration_chain};
  engine::NullCurveSettings curve_settings;
  curve_settings.seed = static_cast<std::uint64_t>(settings.seed);
  curve_settings.n_sim = result.n_sim;
  curve_settings.tables = settings.calibration_tables;
  curve_settings.level = settings.fdr;
  const auto report = [&](std::int32_t done, std::int32_t total) {
    const double elapsed = seconds_since(start);
    progress.update_with_estimate(
        "calibration", done, elapsed / done * (total - done),
        "synthetic table (" + std::to_string(done) + " of " + std::to_string(total) + ")");
  };
  const engine::NullCurveProgress progress_fn(report);
  engine::NullCurve curve =
      engine::calibrate_by_null_curve(data, curve_settings, result.evidence.data(),
                                      result.rank_order.data(), executor, &progress_fn);
  result.q_values.assign(n, 1.0);
  for (std::size_t k = 0; k < n; ++k) {
    result.q_values[static_cast<std::size_t>(result.rank_order[k])] = curve.q[k];
  }
  result.cut = curve.cut;
  result.fdp = curve.estimate;
  result.raised_level = settings.fdr;
  result.curve = std::move(curve);
  result.seconds_calibration = seconds_since(start);
}

// --- the ranking ---------------------------------------------------------------------------

// The fitted units in the calibration's ranking of their scores; the first `cut` ranks are the
// units declared different.
void rank_fitted_units(AnalysisResult& result) {
  const std::size_t n = result.fitted.size();
  std::vector<double> ranked(n);
  result.rank_order.assign(n, 0);
  calibration::exchange_rank(result.scores.data(), static_cast<std::int32_t>(n), ranked.data(),
                             result.rank_order.data());
}

}  // namespace

Seeds derive_seeds(std::int64_t base) {
  // (base + k - 1) mod the range, plus 1, taken from base mod the range so that no sum
  // overflows for any 64-bit base: the remainder lies in (-range, range), and adding k - 1
  // (k <= 2) keeps it far inside 64 bits.
  const std::int64_t remainder = base % kSeedRange;
  auto wrap = [remainder](std::int64_t k) {
    std::int64_t r = (remainder + k - 1) % kSeedRange;
    if (r < 0) r += kSeedRange;
    return static_cast<std::int32_t>(r + 1);
  };
  return Seeds{base, wrap(0), wrap(1), wrap(2)};
}

const char* unit_status_name(UnitStatus status) {
  switch (status) {
    case UnitStatus::fitted:
      return "fitted";
    case UnitStatus::all_zero:
      return "all_zero";
    case UnitStatus::low_count:
      return "low_count";
  }
  return "fitted";
}

std::vector<double> mean_normalised_counts(const CountMatrix& matrix, const Design& design) {
  const std::vector<std::size_t> columns = analysed_columns(design);
  const std::size_t n = columns.size();
  double log_sum = 0.0;
  for (std::int32_t s : design.scale_factors) log_sum += std::log(static_cast<double>(s));
  const double typical = std::exp(log_sum / static_cast<double>(n));
  std::vector<double> means(matrix.n_units(), 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double factor = typical / static_cast<double>(design.scale_factors[i]);
    for (std::size_t j = 0; j < matrix.n_units(); ++j) {
      means[j] += static_cast<double>(matrix.at(j, columns[i])) * factor;
    }
  }
  for (double& m : means) m /= static_cast<double>(n);
  return means;
}

AnalysisResult run_analysis(const CountMatrix& matrix, const Design& design,
                            const Settings& settings, Progress& progress) {
  AnalysisResult result;
  result.seeds = derive_seeds(settings.seed);
  const std::vector<std::size_t> columns = analysed_columns(design);
  select_units(matrix, columns, settings.min_mean_count, result);
  select_draw_units(matrix, settings, result);
  result.mean_normalised_count = mean_normalised_counts(matrix, design);
  const bool fast_search =
      settings.engine == Engine::fast && settings.calibration == CalibrationMethod::search;
  check_run_size(analysis_size(result.fitted.size(), columns.size(), settings,
                               fast_search ? calibration_concurrency(settings.threads) : 1),
                 settings.threads, "the analysis",
                 "--n-sim, --keep, --calibration-keep or --calibration-tables",
                 "--burnin, --keep, --calibration-burnin, --calibration-keep, --n-sim or "
                 "--calibration-tables");
  const PackedUnits units = pack_fitted_units(matrix, design, columns, result.fitted);
  if (settings.engine == Engine::fast) {
    engine::Executor executor(settings.threads);
    run_fast_mean_stages(units, settings, progress, executor, result);
    if (settings.calibration == CalibrationMethod::null_curve) {
      run_null_curve_calibration(units, settings, progress, executor, result);
      return result;
    }
    check_start_score(settings, result);
    run_fast_calibration(units, settings, progress, executor, result);
  } else {
    run_mean_stages(units, settings, progress, result);
    check_start_score(settings, result);
    run_calibration(units, settings, progress, result);
  }
  rank_fitted_units(result);
  return result;
}

}  // namespace discotune::cli
