// The fast engine: the program's own chains on counter-based streams keyed by the run's seed,
// several two-group chains with their diagnostics, and the search or the null-curve
// calibration, all on one pool of threads whose size changes no number.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/convergence_rules.hpp"
#include "analysis/engines.hpp"
#include "engine/calibration.hpp"
#include "engine/chain_diagnostics.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"
#include "engine/null_curve.hpp"
#include "engine/synthetic_counts.hpp"
#include "io/errors.hpp"
#include "io/number_text.hpp"

namespace discotune::cli {
namespace {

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

// The chains' convergence, as warnings that say what to change: the parameters whose R-hat is
// above kRhatThreshold or whose bulk or tail ESS is below kEssThreshold, in one line; each
// per-unit quantity with more than convergence::kUnitsAboveRhat of its units above
// kRhatThreshold; or too few kept sweeps to tell (the rules are analysis/convergence_rules.hpp).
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
    const bool bad =
        convergence::rhat_too_high(p.chains.rhat, engine::kRhatThreshold) ||
        convergence::ess_too_low(p.chains.bulk_ess, p.chains.tail_ess, engine::kEssThreshold);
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
    const auto fitted = static_cast<std::int64_t>(result.fitted.size());
    if (!convergence::units_disagree(static_cast<std::int64_t>(d.units_above), fitted)) return;
    const double share = static_cast<double>(d.units_above) / static_cast<double>(fitted);
    result.warnings.push_back("the chains disagree on the " + std::string(what) + " of " +
                              format_rounded(100.0 * share, 3) + " % of the units (R-hat above " +
                              format_double(engine::kRhatThreshold) + ", up to " +
                              format_rounded(d.max_rhat, 4) + "; smallest bulk ESS " +
                              format_rounded(d.min_bulk_ess, 3) + "); " + what_to_do);
  };
  units("log2 ratios", result.diagnostics->log_ratio);
  if (result.diagnostics->log_phi) units("dispersions", *result.diagnostics->log_phi);
}

// The design's nuisance rows, which the marginal sampler reads.
engine::UnitDesign unit_design(const PackedUnits& units) {
  engine::UnitDesign design;
  design.terms = units.nuisance_terms;
  design.z = units.nuisance;
  design.others = units.others;
  return design;
}

