// The analysis in four jobs composed by run_analysis: the selection of the units to fit, their
// packing into the samplers' layout, then the engine's mean stages and its calibration of the
// cut (exact_engine.cpp, fast_engine.cpp). The pieces both engines' search calibrations share
// are here too.
#include "analysis/run.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "analysis/engines.hpp"
#include "analysis/resources.hpp"
#include "calibration/ranking.hpp"
#include "calibration/search.hpp"
#include "io/delimited_text.hpp"
#include "io/errors.hpp"
#include "io/number_text.hpp"

namespace discotune::cli {
namespace {

constexpr std::int64_t kSeedRange = 2147483647;  // seeds 1 .. 2^31 - 1

// The libraries count and index units with 32-bit signed integers.
constexpr std::size_t kMaxLibraryUnits = std::numeric_limits<std::int32_t>::max();

// --- the units fitted ----------------------------------------------------------------------

// Sorts the matrix rows into the units fitted, those with a mean count per analysed sample of
// at least the minimum, and the units set aside: all-zero units (never fitted) and the other
// low-count units. Fails when no unit is fitted.
void select_units(const CountMatrix& matrix, const std::vector<std::size_t>& columns,
                  double min_mean_count, AnalysisResult& result) {
  result.status.assign(matrix.n_units(), UnitStatus::fitted);
  for (std::size_t j = 0; j < matrix.n_units(); ++j) {
    std::int64_t total = 0;
    for (std::size_t c : columns) total += matrix.at(j, c);
    const UnitStatus status = unit_status(total, columns.size(), min_mean_count);
    result.status[j] = status;
    if (status == UnitStatus::fitted) {
      result.fitted.push_back(j);
    } else {
      (status == UnitStatus::all_zero ? result.all_zero : result.low_count).push_back(j);
      result.unfitted.push_back(j);
    }
  }
  if (result.fitted.empty()) {
    throw Failure(ExitStatus::bad_data,
                  printable_text(matrix.path) + ": no unit reaches a mean count of " +
                      format_double(min_mean_count) +
                      " per analysed sample; nothing to fit (see --min-mean-count)");
  }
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

// --- the samplers' layout ------------------------------------------------------------------

// Fails when there are more fitted units than the libraries can index.
PackedUnits pack_fitted_units(const CountMatrix& matrix, const Design& design,
                              const std::vector<std::size_t>& columns,
                              const std::vector<std::size_t>& fitted) {
  const std::size_t n = fitted.size();
  if (n > kMaxLibraryUnits) {
    throw Failure(ExitStatus::bad_data,
                  printable_text(matrix.path) + ": more units than 32 bits can count");
  }
  PackedUnits units{
      static_cast<std::int32_t>(n),
      static_cast<std::int32_t>(columns.size()),
      // The other levels' samples share group 2's block; their indicator
      // columns give them their own rates.
      {static_cast<std::int32_t>(design.columns[0].size()),
       static_cast<std::int32_t>(design.columns[1].size() + design.other_columns.size())},
      std::vector<std::int32_t>(n * columns.size()),
      design.scale_factors.data(),
      static_cast<std::int32_t>(design.nuisance_names.size()),
      design.nuisance.empty() ? nullptr : design.nuisance.data(),
      static_cast<std::int32_t>(design.other_columns.size())};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t i = 0; i < n; ++i) units.counts[c * n + i] = matrix.at(fitted[i], columns[c]);
  }
  return units;
}

std::unique_ptr<AnalysisEngine> make_engine(const Settings& settings, Progress& progress) {
  return settings.engine == Engine::fast ? make_fast_engine(settings, progress)
                                         : make_exact_engine(settings, progress);
}

void check_size(std::size_t fitted, std::size_t columns, const Settings& settings,
                const AnalysisEngine& engine) {
  check_run_size(analysis_size(fitted, columns, settings, engine.scorers()), settings.threads,
                 "the analysis", "--n-sim, --keep, --calibration-keep or --calibration-tables",
                 "--burnin, --keep, --calibration-burnin, --calibration-keep, --n-sim or "
                 "--calibration-tables");
}

// --- the calibration -----------------------------------------------------------------------

// --- the calibrations' shared pieces -------------------------------------------------------

}  // namespace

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

