// The C interface of libdiscotune_analysis.so (include/discotune/analysis.h): the arrays and
// options of the caller turned into the program's count matrix, design and request, the
// program's analysis run on them, and its result kept in the input's row order. Every failure,
// whether a Failure of the program's checks or an exception of the run, ends here as a status
// code and a message; nothing propagates into the host.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/progress.hpp"
#include "analysis/result_files.hpp"
#include "analysis/run.hpp"
#include "analysis/settings.hpp"
#include "discotune/analysis.h"
#include "export.hpp"
#include "io/count_matrix.hpp"
#include "io/delimited_text.hpp"
#include "io/design.hpp"
#include "io/design_formula.hpp"
#include "io/errors.hpp"
#include "report/html_report.hpp"

#ifndef DISCOTUNE_VERSION
#define DISCOTUNE_VERSION "unknown"
#endif

namespace cli = discotune::cli;
using cli::ExitStatus;
using cli::Failure;

// A column of the samples' data, copied: the terms a design may name.
struct SampleColumn {
  std::string name;
  std::vector<std::string> values;
};

struct dta_request {
  discotune::cli::Request request;
  const char* const* unit_ids = nullptr;
  const char* const* sample_names = nullptr;
  const char* group_labels[2] = {nullptr, nullptr};
  // "design" and "contrast", which the program reads beside the option table, as --design and
  // --contrast; with either, the samples' data choose the groups.
  discotune::cli::ModelRequest model;
  std::vector<SampleColumn> sample_data;
  bool modelled() const { return !model.formula.empty() || !model.contrast.empty(); }
};

struct dta_result {
  std::int64_t n_units = 0;
  std::int32_t n_samples = 0;
  std::array<std::vector<double>, 9> real;           // by dta_real_column
  std::array<std::vector<std::int32_t>, 3> integer;  // by dta_integer_column
  std::vector<std::int32_t> scale_factors;
  dta_summary summary{};
  std::array<std::string, 4> texts;  // by dta_text, but the report
  bool has_draws = false;
  std::vector<std::string> warnings;
  // The report is built from the texts when first asked for (most hosts never ask), once even
  // when several threads ask at once; empty when it could not be built.
  mutable std::once_flag report_once;
  mutable std::optional<std::string> report;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLn2 = 0.6931471805599453;  // the results table's log2 = ln / kLn2
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void usage(const std::string& message) { throw Failure(ExitStatus::usage, message); }

// A choice's name from its C code (DTA_DEFAULT leaves it unset): the codes count the option
// table's choices from 1.
std::optional<std::string> choice_name(const char* option, std::int32_t code) {
  const cli::OptionEntry& entry = cli::option(option);
  const auto last = static_cast<std::int32_t>(entry.choices.size());
  if (code < DTA_DEFAULT || code > last) {
    usage(std::string(option) + " is " + std::to_string(code) + "; it takes " +
          std::to_string(DTA_DEFAULT) + " .. " + std::to_string(last) +
          " (see discotune/analysis.h)");
  }
  if (code == DTA_DEFAULT) return std::nullopt;
  return std::string(entry.choices[static_cast<std::size_t>(code - 1)].name);
}

cli::Request request_of(const dta_options& o) {
  cli::Request r;
  if (o.engine < DTA_ENGINE_FAST || o.engine > DTA_ENGINE_EXACT) {
    usage("engine is " + std::to_string(o.engine) + "; it takes " +
          std::to_string(DTA_ENGINE_FAST) + " .. " + std::to_string(DTA_ENGINE_EXACT) +
          " (see discotune/analysis.h)");
  }
  r.engine =
      cli::engine_name(o.engine == DTA_ENGINE_EXACT ? cli::Engine::exact : cli::Engine::fast);
  r.dispersion = choice_name("dispersion", o.dispersion);
  r.calibration = choice_name("calibration", o.calibration);
  if (o.calibration_tables != 0) r.calibration_tables = o.calibration_tables;
  r.fdr = o.fdr;
  if (o.min_mean_count != -1.0) r.min_mean_count = o.min_mean_count;
  if (o.n_sim != 0) r.n_sim = o.n_sim;
  if (o.burnin != -1) r.burnin = o.burnin;
  r.keep = o.keep;
  if (o.calibration_burnin != -1) r.calibration_burnin = o.calibration_burnin;
  r.calibration_keep = o.calibration_keep;
  r.beta_shape = o.beta_shape;
  r.beta_scale = o.beta_scale;
  r.theta_shape = o.theta_shape;
  r.theta_scale = o.theta_scale;
  r.seed = o.seed;
  if (o.threads != 0) r.threads = o.threads;
  if (!std::isnan(o.start_score)) r.start_score = o.start_score;
  return r;
}

// The caller's names, or the 1-based positions.
std::vector<std::string> names_of(const char* const* given, std::size_t n, const char* what) {
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (given == nullptr) {
      names.push_back(std::to_string(i + 1));
    } else if (given[i] == nullptr) {
      usage(std::string(what) + "[" + std::to_string(i) + "] is NULL");
    } else {
      names.emplace_back(given[i]);
    }
  }
  return names;
}

