#include "analysis/result_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"
#include "io/outputs.hpp"

namespace discotune::cli {
namespace {

constexpr double kLn2 = 0.6931471805599453;

const char* phase_name(calibration::Phase phase) {
  return phase == calibration::Phase::coarse ? "coarse" : "fine";
}

// The null curve: its cut and estimate, the synthetic units behind it, the effect prior that drew
// their effects and the curve at the reported cuts.
nlohmann::json curve_json(const engine::NullCurve& curve, std::int32_t cut) {
  using nlohmann::json;
  json points = json::array();
  for (const engine::CurvePoint& p : curve.points) {
    points.push_back({{"cut", p.cut},
                      {"evidence", p.evidence},
                      {"null_reached", p.null_reached},
                      {"estimate", p.estimate},
                      {"bound", p.bound}});
  }
  return {{"method", "null-curve"},
          {"cut", cut},
          {"estimate", curve.estimate},
          {"null_units", curve.null_units},
          {"flagged_units", curve.flagged_units},
          {"effect_prior", {{"share", curve.prior.share}, {"sd_log2", curve.prior.sd / kLn2}}},
          {"curve", points}};
}

// A number, or null where it is not one (a diagnostic of draws without spread).
nlohmann::json number_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json units_json(const engine::UnitDiagnostics& d, const CountMatrix& matrix,
                          const AnalysisResult& result) {
  const double fitted = static_cast<double>(result.fitted.size());
  return {{"max_rhat", number_or_null(d.max_rhat)},
          {"units_above_rhat", d.units_above},
          {"share_above_rhat", d.units_above / fitted},
          {"min_bulk_ess", number_or_null(d.min_bulk_ess)},
          {"min_tail_ess", number_or_null(d.min_tail_ess)},
          {"not_computable", d.not_computable},
          {"worst_unit",
           d.worst_unit < 0
               ? nlohmann::json(nullptr)
               : nlohmann::json(
                     matrix.unit_ids[result.fitted[static_cast<std::size_t>(d.worst_unit)]])}};
}

nlohmann::json parameter_json(const engine::ParameterDiagnostics& p) {
  return {{"name", engine::parameter_name(p.parameter)},
          {"mean", number_or_null(p.mean)},
          {"sd", number_or_null(p.sd)},
          {"rhat", number_or_null(p.chains.rhat)},
          {"bulk_rhat", number_or_null(p.chains.bulk_rhat)},
          {"folded_rhat", number_or_null(p.chains.folded_rhat)},
          {"bulk_ess", number_or_null(p.chains.bulk_ess)},
          {"tail_ess", number_or_null(p.chains.tail_ess)}};
}

// Every parameter's traces, every kTraceStride-th sweep so that no chain has more than
// kTracePoints points.
constexpr std::size_t kTracePoints = 250;

nlohmann::json traces_json(const AnalysisResult& result) {
  using nlohmann::json;
  const std::size_t sweeps = result.traces.empty() ? 0 : result.traces[0][0].size();
  const std::size_t stride = std::max<std::size_t>(1, (sweeps + kTracePoints - 1) / kTracePoints);
  json at = json::array();
  for (std::size_t s = 0; s < sweeps; s += stride) at.push_back(s + 1);
  json parameters = json::object();
  for (std::size_t p = 0; p < result.traces.size(); ++p) {
    json chains = json::array();
    for (const std::vector<double>& trace : result.traces[p]) {
      json points = json::array();
      for (std::size_t s = 0; s < sweeps; s += stride) points.push_back(number_or_null(trace[s]));
      chains.push_back(std::move(points));
    }
    parameters[engine::parameter_name(result.parameters[p])] = std::move(chains);
  }
  return {{"sweeps", at}, {"parameters", parameters}};
}

// The fast engine's chains: their number and length, each parameter's diagnostics, the units'
// log ratios (and dispersions) summarised, the pooled chain's phi, and the traces.
nlohmann::json diagnostics_json(const CountMatrix& matrix, const AnalysisResult& result,
                                const Settings& s) {
  using nlohmann::json;
  json j = {{"chains", s.chains},
            {"draws_per_chain", s.chain.n_keep},
            {"burnin", s.chain.n_burnin},
            {"thresholds", {{"rhat", engine::kRhatThreshold}, {"ess", engine::kEssThreshold}}}};
  json parameters = json::array();
  json units = json::object();
  if (result.diagnostics) {
    for (const engine::ParameterDiagnostics& p : result.diagnostics->parameters) {
      parameters.push_back(parameter_json(p));
    }
    units["log2_ratio"] = units_json(result.diagnostics->log_ratio, matrix, result);
    if (result.diagnostics->log_phi) {
      units["log_phi"] = units_json(*result.diagnostics->log_phi, matrix, result);
    }
  }
  j["parameters"] = std::move(parameters);
  j["units"] = std::move(units);
  j["pooled"] =
      result.pooled_diagnostics ? parameter_json(*result.pooled_diagnostics) : json(nullptr);
  j["traces"] = traces_json(result);
  return j;
}

}  // namespace

// The columns of the libraries' results come first, as they always have; the mean normalised
// count and the status follow, written for every unit, fitted or not, and the unit's own
// dispersion (the per-unit model's; NA otherwise).
std::string results_table(const CountMatrix& matrix, const Design& design,
                          const AnalysisResult& result) {
  const std::size_t n = result.fitted.size();
  std::string out = "id\trank\tscore\t" + rate_column_name(design.group_labels[0]) + "\t" +
                    rate_column_name(design.group_labels[1]) +
                    "\tlog2_ratio_mean\tlog2_ratio_sd\tdeclared\tq_value\tmean_normalised_count"
                    "\tstatus\tunit_phi\n";
  const bool have_q = !result.q_values.empty();
  const auto tail = [&](std::size_t row) {
    return '\t' + format_double(result.mean_normalised_count[row]) + '\t' +
           unit_status_name(result.status[row]);
  };
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t i = static_cast<std::size_t>(result.rank_order[r]);
    out += tsv_field(matrix.unit_ids[result.fitted[i]]);
    out += '\t' + std::to_string(r + 1);
    out += '\t' + format_double(result.scores[i]);
    out += '\t' + format_double(result.rates[i]);
    out += '\t' + format_double(result.rates[n + i]);
    out += '\t' + format_double(result.log_ratio_mean[i] / kLn2);
    out += '\t' + format_double(result.log_ratio_sd[i] / kLn2);
    out += r < static_cast<std::size_t>(result.cut) ? "\tyes" : "\tno";
    out += '\t' + (have_q ? format_double(result.q_values[i]) : std::string("NA"));
    out += tail(result.fitted[i]);
    out += '\t' + (result.unit_phi.empty() ? std::string("NA") : format_double(result.unit_phi[i]));
    out += '\n';
  }
  for (std::size_t j : result.unfitted) {
    out += tsv_field(matrix.unit_ids[j]) + "\tNA\tNA\tNA\tNA\tNA\tNA\tno\tNA" + tail(j) + "\tNA\n";
  }
  return out;
}