// Both mean stages on the engine, at once: each splits its sweeps into the pool's pieces, so the
// numbers do not depend on the thread count.
void run_fast_mean_stages(const PackedUnits& units, const Settings& settings, Progress& progress,
                          engine::Executor& executor, AnalysisResult& result) {
  const chains::CountTable table = units.table();
  // One stage's progress at a time: the pooled chain runs beside the two-group chains and ends
  // first, so only theirs is told ("means"), then the diagnostics, then the calibration.
  progress.stage_started("means");
  const StageReporter two_group_report{progress, "means", "sweep"};
  const StageReporter diagnostics_report{progress, "per-unit diagnostics", "unit"};
  const chains::SweepProgress two_group_progress(two_group_report);
  const chains::SweepProgress diagnostics_progress(diagnostics_report);
  engine::TwoGroupFit two_group;
  engine::PooledFit pooled;
  engine::TwoGroupOptions options(settings.dispersion);
  options.unit_sampler = settings.unit_sampler;
  options.chains = settings.chains;
  options.diagnose = true;
  options.draw_units = draw_units(result);
  options.diagnostics_progress = &diagnostics_progress;
  options.design = unit_design(units);
  executor.for_each(2, [&](std::size_t stage) {
    const auto start = Clock::now();
    if (stage == 0) {
      two_group = engine::fit_two_group(table, settings.priors, settings.chain,
                                        stage_key(settings, engine::Stage::two_group_means),
                                        executor, options, &two_group_progress);
      result.seconds_two_group_means = seconds_since(start);
    } else {
      pooled = engine::fit_pooled(table, settings.priors, settings.chain,
                                  stage_key(settings, engine::Stage::pooled_means), executor);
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
  result.nuisance = std::move(two_group.nuisance);
  result.null_rates = std::move(two_group.null_rates);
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

// Evaluations run at once. Each scoring chain already spreads its blocks over the threads, so
// running evaluations ahead only pays where a chain leaves threads idle between its sweeps'
// parallel passes: from 8 threads on (measured in docs/benchmarks.md).
std::size_t calibration_concurrency(int threads) { return threads >= 8 ? 2 : 1; }

// The fast engine's calibration: the same search on synthetic tables from the engine's streams,
// each scored by the engine's chain on a workspace of its slot; evaluations the search will use
// in order run ahead at once, with the numbers of running them one by one.
CalibrationOutcome run_fast_calibration(const PackedUnits& units, const Settings& settings,
                                        Progress& progress, engine::Executor& executor,
                                        AnalysisResult& result) {
  const auto start = Clock::now();
  progress.stage_started("calibration");
  result.n_sim = settings.n_sim > 0 ? settings.n_sim : units.n_units;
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
                                  "cut " + std::to_string(p.cut) + " (estimated FDP " +
                                      std::to_string(p.estimate).substr(0, 6) + "), simulation");
  };
  const calibration::Observer observer(observe);
  const engine::CalibrationProgressFn progress_fn(report);
  const calibration::Calibrated c =
      engine::calibrate(data, settings.fdr, 0, search, score, executor, &observer, &progress_fn);
  if (c.fault != Fault::none) {
    throw Failure(ExitStatus::bad_data,
                  "the calibration cannot simulate data like these: the fitted rates or "
                  "dispersions are not finite and positive (see --beta-shape, --theta-shape)");
  }
  result.seconds_calibration = seconds_since(start);
  return {c.state.cut, c.state.fdp, c.state.fdr_level, c.state.block};
}

// The fast engine's null-curve calibration: synthetic tables copying the fitted units, with the
// fitted dispersions (per unit around the trend, or per group) and shrunken effects, each scored by
// the engine's chain under the data's dispersion model; the cut, the q-values and the ranking by
// evidence come from the estimated curve.
CalibrationOutcome run_null_curve_calibration(const PackedUnits& units, const Settings& settings,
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

  const bool design = units.nuisance_terms > 0;
  engine::NullCurveData data{units.table(),
                             design ? result.null_rates.data() : result.pooled_rates.data(),
                             result.log_ratio_mean.data(),
                             result.log_ratio_sd.data(),
                             settings.dispersion,
                             {result.phi[0], result.phi[1]},
                             result.trend.value_or(engine::DispersionTrend{}),
                             settings.priors,
                             settings.calibration_chain,
                             settings.unit_sampler,
                             unit_design(units),
                             design ? result.nuisance.data() : nullptr};
  engine::NullCurveSettings curve_settings;
  curve_settings.seed = static_cast<std::uint64_t>(settings.seed);
  curve_settings.n_sim = result.n_sim;
  curve_settings.tables = settings.calibration_tables;
  if (settings.more_tables) {
    curve_settings.nulls_at_cut = engine::kMarginalNullsAtCut;
    curve_settings.max_tables = engine::marginal_max_tables(result.n_sim);
  }
  curve_settings.level = settings.fdr;
  const auto report = [&](std::int32_t done, std::int32_t total) {
    progress.update("calibration", done, total, "synthetic table");
  };
  const engine::NullCurveProgress progress_fn(report);
  engine::NullCurve curve =
      engine::calibrate_by_null_curve(data, curve_settings, result.evidence.data(),
                                      result.rank_order.data(), executor, &progress_fn);
  result.q_values.assign(n, 1.0);
  result.p_values.assign(n, 1.0);
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::size_t>(result.rank_order[k]);
    result.q_values[i] = curve.q[k];
    result.p_values[i] = curve.p[k];
  }
  CalibrationOutcome outcome;
  outcome.cut = curve.cut;
  outcome.fdp = curve.estimate;
  outcome.raised_level = settings.fdr;
  result.curve = std::move(curve);
  result.seconds_calibration = seconds_since(start);
  return outcome;
}

class FastEngine final : public AnalysisEngine {
 public:
  FastEngine(const Settings& settings, Progress& progress)
      : settings_(settings), progress_(progress), executor_(settings.threads) {}

  void fit_means(const PackedUnits& units, AnalysisResult& result) override {
    run_fast_mean_stages(units, settings_, progress_, executor_, result);
  }

  CalibrationOutcome calibrate(const PackedUnits& units, AnalysisResult& result) override {
    if (settings_.calibration == CalibrationMethod::null_curve) {
      return run_null_curve_calibration(units, settings_, progress_, executor_, result);
    }
    check_start_score(settings_, result);
    const CalibrationOutcome outcome =
        run_fast_calibration(units, settings_, progress_, executor_, result);
    rank_fitted_units(result);
    return outcome;
  }

  std::size_t scorers() const override {
    return settings_.calibration == CalibrationMethod::search
               ? calibration_concurrency(settings_.threads)
               : 1;
  }

 private:
  const Settings& settings_;
  Progress& progress_;
  engine::Executor executor_;
};

}  // namespace

std::unique_ptr<AnalysisEngine> make_fast_engine(const Settings& settings, Progress& progress) {
  return std::make_unique<FastEngine>(settings, progress);
}

}  // namespace discotune::cli