void check_arguments(const std::int32_t* counts, std::int64_t n_units, std::int32_t n_samples,
                     const std::int32_t* group, const dta_request& request, dta_result** out) {
  if (counts == nullptr) usage("counts is NULL");
  if (request.modelled()) {
    if (group != nullptr) {
      usage(
          "group is given beside a design or a contrast, which choose the groups from the "
          "samples' data: pass NULL");
    }
    if (request.group_labels[0] != nullptr || request.group_labels[1] != nullptr) {
      usage(
          "group labels are given beside a design or a contrast, whose levels name the "
          "groups: pass NULL");
    }
  } else if (group == nullptr) {
    usage("group is NULL");
  }
  if (out == nullptr) usage("out is NULL");
  if (n_units < 1) usage("n_units is " + std::to_string(n_units) + "; at least 1 is needed");
  if (n_samples < 1) usage("n_samples is " + std::to_string(n_samples) + "; at least 1 is needed");
  // Every offset into the counts, in bytes too, must be a defined pointer difference.
  if (static_cast<std::uint64_t>(n_units) >
      static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) /
          sizeof(std::int32_t) / static_cast<std::uint64_t>(n_samples)) {
    usage("n_units x n_samples counts do not fit the address space");
  }
}

// The run's size, checked from the caller's arrays before anything of the table's size is copied
// or made: the units the run will fit, selected as it selects them, over the samples of groups 1
// and 2 (codes the design refuses later count in neither).
void check_size_first(const std::int32_t* counts, std::size_t n_units, const std::int32_t* group,
                      std::size_t n_samples, const cli::Settings& settings) {
  std::vector<std::size_t> columns;
  for (std::size_t c = 0; c < n_samples; ++c) {
    if (group[c] == 1 || group[c] == 2) columns.push_back(c);
  }
  if (columns.empty()) return;
  std::size_t fitted = 0;
  for (std::size_t j = 0; j < n_units; ++j) {
    std::int64_t total = 0;
    for (std::size_t c : columns) total += counts[c * n_units + j];
    if (cli::unit_status(total, columns.size(), settings.min_mean_count) ==
        cli::UnitStatus::fitted) {
      ++fitted;
    }
  }
  if (fitted > 0) cli::check_analysis_size(fitted, columns.size(), settings);
}

// The samples' data as a sample sheet named "sample_data", a row per sample in the counts' order
// with the caller's scale factors, if any, as its scale_factor column: the program's design is
// then made from it as from a sheet read from a file.
cli::SampleSheet sheet_of(const dta_request& request, const cli::CountMatrix& matrix,
                          const std::int32_t* scale_factors) {
  cli::SampleSheet sheet;
  sheet.path = "sample_data";
  sheet.has_scale_factors = scale_factors != nullptr;
  for (std::size_t c = 0; c < request.sample_data.size(); ++c) {
    const SampleColumn& column = request.sample_data[c];
    if (column.values.size() != matrix.samples.size()) {
      usage("sample data column " + cli::printable_value(column.name) + " has " +
            std::to_string(column.values.size()) + " values for " +
            std::to_string(matrix.samples.size()) + " samples");
    }
    sheet.other_columns.push_back(column.name);
    sheet.other_positions.push_back(static_cast<long>(c));
  }
  for (std::size_t s = 0; s < matrix.samples.size(); ++s) {
    cli::SampleSheetRow row{matrix.samples[s], "", std::nullopt, 0, "", {}};
    if (scale_factors != nullptr) row.scale_factor = scale_factors[s];
    for (const SampleColumn& column : request.sample_data) row.values.push_back(column.values[s]);
    sheet.rows.push_back(std::move(row));
  }
  return sheet;
}

