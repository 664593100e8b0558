// A run's summary as one typed value: what `analyze` writes to PREFIX.summary.json, what the
// report is built from (in process after a run, from the file for `discotune report`) and what
// the R and Python packages return beside the results. summary_to_json and summary_from_json are
// its one schema (docs/outputs.md describes it): writing a summary, reading it back and writing
// it again gives the same text.
//
// Numbers that may be missing or not finite (a diagnostic of draws without spread, a rate of no
// changed units) are NaN here and null in the file. Keys that only some runs have (the fast
// engine's settings and diagnostics, the null curve, the per-unit trend, the truth) are optional;
// a summary from an older run may lack others, which read as their empty value.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discotune::cli {

namespace summary {

struct Inputs {
  std::string counts;
  std::string format;
  std::optional<std::string> samples;  // null when the groups came from --group1/--group2
  std::int64_t units_in_table = 0;
  std::vector<std::string> summary_rows_set_aside;  // e.g. HTSeq-count's __no_feature
  std::vector<std::string> unused_samples;
  std::vector<std::string> count_files;  // the sheet's per-sample files, when it lists them
  std::int64_t counts_rounded = 0;       // counts that were not whole numbers, rounded
};

struct Group {
  std::string label;
  std::vector<std::string> samples;
};

struct Groups {
  Group group1, group2;
  std::string ratio;
  // A design's other levels, fitted with rates of their own (none for two groups, and then
  // not written).
  std::vector<Group> others;
};

// The two levels compared: every log2 ratio is numerator over denominator (group 2 over group 1).
struct Contrast {
  std::string column;  // the sample sheet's column ("group" without --design)
  std::string numerator, denominator;
};

struct ScaleFactors {
  std::string source;  // "sample sheet", "given" or "computed"
  std::string method;  // "median-ratio", "tmm", "library-size"; "none" for given ones
  std::vector<std::int64_t> values;
};

struct Priors {
  double beta_shape = 0.0, beta_scale = 0.0, theta_shape = 0.0, theta_scale = 0.0;
};

struct Settings {
  std::string engine;
  double fdr = 0.0;
  std::int64_t n_sim = 0;
  double min_mean_count = 0.0;
  std::int64_t burnin = 0, keep = 0, calibration_burnin = 0, calibration_keep = 0;
  Priors priors;
  std::optional<double> start_score;  // null unless given
  std::int64_t threads = 0;
  std::string calibration;
  std::optional<std::int64_t> calibration_tables;  // the null curve's
  std::optional<std::string> dispersion;           // the fast engine's
  std::optional<std::string> unit_sampler;         // the per-unit model's only
  std::optional<std::int64_t> chains;              // the fast engine's
};

// The seed, and under the exact engine each library stage's.
struct Seeds {
  std::int64_t seed = 0;
  std::optional<std::int64_t> gibbsone, gibbstwo, discotune;
};

struct Units {
  std::int64_t fitted = 0, all_zero = 0, low_count = 0, declared = 0;
};

struct Trend {
  double alpha = 0.0, gamma = 0.0, tau = 0.0;
};

struct Dispersion {
  double group1 = 0.0, group2 = 0.0, pooled = 0.0;
  double nb_dispersion_group1 = 0.0, nb_dispersion_group2 = 0.0, nb_dispersion_pooled = 0.0;
  std::optional<Trend> trend;  // the per-unit model's
};

// One evaluation of the search calibration.
struct SearchStep {
  std::string phase;  // "coarse" or "fine"
  std::int64_t cut = 0, true_positives = 0, false_positives = 0;
  double estimate = 0.0;
  std::int64_t confirmations = 0;
};

struct CurvePoint {
  std::int64_t cut = 0;
  double evidence = 0.0;
  std::int64_t null_reached = 0;
  double estimate = 0.0, bound = 0.0;
};

struct EffectPrior {
  double share = 0.0, sd_log2 = 0.0;
};

// The fitted upper tail of the null evidences.
struct NullTail {
  double threshold = 0.0;
  std::int64_t exceedances = 0;
  double shape = 0.0, scale = 0.0;
};

// The cut from each synthetic table's nulls alone: how far the Monte Carlo error moves it.
struct CutSpread {
  std::vector<std::int64_t> per_table;
  std::int64_t min = 0, max = 0;
  double sd = 0.0;
};

// The search's outcome and path, or the null curve's.
struct Calibration {
  std::int64_t cut = 0;
  // The search:
  std::optional<double> fdr_level_raised, last_estimate;
  std::optional<std::int64_t> last_block, simulations;
  std::optional<std::vector<SearchStep>> path;
  // The null curve:
  std::optional<std::string> method;  // "null-curve"
  std::optional<double> estimate;
  std::optional<std::int64_t> null_units, flagged_units;
  std::optional<EffectPrior> effect_prior;
  std::optional<NullTail> tail;  // absent where the tail probability is the empirical share
  std::optional<CutSpread> cut_spread;
  std::optional<std::vector<CurvePoint>> curve;
};

struct Timings {
  double reading = 0.0, two_group_means = 0.0, pooled_means = 0.0, calibration = 0.0, total = 0.0;
};

struct Outputs {
  std::string results, scale_factors, summary;
  std::optional<std::string> draws, report;
};

struct Parameter {
  std::string name;
  double mean = 0.0, sd = 0.0, rhat = 0.0, bulk_rhat = 0.0, folded_rhat = 0.0, bulk_ess = 0.0,
         tail_ess = 0.0;
};

// A per-unit quantity over the fitted units.
struct UnitQuantity {
  double max_rhat = 0.0;
  std::int64_t units_above_rhat = 0;
  double share_above_rhat = 0.0;
  double min_bulk_ess = 0.0, min_tail_ess = 0.0;
  std::int64_t not_computable = 0;
  std::optional<std::string> worst_unit;
};

struct Traces {
  std::vector<std::int64_t> sweeps;                                    // the sweeps shown, from 1
  std::map<std::string, std::vector<std::vector<double>>> parameters;  // by name, per chain
};

// The fast engine's chains.
struct Diagnostics {
  std::int64_t chains = 0, draws_per_chain = 0, burnin = 0;
  double rhat_threshold = 0.0, ess_threshold = 0.0;
  std::vector<Parameter> parameters;
  std::map<std::string, UnitQuantity> units;  // "log2_ratio", and "log_phi" (per-unit model)
  std::optional<Parameter> pooled;
  Traces traces;
  std::vector<std::string> warnings;  // older runs wrote some warnings here
};

struct Truth {
  std::string file;
  std::int64_t changed = 0, declared = 0, false_discoveries = 0;
  double realised_fdp = 0.0, true_positive_rate = 0.0;
};

}  // namespace summary

