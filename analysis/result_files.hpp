// The contents of the result files and the short summary printed at the end.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/run.hpp"
#include "analysis/summary.hpp"
#include "io/count_matrix.hpp"
#include "io/design.hpp"

namespace discotune::cli {

struct RunDescription {
  std::string counts_path;
  std::string samples_path;  // empty when the groups came from --group1/--group2
  std::string version;
  Settings settings;
  double seconds_reading = 0.0;
  double seconds_total = 0.0;
  std::string results_path, scale_factors_path, summary_path;
  std::string draws_path;                   // empty when the draws are not saved
  std::string report_path;                  // empty when no report is written
  std::vector<std::string> input_warnings;  // raised while the inputs were read
};

// How the declared units compare with a known truth (from `discotune simulate`).
struct TruthComparison {
  std::string path;
  std::size_t changed = 0;  // units the truth marks as changed
  std::size_t declared = 0;
  std::size_t false_discoveries = 0;
  double realised_fdp = 0.0;
  double true_positive_rate = 0.0;  // NaN when no unit changed: the rate is undefined
};

// The truth table (from `discotune simulate`): which units changed, by id. Every unit of the
// matrix must have a row.
struct TruthTable {
  std::string path;
  std::unordered_map<std::string, bool> changed;
};
TruthTable read_truth(const std::string& path, const CountMatrix& matrix);

TruthComparison compare_with_truth(const TruthTable& truth, const CountMatrix& matrix,
                                   const AnalysisResult& result);

std::string results_table(const CountMatrix& matrix, const Design& design,
                          const AnalysisResult& result);
std::string scale_factor_table(const CountMatrix& matrix, const Design& design);
// The fast engine's kept draws, one row per chain and kept sweep (chain and draw from 1): each
// parameter of the model, then the log2 ratio of every draw unit and, under the per-unit model,
// its phi_j.
std::string draws_table(const CountMatrix& matrix, const AnalysisResult& result,
                        const Settings& settings);
// The run's warnings: those of reading the inputs, then the analysis's.
std::vector<std::string> run_warnings(const AnalysisResult& result, const RunDescription& run);
// The run's summary (summary_text gives the file's text).
Summary build_summary(const CountMatrix& matrix, const Design& design, const AnalysisResult& result,
                      const RunDescription& run, const std::optional<TruthComparison>& truth);
// What standard output shows at the end: the genes read, filtered and tested, the groups, the
// dispersions, the number declared with its estimated FDP, the files, and the warnings, one a
// line under "warnings:" (no such line when there are none).
std::string short_summary(const CountMatrix& matrix, const Design& design,
                          const AnalysisResult& result, const RunDescription& run,
                          const std::optional<TruthComparison>& truth);

}  // namespace discotune::cli