// The design of a request with a design or a contrast, from the samples' data; given scale
// factors must be positive for the analysed samples, as without a design.
cli::Design modelled_design(const dta_request& request, const cli::CountMatrix& matrix,
                            const std::int32_t* scale_factors, const cli::Settings& settings,
                            std::vector<std::string>& warnings) {
  if (!request.model.formula.empty()) cli::check_design_settings(settings);
  if (scale_factors != nullptr && settings.normalisation.chosen) {
    usage(
        "--normalisation: the scale factors are given, so no method computes them: drop the "
        "one or the other");
  }
  cli::Design design = cli::design_from_model(matrix, sheet_of(request, matrix, scale_factors),
                                              request.model, settings.normalisation, warnings);
  if (scale_factors == nullptr) return design;
  design.scale_source = "given";
  for (std::size_t c : cli::analysed_columns(design)) {
    if (scale_factors[c] <= 0) {
      throw Failure(ExitStatus::bad_data,
                    "scale factors: sample " + cli::printable_value(matrix.samples[c]) + " has " +
                        std::to_string(scale_factors[c]) + "; a scale factor must be positive");
    }
  }
  return design;
}

// The columns in the input's row order, from the result's fitting and ranking order.
void fill_columns(const cli::AnalysisResult& r, dta_result& out) {
  const auto n_units = static_cast<std::size_t>(out.n_units);
  for (auto& column : out.real) column.assign(n_units, kNaN);
  for (auto& column : out.integer) column.assign(n_units, 0);
  for (std::size_t j : r.all_zero) out.integer[DTA_COLUMN_STATUS][j] = DTA_UNIT_ALL_ZERO;
  for (std::size_t j : r.low_count) out.integer[DTA_COLUMN_STATUS][j] = DTA_UNIT_LOW_COUNT;
  const std::size_t n = r.fitted.size();
  for (std::size_t rank = 0; rank < n; ++rank) {
    const auto i = static_cast<std::size_t>(r.rank_order[rank]);
    const std::size_t j = r.fitted[i];
    out.integer[DTA_COLUMN_RANK][j] = static_cast<std::int32_t>(rank + 1);
    out.integer[DTA_COLUMN_DECLARED][j] = rank < static_cast<std::size_t>(r.cut) ? 1 : 0;
    out.real[DTA_COLUMN_SCORE][j] = r.scores[i];
    out.real[DTA_COLUMN_RATE1][j] = r.rates[i];
    out.real[DTA_COLUMN_RATE2][j] = r.rates[n + i];
    out.real[DTA_COLUMN_LOG2_RATIO_MEAN][j] = r.log_ratio_mean[i] / kLn2;
    out.real[DTA_COLUMN_LOG2_RATIO_SD][j] = r.log_ratio_sd[i] / kLn2;
    if (!r.q_values.empty()) out.real[DTA_COLUMN_Q_VALUE][j] = r.q_values[i];
    out.real[DTA_COLUMN_POOLED_RATE][j] = r.pooled_rates[i];
    if (!r.unit_phi.empty()) out.real[DTA_COLUMN_UNIT_PHI][j] = r.unit_phi[i];
    if (!r.p_values.empty()) out.real[DTA_COLUMN_P_VALUE][j] = r.p_values[i];
  }
}

dta_summary summary_of(const cli::AnalysisResult& r, const cli::Settings& s,
                       const dta_result& out) {
  dta_summary m{};
  m.n_units = out.n_units;
  m.n_samples = out.n_samples;
  m.n_fitted = static_cast<std::int64_t>(r.fitted.size());
  m.n_all_zero = static_cast<std::int64_t>(r.all_zero.size());
  m.n_low_count = static_cast<std::int64_t>(r.low_count.size());
  m.cut = r.cut;
  m.estimate = r.fdp;
  m.level = r.raised_level;
  m.n_sim = r.n_sim;
  m.simulations = static_cast<std::int32_t>(r.evaluations.size());
  m.phi1 = r.phi[0];
  m.phi2 = r.phi[1];
  m.pooled_phi = r.pooled_phi;
  m.trend_alpha = r.trend ? r.trend->alpha : kNaN;
  m.trend_gamma = r.trend ? r.trend->gamma : kNaN;
  m.trend_tau = r.trend ? r.trend->tau : kNaN;
  m.engine = s.engine == cli::Engine::exact ? DTA_ENGINE_EXACT : DTA_ENGINE_FAST;
  m.dispersion = s.dispersion == discotune::engine::DispersionModel::per_unit
                     ? DTA_DISPERSION_PER_UNIT
                     : DTA_DISPERSION_COMMON;
  m.calibration = s.calibration == cli::CalibrationMethod::null_curve ? DTA_CALIBRATION_NULL_CURVE
                                                                      : DTA_CALIBRATION_SEARCH;
  m.burnin = s.chain.n_burnin;
  m.keep = s.chain.n_keep;
  m.calibration_burnin = s.calibration_chain.n_burnin;
  m.calibration_keep = s.calibration_chain.n_keep;
  m.threads = s.threads;
  m.n_warnings = static_cast<std::int32_t>(out.warnings.size());
  return m;
}