std::string draws_table(const CountMatrix& matrix, const AnalysisResult& result,
                        const Settings& settings) {
  const std::size_t keep = static_cast<std::size_t>(settings.chain.n_keep);
  const std::size_t first = static_cast<std::size_t>(settings.chain.n_burnin);
  std::string out = "chain\tdraw";
  for (const engine::ChainParameter p : result.parameters) {
    out += std::string("\t") + engine::parameter_name(p);
  }
  const bool per_unit = !result.draw_log_phi.empty();
  const auto unit_columns = [&](const std::string& kind) {
    for (const std::size_t row : result.draw_rows) {
      out += '\t' + tsv_field(kind + "[" + matrix.unit_ids[row] + "]");
    }
  };
  unit_columns("log2_ratio");
  if (per_unit) unit_columns("phi");
  out += '\n';
  const std::size_t units = result.draw_rows.size();
  for (std::size_t c = 0; c < result.draw_log_ratios.size(); ++c) {
    for (std::size_t t = 0; t < keep; ++t) {
      out += std::to_string(c + 1) + '\t' + std::to_string(t + 1);
      for (const auto& traces : result.traces) out += '\t' + format_double(traces[c][first + t]);
      for (std::size_t k = 0; k < units; ++k) {
        out += '\t' + format_double(result.draw_log_ratios[c][k * keep + t] / kLn2);
      }
      for (std::size_t k = 0; per_unit && k < units; ++k) {
        out += '\t' + format_double(std::exp(result.draw_log_phi[c][k * keep + t]));
      }
      out += '\n';
    }
  }
  return out;
}