struct Summary {
  std::string program = "discotune";
  std::string version;
  summary::Inputs inputs;
  summary::Groups groups;
  std::optional<std::string> design;  // the --design formula; null without one
  summary::Contrast contrast;
  std::vector<std::string> nuisance_columns;  // the design's columns beside the condition
  summary::ScaleFactors scale_factors;
  summary::Settings settings;
  summary::Seeds seeds;
  summary::Units units;
  summary::Dispersion dispersion;
  summary::Calibration calibration;
  summary::Timings timings_seconds;
  summary::Outputs outputs;
  std::vector<std::string> warnings;
  std::optional<summary::Diagnostics> diagnostics;
  std::optional<summary::Truth> truth;
};

nlohmann::json summary_to_json(const Summary& summary);

// The summary of a JSON value; `file` names it in messages. A key of the wrong type is a
// bad-data Failure naming its dotted path; a missing key reads as its empty value.
Summary summary_from_json(const nlohmann::json& value, const std::string& file);

// The summary of a summary file's text: a bad-data Failure naming `file` when the text is not
// JSON, not an object, or holds a key of the wrong type.
Summary summary_from_text(std::string_view text, const std::string& file);

// The file's text: two-space indented JSON and a final newline; names that are not UTF-8 (file
// names from the command line) with U+FFFD for each byte that is not.
std::string summary_text(const Summary& summary);

// A run of several contrasts writes one summary file of them all, each a whole summary of one
// contrast as a run of one writes it, in the run's order:
//   {"program": ..., "version": ..., "contrasts": [summary, ...]}
std::string contrasts_summary_text(const std::vector<Summary>& summaries);

// The summaries of a summary file's text: the one of a run of one contrast, or those of a run of
// several, in order; failures as summary_from_text's.
std::vector<Summary> summaries_from_text(std::string_view text, const std::string& file);

}  // namespace discotune::cli