// The request of the first version's options struct, with its names.
dta_request request_of_options(const dta_options* given) {
  dta_options options;
  dta_options_default(&options);
  if (given != nullptr) options = *given;
  dta_request r;
  r.request = request_of(options);
  r.unit_ids = options.unit_ids;
  r.sample_names = options.sample_names;
  r.group_labels[0] = options.group_labels[0];
  r.group_labels[1] = options.group_labels[1];
  return r;
}

// Everything dta_run and dta_run_request do but the translation of failures.
dta_result* run(const std::int32_t* counts, std::int64_t n_units, std::int32_t n_samples,
                const std::int32_t* group, const std::int32_t* scale_factors,
                const dta_request& options, dta_result** out) {
  const auto start = Clock::now();
  check_arguments(counts, n_units, n_samples, group, options, out);
  const cli::Settings settings = cli::resolve(options.request);
  const std::string labels[2] = {
      options.group_labels[0] != nullptr ? options.group_labels[0] : "group1",
      options.group_labels[1] != nullptr ? options.group_labels[1] : "group2"};
  const auto n = static_cast<std::size_t>(n_units);
  const auto n_cols = static_cast<std::size_t>(n_samples);
  // Without the groups at hand, a design's run is sized by run_analysis, after the copy.
  if (!options.modelled()) check_size_first(counts, n, group, n_cols, settings);
  const cli::CountMatrix matrix =
      cli::count_matrix_from_columns("counts", names_of(options.unit_ids, n, "unit_ids"),
                                     names_of(options.sample_names, n_cols, "sample_names"),
                                     std::vector<std::int32_t>(counts, counts + n * n_cols));
  std::vector<std::string> design_warnings;
  const cli::Design design =
      options.modelled()
          ? modelled_design(options, matrix, scale_factors, settings, design_warnings)
          : cli::design_from_codes(matrix, std::span(group, n_cols),
                                   scale_factors != nullptr ? std::span(scale_factors, n_cols)
                                                            : std::span<const std::int32_t>(),
                                   labels, settings.normalisation);

  cli::SilentProgress progress;
  const cli::AnalysisResult r = cli::run_analysis(matrix, design, settings, progress);

  auto result = std::make_unique<dta_result>();
  result->n_units = n_units;
  result->n_samples = n_samples;
  fill_columns(r, *result);
  result->scale_factors.assign(n_cols, 0);
  std::size_t k = 0;
  for (const auto& columns : design.columns) {
    for (std::size_t c : columns) result->scale_factors[c] = design.scale_factors[k++];
  }
  // The design's warnings come first, as the program writes them.
  result->warnings = design_warnings;
  result->warnings.insert(result->warnings.end(), r.warnings.begin(), r.warnings.end());
  result->summary = summary_of(r, settings, *result);
  cli::RunDescription description;
  description.input_warnings = design_warnings;
  description.version = DISCOTUNE_VERSION;
  description.settings = settings;
  description.seconds_total = std::chrono::duration<double>(Clock::now() - start).count();
  result->texts[DTA_TEXT_RESULTS] = cli::results_table(matrix, design, r);
  result->texts[DTA_TEXT_SUMMARY] =
      cli::summary_text(cli::build_summary(matrix, design, r, description, {}));
  result->texts[DTA_TEXT_SCALE_FACTORS] = cli::scale_factor_table(matrix, design);
  if (settings.save_draws) {
    result->texts[DTA_TEXT_DRAWS] = cli::draws_table(matrix, r, settings);
    result->has_draws = true;
  }
  return result.release();
}

// `text` into the caller's buffer, cut to fit and always terminated.
void write_message(char* message, std::size_t size, const char* text) noexcept {
  if (message == nullptr || size == 0) return;
  const std::size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(message, text, length);
  message[length] = '\0';
}