std::string scale_factor_table(const CountMatrix& matrix, const Design& design) {
  std::string out = "sample\tgroup\tscale_factor\tlibrary_size\tsource\n";
  std::size_t i = 0;
  for (int g = 0; g < 2; ++g) {
    for (std::size_t c : design.columns[g]) {
      out += tsv_field(matrix.samples[c]) + '\t' + tsv_field(design.group_labels[g]) + '\t' +
             std::to_string(design.scale_factors[i]) + '\t' +
             std::to_string(design.library_sizes[i]) + '\t' + design.scale_source + '\n';
      ++i;
    }
  }
  return out;
}

TruthTable read_truth(const std::string& path, const CountMatrix& matrix) {
  DelimitedReader in(path);
  const std::string& name = in.path();
  std::vector<std::string> fields = in.header();
  const std::size_t width = fields.size();
  long id_col = -1, changed_col = -1;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    if (fields[c] == "id") id_col = static_cast<long>(c);
    if (fields[c] == "changed") changed_col = static_cast<long>(c);
  }
  if (id_col < 0 || changed_col < 0) {
    throw Failure(ExitStatus::bad_data,
                  located(name, in.line(), 0, "the header must name 'id' and 'changed'"));
  }
  TruthTable truth;
  truth.path = path;
  std::unordered_map<std::string, long> lines;
  while (in.next(fields)) {
    require_width(in, fields.size(), width);
    const std::string& value = fields[changed_col];
    if (value != "yes" && value != "no") {
      throw Failure(ExitStatus::bad_data,
                    located(name, in.line(), changed_col + 1,
                            "'changed' must be yes or no, found " + printable_value(value)));
    }
    const auto [it, fresh] = lines.emplace(fields[id_col], in.line());
    if (!fresh) {
      throw Failure(ExitStatus::bad_data,
                    located(name, in.line(), id_col + 1,
                            "duplicate id " + printable_value(fields[id_col]) + " (first on line " +
                                std::to_string(it->second) + ")"));
    }
    truth.changed[fields[id_col]] = value == "yes";
  }
  for (const std::string& id : matrix.unit_ids) {
    if (truth.changed.count(id) == 0) {
      throw Failure(ExitStatus::bad_data,
                    located(name, 0, 0, "no row for unit " + printable_value(id)));
    }
  }
  return truth;
}

TruthComparison compare_with_truth(const TruthTable& truth, const CountMatrix& matrix,
                                   const AnalysisResult& result) {
  TruthComparison t;
  t.path = truth.path;
  for (const std::string& id : matrix.unit_ids) {
    if (truth.changed.at(id)) ++t.changed;
  }
  t.declared = static_cast<std::size_t>(result.cut);
  for (std::size_t r = 0; r < t.declared; ++r) {
    const std::size_t unit = result.fitted[static_cast<std::size_t>(result.rank_order[r])];
    if (!truth.changed.at(matrix.unit_ids[unit])) ++t.false_discoveries;
  }
  t.realised_fdp = t.declared == 0
                       ? 0.0
                       : static_cast<double>(t.false_discoveries) / static_cast<double>(t.declared);
  t.true_positive_rate = t.changed == 0 ? std::nan("")
                                        : static_cast<double>(t.declared - t.false_discoveries) /
                                              static_cast<double>(t.changed);
  return t;
}