calibration::CalibrationData calibration_data(const PackedUnits& units, const Settings& settings,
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

// The fitted units in the calibration's ranking of their scores; the first `cut` ranks are the
// units declared different.
void rank_fitted_units(AnalysisResult& result) {
  const std::size_t n = result.fitted.size();
  std::vector<double> ranked(n);
  result.rank_order.assign(n, 0);
  calibration::exchange_rank(result.scores.data(), static_cast<std::int32_t>(n), ranked.data(),
                             result.rank_order.data());
}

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

UnitStatus unit_status(std::int64_t total, std::size_t columns, double min_mean_count) {
  if (total == 0) return UnitStatus::all_zero;
  const double mean = static_cast<double>(total) / static_cast<double>(columns);
  return mean < min_mean_count ? UnitStatus::low_count : UnitStatus::fitted;
}

void check_analysis_size(std::size_t fitted, std::size_t columns, const Settings& settings) {
  SilentProgress progress;
  check_size(fitted, columns, settings, *make_engine(settings, progress));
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

namespace {

// The group parameters of the chains, each beside its other group's.
bool group_pair(engine::ChainParameter p, engine::ChainParameter& other) {
  using engine::ChainParameter;
  switch (p) {
    case ChainParameter::phi_group1:
      other = ChainParameter::phi_group2;
      return true;
    case ChainParameter::phi_group2:
      other = ChainParameter::phi_group1;
      return true;
    case ChainParameter::beta_group1:
      other = ChainParameter::beta_group2;
      return true;
    case ChainParameter::beta_group2:
      other = ChainParameter::beta_group1;
      return true;
    default:
      return false;
  }
}

// The index of parameter `p` among `parameters`, or their count when it is not there.
std::size_t index_of(const std::vector<engine::ChainParameter>& parameters,
                     engine::ChainParameter p) {
  return static_cast<std::size_t>(std::find(parameters.begin(), parameters.end(), p) -
                                  parameters.begin());
}

// Each group parameter's traces exchanged with its other group's.
void swap_group_traces(AnalysisResult& r) {
  for (std::size_t i = 0; i < r.parameters.size(); ++i) {
    engine::ChainParameter other{};
    if (!group_pair(r.parameters[i], other) || other < r.parameters[i]) continue;
    const std::size_t j = index_of(r.parameters, other);
    if (i < r.traces.size() && j < r.traces.size()) std::swap(r.traces[i], r.traces[j]);
  }
}

// Each group parameter's diagnostics exchanged with its other group's, the names kept in place.
void swap_group_diagnostics(std::vector<engine::ParameterDiagnostics>& d) {
  for (std::size_t i = 0; i < d.size(); ++i) {
    engine::ChainParameter other{};
    if (!group_pair(d[i].parameter, other) || other < d[i].parameter) continue;
    for (std::size_t j = 0; j < d.size(); ++j) {
      if (d[j].parameter != other) continue;
      std::swap(d[i], d[j]);
      std::swap(d[i].parameter, d[j].parameter);
    }
  }
}

// The result of a fit with its groups the other way round, turned round: the groups' rates,
// dispersions and parameters exchanged, the log ratios and their draws negated. The rest (the
// sds, scores, evidence, q-values, tail probabilities, the cut, the per-unit dispersions and
// the pooled chain) does not depend on which group is first.
void turn_groups_round(AnalysisResult& r) {
  const std::size_t n = r.log_ratio_mean.size();
  if (r.rates.size() == 2 * n) {
    std::rotate(r.rates.begin(), r.rates.begin() + static_cast<std::ptrdiff_t>(n), r.rates.end());
  }
  for (double& d : r.log_ratio_mean) d = -d;
  for (std::vector<double>& chain : r.draw_log_ratios) {
    for (double& d : chain) d = -d;
  }
  std::swap(r.phi[0], r.phi[1]);
  swap_group_traces(r);
  if (r.diagnostics) swap_group_diagnostics(r.diagnostics->parameters);
}

AnalysisResult run_in_order(const CountMatrix& matrix, const Design& design,
                            const Settings& settings, Progress& progress) {
  AnalysisResult result;
  const std::vector<std::size_t> columns = analysed_columns(design);
  select_units(matrix, columns, settings.min_mean_count, result);
  select_draw_units(matrix, settings, result);
  result.mean_normalised_count = mean_normalised_counts(matrix, design);
  const std::unique_ptr<AnalysisEngine> engine = make_engine(settings, progress);
  check_size(result.fitted.size(), columns.size(), settings, *engine);
  const PackedUnits units = pack_fitted_units(matrix, design, columns, result.fitted);
  engine->fit_means(units, result);
  const CalibrationOutcome outcome = engine->calibrate(units, result);
  result.cut = outcome.cut;
  result.fdp = outcome.fdp;
  result.raised_level = outcome.raised_level;
  result.block = outcome.block;
  return result;
}

}  // namespace

AnalysisResult run_analysis(const CountMatrix& matrix, const Design& design,
                            const Settings& settings, Progress& progress) {
  if (!design.reversed || settings.engine != Engine::fast) {
    return run_in_order(matrix, design, settings, progress);
  }
  AnalysisResult result = run_in_order(matrix, with_groups_swapped(design), settings, progress);
  turn_groups_round(result);
  return result;
}

}  // namespace discotune::cli
