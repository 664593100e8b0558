// The whole differential analysis of a count matrix: the two-group posterior means and scores,
// the pooled posterior means, then the calibration of the cut. Each stage draws from its own
// stream, as the three libraries loaded into one host would, each seeded with the seed derived
// for it; the numbers equal those of such a host calling gamcal1_, gamcal2_ and fdrcal_.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/options.hpp"
#include "analysis/progress.hpp"
#include "calibration/calibration.hpp"
#include "chains/chains.hpp"
#include "engine/mean_chains.hpp"
#include "engine/null_curve.hpp"
#include "io/count_matrix.hpp"
#include "io/design.hpp"

namespace discotune::cli {

// The seed of each stage; a host of the three libraries seeds libgibbsone, libgibbstwo and
// libdiscotune with them, in that order.
struct Seeds {
  std::int64_t base;
  std::int32_t two_group_means;
  std::int32_t pooled_means;
  std::int32_t calibration;
};

// Three distinct non-zero 32-bit seeds from one: base, base + 1 and base + 2, wrapped into
// 1 .. 2^31 - 1 (a seed of 0 would ask for the clock).
Seeds derive_seeds(std::int64_t base);

// What a run does, every choice made: resolve() (settings.hpp) fills every field from a request
// and the option table.
struct Settings {
  Engine engine = Engine::fast;
  engine::DispersionModel dispersion = engine::DispersionModel::per_unit;
  engine::UnitSampler unit_sampler = engine::UnitSampler::marginal;  // the per-unit model's
  CalibrationMethod calibration = CalibrationMethod::null_curve;
  // How the design's scale factors are computed where none are given; `chosen` when the request
  // names the method.
  NormalisationChoice normalisation{};
  std::int32_t calibration_tables = 0;  // the null curve's tables (the least, with more_tables)
  // Under the marginal sampler without --calibration-tables: more tables until enough nulls
  // reach the cut (engine/null_curve.hpp).
  bool more_tables = false;
  double fdr = 0.0;
  double min_mean_count = 0.0;  // units with a lower mean count per analysed sample are not fitted
  std::int32_t n_sim = 0;       // 0: as many as there are fitted units
  chains::Schedule chain{};
  chains::Schedule calibration_chain{};
  chains::Priors priors{};
  std::int64_t seed = 0;
  int threads = 1;  // exact: 2 or more runs the two mean stages at once; fast: its pool's size
  std::optional<double> start_score;
  // The fast engine: the two-group chains run at once (chain 1 from the data-driven starts, the
  // others dispersed around them), pooled for every posterior summary and diagnosed together.
  std::int32_t chains = 1;
  bool save_draws = false;              // the draws file is written (fast engine)
  std::vector<std::string> draw_units;  // ids of fitted units whose kept draws the result holds
};

// Why a unit is or is not fitted: its counts over the analysed samples are all zero, or their
// mean is below the minimum mean count, or neither (it is fitted).
enum class UnitStatus : std::uint8_t { fitted, all_zero, low_count };

// "fitted", "all_zero" or "low_count", as the results table writes it.
const char* unit_status_name(UnitStatus status);

// The status of a unit whose counts over `columns` analysed samples add up to `total`.
UnitStatus unit_status(std::int64_t total, std::size_t columns, double min_mean_count);

// Fails (exit status 65) when an analysis of `fitted` units over `columns` analysed samples with
// these settings needs more memory than the machine has or more work than a run may take (see
// analysis/resources.hpp); run_analysis checks it before its chains, a host that knows the
// numbers before it copies its table can check it before that.
void check_analysis_size(std::size_t fitted, std::size_t columns, const Settings& settings);

// Per matrix row, the mean over the analysed samples (group 1's, then group 2's) of the count
// normalised to a typical library: count x g / s, s the sample's scale factor and g the geometric
// mean of the analysed samples' scale factors. It does not depend on the scale factors' overall
// size, only on their ratios; for equal scale factors it is the plain mean count.
std::vector<double> mean_normalised_counts(const CountMatrix& matrix, const Design& design);

struct AnalysisResult {
  // The exact engine only: the seed of each library stage.
  std::optional<Seeds> library_seeds;
  std::vector<std::size_t> fitted;     // matrix rows of the fitted units, in fitting order
  std::vector<std::size_t> all_zero;   // matrix rows whose used counts are all zero
  std::vector<std::size_t> low_count;  // other rows below the minimum mean count
  std::vector<std::size_t> unfitted;   // both, in matrix order
  // Per matrix row, fitted or not: its status and its mean normalised count (as above).
  std::vector<UnitStatus> status;
  std::vector<double> mean_normalised_count;
  std::vector<std::string> warnings;
  // Per fitted unit, in fitting order:
  std::vector<double> rates;           // n_fitted x 2: group 1, then group 2
  std::vector<double> log_ratio_mean;  // natural log of rate 2 / rate 1
  std::vector<double> log_ratio_sd;
  std::vector<double> scores;
  std::vector<double> pooled_rates;
  // With a design (fast engine): each unit's nuisance coefficients and its rate where the groups
  // do not differ, which the calibration's null units copy (engine TwoGroupFit).
  std::vector<double> nuisance;
  std::vector<double> null_rates;
  double phi[2] = {0.0, 0.0};
  double pooled_phi = 0.0;
  // The per-unit dispersion model only: posterior means of each fitted unit's phi_j and of the
  // trend.
  std::vector<double> unit_phi;
  std::optional<engine::DispersionTrend> trend;
  std::vector<std::int32_t> rank_order;  // fitted index at each rank, as the calibration ranks
  // The null curve only: per fitted unit (fitting order) its evidence, q-value and tail
  // probability, and the curve.
  std::vector<double> evidence;
  std::vector<double> q_values;
  std::vector<double> p_values;
  std::optional<engine::NullCurve> curve;
  // Calibration:
  std::int32_t n_sim = 0;
  std::int32_t cut = 0;
  double fdp = 0.0;
  double raised_level = 0.0;
  std::int32_t block = 0;
  std::vector<calibration::Evaluation> evaluations;
  // The fast engine's chains: each parameter's traces (model_parameters order, per chain, every
  // sweep), their diagnostics and those of the pooled chain's phi, and the draw units' kept
  // draws (matrix rows of the units; per chain, unit-major).
  std::vector<engine::ChainParameter> parameters;
  std::vector<std::vector<std::vector<double>>> traces;
  std::optional<engine::TwoGroupDiagnostics> diagnostics;
  std::optional<engine::ParameterDiagnostics> pooled_diagnostics;
  std::vector<std::size_t> draw_rows;
  std::vector<std::vector<double>> draw_log_ratios;
  std::vector<std::vector<double>> draw_log_phi;
  double seconds_two_group_means = 0.0;
  double seconds_pooled_means = 0.0;
  double seconds_calibration = 0.0;
};

AnalysisResult run_analysis(const CountMatrix& matrix, const Design& design,
                            const Settings& settings, Progress& progress);

}  // namespace discotune::cli