std::string summary_json(const CountMatrix& matrix, const Design& design,
                         const AnalysisResult& result, const RunDescription& run,
                         const std::optional<TruthComparison>& truth) {
  using nlohmann::json;
  json samples[2];
  for (int g = 0; g < 2; ++g) {
    samples[g] = json::array();
    for (std::size_t c : design.columns[g]) samples[g].push_back(matrix.samples[c]);
  }
  json path = json::array();
  for (const calibration::Evaluation& e : result.evaluations) {
    path.push_back({{"phase", phase_name(e.phase)},
                    {"cut", e.cut},
                    {"true_positives", e.true_positives},
                    {"false_positives", e.false_positives},
                    {"estimate", e.estimate},
                    {"confirmations", e.confirmations}});
  }
  const Settings& s = run.settings;
  json j = {
      {"program", "discotune"},
      {"version", run.version},
      {"inputs",
       {{"counts", run.counts_path},
        {"format", matrix.format},
        {"samples", run.samples_path.empty() ? json(nullptr) : json(run.samples_path)},
        {"units_in_table", matrix.n_units()},
        {"summary_rows_set_aside", matrix.summary_rows},
        {"unused_samples", design.unused_samples}}},
      {"groups",
       {{"group1", {{"label", design.group_labels[0]}, {"samples", samples[0]}}},
        {"group2", {{"label", design.group_labels[1]}, {"samples", samples[1]}}},
        {"ratio", "group2 / group1"}}},
      {"scale_factors", {{"source", design.scale_source}, {"values", design.scale_factors}}},
      {"settings",
       {{"engine", engine_name(s.engine)},
        {"fdr", s.fdr},
        {"n_sim", result.n_sim},
        {"min_mean_count", s.min_mean_count},
        {"burnin", s.chain.n_burnin},
        {"keep", s.chain.n_keep},
        {"calibration_burnin", s.calibration_chain.n_burnin},
        {"calibration_keep", s.calibration_chain.n_keep},
        {"priors",
         {{"beta_shape", s.priors.beta_shape},
          {"beta_scale", s.priors.beta_scale},
          {"theta_shape", s.priors.theta_shape},
          {"theta_scale", s.priors.theta_scale}}},
        {"start_score", s.start_score ? json(*s.start_score) : json(nullptr)},
        {"threads", s.threads}}},
      // Each stage's seed under the name of the library that, so seeded, gives its numbers; the
      // fast engine keys every stream by the seed itself.
      {"seeds", !result.library_seeds ? json{{"seed", s.seed}}
                                      : json{{"seed", s.seed},
                                             {"gibbsone", result.library_seeds->two_group_means},
                                             {"gibbstwo", result.library_seeds->pooled_means},
                                             {"discotune", result.library_seeds->calibration}}},
      {"units",
       {{"fitted", result.fitted.size()},
        {"all_zero", result.all_zero.size()},
        {"low_count", result.low_count.size()},
        {"declared", result.cut}}},
      // phi is the gamma shape of a cell's mean, so a count is negative binomial with variance
      // mu + mu^2 / phi: 1 / phi is the negative binomial dispersion, given beside each phi.
      {"dispersion",
       {{"group1", result.phi[0]},
        {"group2", result.phi[1]},
        {"pooled", result.pooled_phi},
        {"nb_dispersion_group1", 1.0 / result.phi[0]},
        {"nb_dispersion_group2", 1.0 / result.phi[1]},
        {"nb_dispersion_pooled", 1.0 / result.pooled_phi}}},
      {"calibration",
       {{"cut", result.cut},
        {"fdr_level_raised", result.raised_level},
        {"last_estimate", result.fdp},
        {"last_block", result.block},
        {"simulations", result.evaluations.size()},
        {"path", path}}},
      {"timings_seconds",
       {{"reading", run.seconds_reading},
        {"two_group_means", result.seconds_two_group_means},
        {"pooled_means", result.seconds_pooled_means},
        {"calibration", result.seconds_calibration},
        {"total", run.seconds_total}}},
      {"outputs",
       {{"results", run.results_path},
        {"scale_factors", run.scale_factors_path},
        {"summary", run.summary_path}}},
  };
  if (!run.draws_path.empty()) j["outputs"]["draws"] = run.draws_path;
  if (!run.report_path.empty()) j["outputs"]["report"] = run.report_path;
  j["warnings"] = result.warnings;
  j["settings"]["calibration"] = calibration_method_name(s.calibration);
  if (result.curve) {
    j["settings"]["calibration_tables"] = s.calibration_tables;
    j["calibration"] = curve_json(*result.curve, result.cut);
  }
  // The fast engine's dispersion model (the exact engine has the common one only); under the
  // per-unit model the posterior means of its trend ln phi_j ~ N(alpha + gamma ln m_j, tau^2).
  if (s.engine == Engine::fast) {
    j["settings"]["dispersion"] = dispersion_model_name(s.dispersion);
    j["settings"]["chains"] = s.chains;
    j["diagnostics"] = diagnostics_json(matrix, result, s);
  }
  if (result.trend) {
    j["dispersion"]["trend"] = {
        {"alpha", result.trend->alpha}, {"gamma", result.trend->gamma}, {"tau", result.trend->tau}};
  }
  if (truth) {
    j["truth"] = {
        {"file", truth->path},
        {"changed", truth->changed},
        {"declared", truth->declared},
        {"false_discoveries", truth->false_discoveries},
        {"realised_fdp", truth->realised_fdp},
        {"true_positive_rate",
         std::isnan(truth->true_positive_rate) ? json(nullptr) : json(truth->true_positive_rate)}};
  }
  // Every name read from an input is checked to be UTF-8 when it is read; file names from the
  // command line need not be, and are written with U+FFFD for any byte that is not.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string short_summary(const Design& design, const AnalysisResult& result,
                          const RunDescription& run, const std::optional<TruthComparison>& truth) {
  char line[512];
  std::string out;
  std::snprintf(line, sizeof line,
                "units fitted:    %zu (listed, not fitted: %zu all-zero, %zu with a mean count "
                "below %g)\n",
                result.fitted.size(), result.all_zero.size(), result.low_count.size(),
                run.settings.min_mean_count);
  out += line;
  std::snprintf(line, sizeof line, "groups:          %s (%zu samples) vs %s (%zu samples)\n",
                printable_text(design.group_labels[0]).c_str(), design.columns[0].size(),
                printable_text(design.group_labels[1]).c_str(), design.columns[1].size());
  out += line;
  if (result.trend) {
    std::snprintf(line, sizeof line,
                  "dispersion phi:  per unit, %.3f at the mean log abundance, spread tau %.3f "
                  "(pooled %.3f)\n",
                  result.phi[0], result.trend->tau, result.pooled_phi);
  } else {
    std::snprintf(line, sizeof line, "dispersion phi:  %.3f, %.3f (pooled %.3f)\n", result.phi[0],
                  result.phi[1], result.pooled_phi);
  }
  out += line;
  if (result.trend) {
    std::snprintf(
        line, sizeof line,
        "NB dispersion:   1/phi, per unit, %.4g at the mean log abundance (pooled %.4g)\n",
        1.0 / result.phi[0], 1.0 / result.pooled_phi);
  } else {
    std::snprintf(line, sizeof line, "NB dispersion:   1/phi, %.4g, %.4g (pooled %.4g)\n",
                  1.0 / result.phi[0], 1.0 / result.phi[1], 1.0 / result.pooled_phi);
  }
  out += line;
  if (result.curve) {
    std::snprintf(line, sizeof line,
                  "declared:        %d units at FDR %.3g (estimated FDP %.4f, from %lld null "
                  "synthetic units)\n",
                  result.cut, run.settings.fdr, result.fdp,
                  static_cast<long long>(result.curve->null_units));
  } else {
    // The search accepts a cut whose estimate is at or below the level raised by 0.005.
    std::snprintf(line, sizeof line,
                  "declared:        %d units at FDR %.3g (searched at %.4g, the level raised by "
                  "%.3g as the calibration does; calibrated estimate %.4f, %zu simulations)\n",
                  result.cut, run.settings.fdr, result.raised_level,
                  result.raised_level - run.settings.fdr, result.fdp, result.evaluations.size());
  }
  out += line;
  if (truth) {
    char rate[32] = "NA";
    if (!std::isnan(truth->true_positive_rate)) {
      std::snprintf(rate, sizeof rate, "%.4f", truth->true_positive_rate);
    }
    std::snprintf(line, sizeof line,
                  "against truth:   realised FDP %.4f (%zu false of %zu declared), TPR %s "
                  "(%zu changed)\n",
                  truth->realised_fdp, truth->false_discoveries, truth->declared, rate,
                  truth->changed);
    out += line;
  }
  out += "results:         " + printable_text(run.results_path) + "\n";
  if (!run.draws_path.empty()) out += "draws:           " + printable_text(run.draws_path) + "\n";
  if (!run.report_path.empty()) out += "report:          " + printable_text(run.report_path) + "\n";
  std::snprintf(line, sizeof line, " (%.1f s in all)\n", run.seconds_total);
  out += "summary:         " + printable_text(run.summary_path) + line;
  return out;
}

}  // namespace discotune::cli