// Runs `work`, translating what it throws into a status and the message, once for every entry
// point that returns a status.
template <class Work>
int status_of(char* message, std::size_t message_size, Work work) noexcept {
  try {
    work();
    write_message(message, message_size, "");
    return DTA_OK;
  } catch (const Failure& failure) {
    write_message(message, message_size, failure.what());
    return static_cast<int>(failure.status());
  } catch (const std::bad_alloc&) {
    write_message(message, message_size, "out of memory");
  } catch (const std::exception& e) {
    write_message(message, message_size, "internal error: ");
    if (message != nullptr && message_size > 0) {
      const std::size_t used = std::strlen(message);
      write_message(message + used, message_size - used, e.what());
    }
  } catch (...) {
    write_message(message, message_size, "internal error");
  }
  return DTA_INTERNAL;
}

}  // namespace

extern "C" {

DT_EXPORT void dta_options_default(dta_options* options) noexcept {
  if (options == nullptr) return;
  // The option table's defaults under the fast engine; what the engine works out, or what
  // differs between the engines, is left unset.
  const auto fast = [](const char* name) {
    return cli::default_value(cli::option(name), cli::Engine::fast);
  };
  const auto whole = [&fast](const char* name) { return static_cast<std::int32_t>(fast(name)); };
  dta_options o{};
  o.engine = DTA_ENGINE_FAST;
  o.dispersion = DTA_DEFAULT;
  o.calibration = DTA_DEFAULT;
  o.calibration_tables = 0;
  o.n_sim = 0;
  o.burnin = -1;
  o.calibration_burnin = -1;
  o.min_mean_count = -1.0;
  o.threads = 0;
  o.start_score = kNaN;
  try {
    o.fdr = fast("fdr");
    o.keep = whole("keep");
    o.calibration_keep = whole("calibration-keep");
    o.beta_shape = fast("beta-shape");
    o.beta_scale = fast("beta-scale");
    o.theta_shape = fast("theta-shape");
    o.theta_scale = fast("theta-scale");
    o.seed = static_cast<std::int64_t>(fast("seed"));
  } catch (...) {
    return;  // the table could not be made (out of memory): *options is left as it was
  }
  *options = o;
}

DT_EXPORT int dta_run(const int32_t* counts, int64_t n_units, int32_t n_samples,
                      const int32_t* group, const int32_t* scale_factors,
                      const dta_options* options, dta_result** out, char* message,
                      size_t message_size) noexcept {
  // The work runs inside status_of's try block, which catches everything it throws.
  // cppcheck-suppress throwInNoexceptFunction
  return status_of(message, message_size, [&] {
    const dta_request request = request_of_options(options);
    *out = run(counts, n_units, n_samples, group, scale_factors, request, out);
  });
}

DT_EXPORT dta_request* dta_request_new(void) noexcept {
  try {
    return new dta_request;
  } catch (...) {
    return nullptr;
  }
}

DT_EXPORT void dta_request_free(dta_request* request) noexcept { delete request; }

DT_EXPORT int dta_request_set(dta_request* request, const char* name, const char* value,
                              char* message, size_t message_size) noexcept {
  // The work runs inside status_of's try block, which catches everything it throws.
  // cppcheck-suppress throwInNoexceptFunction
  return status_of(message, message_size, [&] {
    if (request == nullptr) usage("request is NULL");
    if (name == nullptr) usage("name is NULL");
    if (value == nullptr) usage("the value of '" + cli::printable_text(name) + "' is NULL");
    const std::string option = name;
    if (option == "design") {
      cli::formula_terms(value);
      request->model.formula = value;
    } else if (option == "contrast") {
      request->model.contrast = cli::list_items({value}, "--contrast", "column or level");
    } else {
      cli::Request changed = request->request;
      cli::set_option_text(changed, name, value);
      request->request = std::move(changed);
    }
  });
}

DT_EXPORT int dta_request_set_sample_column(dta_request* request, const char* name,
                                            int32_t n_values, const char* const* values,
                                            char* message, size_t message_size) noexcept {
  // The work runs inside status_of's try block, which catches everything it throws.
  // cppcheck-suppress throwInNoexceptFunction
  return status_of(message, message_size, [&] {
    if (request == nullptr) usage("request is NULL");
    if (name == nullptr) usage("name is NULL");
    if (*name == '\0') usage("a sample data column's name is empty");
    const std::string printed = cli::printable_value(name);
    if (n_values < 0) usage("sample data column " + printed + ": n_values is negative");
    if (values == nullptr && n_values > 0) usage("sample data column " + printed + " is NULL");
    SampleColumn column{name, {}};
    column.values.reserve(static_cast<std::size_t>(n_values));
    for (std::int32_t s = 0; s < n_values; ++s) {
      if (values[s] == nullptr) {
        usage("sample data column " + printed + ": value " + std::to_string(s) + " is NULL");
      }
      column.values.emplace_back(values[s]);
    }
    auto& columns = request->sample_data;
    const auto same = std::find_if(columns.begin(), columns.end(),
                                   [&](const SampleColumn& c) { return c.name == column.name; });
    if (same != columns.end()) {
      *same = std::move(column);
    } else {
      columns.push_back(std::move(column));
    }
  });
}

DT_EXPORT int dta_request_set_names(dta_request* request, const char* const* unit_ids,
                                    const char* const* sample_names, const char* group1_label,
                                    const char* group2_label) noexcept {
  if (request == nullptr) return DTA_USAGE;
  request->unit_ids = unit_ids;
  request->sample_names = sample_names;
  request->group_labels[0] = group1_label;
  request->group_labels[1] = group2_label;
  return DTA_OK;
}

DT_EXPORT int dta_run_request(const int32_t* counts, int64_t n_units, int32_t n_samples,
                              const int32_t* group, const int32_t* scale_factors,
                              const dta_request* request, dta_result** out, char* message,
                              size_t message_size) noexcept {
  // The work runs inside status_of's try block, which catches everything it throws.
  // cppcheck-suppress throwInNoexceptFunction
  return status_of(message, message_size, [&] {
    const dta_request defaults;
    *out = run(counts, n_units, n_samples, group, scale_factors,
               request != nullptr ? *request : defaults, out);
  });
}

DT_EXPORT void dta_result_free(dta_result* result) noexcept { delete result; }

DT_EXPORT int dta_result_real_column(const dta_result* result, dta_real_column which,
                                     double* out) noexcept {
  const auto index = static_cast<std::size_t>(which);
  if (result == nullptr || out == nullptr || index >= result->real.size()) return DTA_USAGE;
  std::copy(result->real[index].begin(), result->real[index].end(), out);
  return DTA_OK;
}

DT_EXPORT int dta_result_integer_column(const dta_result* result, dta_integer_column which,
                                        int32_t* out) noexcept {
  const auto index = static_cast<std::size_t>(which);
  if (result == nullptr || out == nullptr || index >= result->integer.size()) return DTA_USAGE;
  std::copy(result->integer[index].begin(), result->integer[index].end(), out);
  return DTA_OK;
}

DT_EXPORT int dta_result_scale_factors(const dta_result* result, int32_t* out) noexcept {
  if (result == nullptr || out == nullptr) return DTA_USAGE;
  std::copy(result->scale_factors.begin(), result->scale_factors.end(), out);
  return DTA_OK;
}

DT_EXPORT int dta_result_summary(const dta_result* result, dta_summary* out) noexcept {
  if (result == nullptr || out == nullptr) return DTA_USAGE;
  *out = result->summary;
  return DTA_OK;
}

DT_EXPORT const char* dta_result_text(const dta_result* result, dta_text which) noexcept {
  if (result != nullptr && which == DTA_TEXT_REPORT) {
    std::call_once(result->report_once, [result]() noexcept {
      try {
        // The page `discotune report` builds from a run's files, from the same texts.
        cli::ReportSources sources;
        sources.summary_json = result->texts[DTA_TEXT_SUMMARY];
        sources.results_tsv = result->texts[DTA_TEXT_RESULTS];
        if (result->has_draws) sources.draws_tsv = result->texts[DTA_TEXT_DRAWS];
        result->report = cli::html_report(sources);
      } catch (...) {
        result->report.reset();  // out of memory: NULL, as documented
      }
    });
    return result->report ? result->report->c_str() : nullptr;
  }
  const auto index = static_cast<std::size_t>(which);
  if (result == nullptr || index >= result->texts.size()) return nullptr;
  if (which == DTA_TEXT_DRAWS && !result->has_draws) return nullptr;
  return result->texts[index].c_str();
}

DT_EXPORT const char* dta_result_warning(const dta_result* result, int32_t i) noexcept {
  if (result == nullptr || i < 0 || static_cast<std::size_t>(i) >= result->warnings.size()) {
    return nullptr;
  }
  return result->warnings[static_cast<std::size_t>(i)].c_str();
}

DT_EXPORT const char* dta_version(void) noexcept { return DISCOTUNE_VERSION; }

}  // extern "C"
