/*
 * Turns a finished analysis into the text and structures a run hands out: the tab-separated
 * tables, the structured summary, the short closing text, and the comparison with a known truth.
 * Data flows one way, from the matrix, design and AnalysisResult into strings or summary structs;
 * reading the truth table is the one step that takes in a file. Two index spaces run through the
 * code: fitted units are numbered from 0 in the engine's arrays, and result.fitted maps such a
 * number to its matrix row, while rank_order maps a rank to a fitted number. Log ratios arrive as
 * natural logs and leave as log2. read_truth must succeed before compare_with_truth, whose lookups
 * rely on its check that every unit has a row.
 */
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

// ln 2, the divisor that takes a natural-log ratio or its sd to log2: a ratio of 4 arrives as ln 4
// = 1.3863 and leaves as 1.3863 / 0.6931 = 2.
constexpr double kLn2 = 0.6931471805599453;

// Any phase other than coarse is reported as "fine", so a further phase would need a case of its
// own here.
const char* phase_name(calibration::Phase phase) {
  return phase == calibration::Phase::coarse ? "coarse" : "fine";
}

// The fast engine's chains: each parameter's diagnostics, the units' log ratios (and
// dispersions) summarised, the pooled chain's phi, and the traces.
summary::Parameter parameter_summary(const engine::ParameterDiagnostics& p) {
  // Filled by position, so the order here must follow the member order of summary::Parameter; most
  // of these are plain numbers, and a swapped pair would still compile.
  return {engine::parameter_name(p.parameter),
          p.mean,
          p.sd,
          p.chains.rhat,
          p.chains.bulk_rhat,
          p.chains.folded_rhat,
          p.chains.bulk_ess,
          p.chains.tail_ess};
}

summary::UnitQuantity unit_summary(const engine::UnitDiagnostics& d, const CountMatrix& matrix,
                                   const AnalysisResult& result) {
  // Taken as a double so that the share of units above the threshold is not an integer division: 3
  // units of 200 give 0.015, not 0. The divisor is not zero after run_analysis, since select_units
  // fails when nothing is fitted.
  const double fitted = static_cast<double>(result.fitted.size());
  summary::UnitQuantity u{d.max_rhat,     d.units_above,  d.units_above / fitted,
                          d.min_bulk_ess, d.min_tail_ess, d.not_computable,
                          std::nullopt};
  // worst_unit counts among the fitted units, so it goes through result.fitted to reach the matrix
  // row that holds the id. A negative value means there is no worst unit, and the id then stays
  // empty.
  if (d.worst_unit >= 0) {
    u.worst_unit = matrix.unit_ids[result.fitted[static_cast<std::size_t>(d.worst_unit)]];
  }
  return u;
}

// Every parameter's traces, every kTraceStride-th sweep so that no chain has more than
// kTracePoints points.
constexpr std::size_t kTracePoints = 250;

// Thins by position with one stride for all parameters and chains, so point k of every trace
// belongs to sweeps[k]. This needs every trace to be at least as long as the first one, whose
// length sets the loop bounds.
summary::Traces traces_summary(const AnalysisResult& result) {
  summary::Traces t;
  const std::size_t sweeps = result.traces.empty() ? 0 : result.traces[0][0].size();
  // The division rounds up, which keeps the number of points within the limit: 1000 sweeps give
  // 1249 / 250 = 4 and 250 points, while 1001 give 1250 / 250 = 5 and 201 points. Rounding down
  // would give a stride of 4 for 1001 sweeps and one point too many.
  const std::size_t stride = std::max<std::size_t>(1, (sweeps + kTracePoints - 1) / kTracePoints);
  for (std::size_t s = 0; s < sweeps; s += stride) {
    // Sweeps are numbered from 1 and include the burn-in, because the traces hold it too:
    // draws_table has to skip n_burnin entries to reach the first kept one.
    t.sweeps.push_back(static_cast<std::int64_t>(s + 1));
  }
  for (std::size_t p = 0; p < result.traces.size(); ++p) {
    std::vector<std::vector<double>>& chains =
        t.parameters[engine::parameter_name(result.parameters[p])];
    for (const std::vector<double>& trace : result.traces[p]) {
      std::vector<double>& points = chains.emplace_back();
      for (std::size_t s = 0; s < sweeps; s += stride) points.push_back(trace[s]);
    }
  }
  return t;
}

// Stores the thresholds beside the figures so that a reader of the summary can judge them without
// knowing the engine's constants. Parameters, units and the pooled chain are filled in when the
// result has their diagnostics; the chain settings and the traces are written either way.
summary::Diagnostics diagnostics_summary(const CountMatrix& matrix, const AnalysisResult& result,
                                         const Settings& s) {
  summary::Diagnostics d;
  d.chains = s.chains;
  d.draws_per_chain = s.chain.n_keep;
  d.burnin = s.chain.n_burnin;
  d.rhat_threshold = engine::kRhatThreshold;
  d.ess_threshold = engine::kEssThreshold;
  if (result.diagnostics) {
    for (const engine::ParameterDiagnostics& p : result.diagnostics->parameters) {
      d.parameters.push_back(parameter_summary(p));
    }
    d.units["log2_ratio"] = unit_summary(result.diagnostics->log_ratio, matrix, result);
    // ln phi has unit diagnostics of its own when the engine supplies them; otherwise the key is
    // left out of the map rather than written with empty figures.
    if (result.diagnostics->log_phi) {
      d.units["log_phi"] = unit_summary(*result.diagnostics->log_phi, matrix, result);
    }
  }
  if (result.pooled_diagnostics) d.pooled = parameter_summary(*result.pooled_diagnostics);
  d.traces = traces_summary(result);
  return d;
}

// The per-table cuts, their range and their sd (0 for one table).
summary::CutSpread cut_spread(const std::vector<std::int32_t>& cuts) {
  summary::CutSpread s;
  // min_element and max_element return the end iterator for an empty range, which must not be
  // dereferenced, so no cuts means the default spread.
  if (cuts.empty()) return s;
  s.per_table.assign(cuts.begin(), cuts.end());
  s.min = *std::min_element(cuts.begin(), cuts.end());
  s.max = *std::max_element(cuts.begin(), cuts.end());
  const double count = static_cast<double>(cuts.size());
  double mean = 0.0;
  // Each cut is divided by a double before it is added, so there is neither integer division nor a
  // 32-bit sum that could overflow.
  for (const std::int32_t c : cuts) mean = mean + c / count;
  double square = 0.0;
  for (const std::int32_t c : cuts) square = square + (c - mean) * (c - mean);
  // The sample sd, with count - 1 below the line: cuts 10, 12 and 14 have mean 12 and squares
  // summing to 8, so the sd is sqrt(8 / 2) = 2. One cut would divide by zero, hence the separate
  // case.
  s.sd = cuts.size() > 1 ? std::sqrt(square / (count - 1.0)) : 0.0;
  return s;
}

// Fills one of two sets of fields, depending on how the cut was found: with a null curve its
// estimate, prior, tail and points, otherwise the search's level, last estimate and path. The cut
// itself is common to both. Fields of the other set keep their defaults, which lets a reader tell
// the two apart.
summary::Calibration calibration_summary(const AnalysisResult& result) {
  summary::Calibration c;
  c.cut = result.cut;
  if (result.curve) {
    const engine::NullCurve& curve = *result.curve;
    c.method = "null-curve";
    c.estimate = curve.estimate;
    c.null_units = curve.null_units;
    c.flagged_units = curve.flagged_units;
    // The prior's sd is on the natural-log scale like the log ratios, so it is converted as they
    // are; the share has no unit and is passed on unchanged.
    c.effect_prior = summary::EffectPrior{curve.prior.share, curve.prior.sd / kLn2};
    if (curve.tail) {
      c.tail = summary::NullTail{curve.tail->threshold, curve.tail->exceedances, curve.tail->shape,
                                 curve.tail->scale};
    }
    c.cut_spread = cut_spread(curve.table_cuts);
    // emplace makes the optional hold a list even if no point follows, so an empty curve remains
    // distinct from no curve at all; the search path below is made the same way.
    std::vector<summary::CurvePoint>& points = c.curve.emplace();
    for (const engine::CurvePoint& p : curve.points) {
      points.push_back({p.cut, p.evidence, p.null_reached, p.estimate, p.bound});
    }
    return c;
  }
  c.fdr_level_raised = result.raised_level;
  c.last_estimate = result.fdp;
  c.last_block = result.block;
  c.simulations = static_cast<std::int64_t>(result.evaluations.size());
  std::vector<summary::SearchStep>& path = c.path.emplace();
  for (const calibration::Evaluation& e : result.evaluations) {
    path.push_back({phase_name(e.phase), e.cut, e.true_positives, e.false_positives, e.estimate,
                    e.confirmations});
  }
  return c;
}

summary::Settings settings_summary(const Settings& s, const AnalysisResult& result) {
  summary::Settings out;
  out.engine = engine_name(s.engine);
  out.fdr = s.fdr;
  out.n_sim = result.n_sim;
  out.min_mean_count = s.min_mean_count;
  out.burnin = s.chain.n_burnin;
  out.keep = s.chain.n_keep;
  out.calibration_burnin = s.calibration_chain.n_burnin;
  out.calibration_keep = s.calibration_chain.n_keep;
  out.priors = {s.priors.beta_shape, s.priors.beta_scale, s.priors.theta_shape,
                s.priors.theta_scale};
  out.start_score = s.start_score;
  out.threads = s.threads;
  out.calibration = calibration_method_name(s.calibration);
  // The number of tables is read off the curve, which has one cut per table, and so it is what was
  // actually run.
  if (result.curve)
    out.calibration_tables = static_cast<std::int64_t>(result.curve->table_cuts.size());
  // The fast engine's dispersion model (the exact engine has the common one only).
  if (s.engine == Engine::fast) {
    out.dispersion = dispersion_model_name(s.dispersion);
    out.chains = s.chains;
  }
  // The per-unit model's sampler (the common model has one only).
  if (s.engine == Engine::fast && s.dispersion == engine::DispersionModel::per_unit) {
    out.unit_sampler = unit_sampler_name(s.unit_sampler);
  }
  return out;
}

// phi is the gamma shape of a cell's mean, so a count is negative binomial with variance
// mu + mu^2 / phi: 1 / phi is the negative binomial dispersion, given beside each phi. Under the
// per-unit model the posterior means of its trend ln phi_j ~ N(alpha + gamma ln m_j, tau^2).
summary::Dispersion dispersion_summary(const AnalysisResult& result) {
  // Each 1 / phi follows its phi in the same order: group 1, group 2, pooled. With phi = 4 the
  // dispersion is 0.25, and a mean of 100 has variance 100 + 100 * 100 / 4 = 2600. The phis must
  // not be zero.
  summary::Dispersion d{result.phi[0],       result.phi[1],       result.pooled_phi,
                        1.0 / result.phi[0], 1.0 / result.phi[1], 1.0 / result.pooled_phi,
                        std::nullopt};
  if (result.trend)
    d.trend = summary::Trend{result.trend->alpha, result.trend->gamma, result.trend->tau};
  return d;
}

}  // namespace

// The columns of the libraries' results come first, as they always have; the mean normalised
// count and the status follow, written for every unit, fitted or not, the unit's own
// dispersion (the per-unit model's; NA otherwise) and its tail probability (the null curve's; NA
// otherwise).
std::string results_table(const CountMatrix& matrix, const Design& design,
                          const AnalysisResult& result) {
  // Also the offset of group 2 in result.rates, which holds all of group 1's rates and then all of
  // group 2's: with 100 fitted units, unit 7 has its rates at 7 and 107.
  const std::size_t n = result.fitted.size();
  std::string out = "id\trank\tscore\t" + rate_column_name(design.group_labels[0]) + "\t" +
                    rate_column_name(design.group_labels[1]) +
                    "\tlog2_ratio_mean\tlog2_ratio_sd\tdeclared\tq_value\tmean_normalised_count"
                    "\tstatus\tunit_phi\tp_value\n";
  // Governs the p_value column as well as q_value, so an engine that fills q_values must fill
  // p_values to the same length.
  const bool have_q = !result.q_values.empty();
  // Takes a matrix row, not a fitted number: the mean counts and statuses cover every unit of the
  // matrix, whereas scores, rates and ratios cover the fitted ones. Mixing the two would give
  // plausible figures for the wrong unit.
  const auto tail = [&](std::size_t row) {
    return '\t' + format_double(result.mean_normalised_count[row]) + '\t' +
           unit_status_name(result.status[row]);
  };
  for (std::size_t r = 0; r < n; ++r) {
    // r is the rank from 0 and i the fitted number at that rank, so rows come out best rank first
    // while every array below is read at i.
    const std::size_t i = static_cast<std::size_t>(result.rank_order[r]);
    out += tsv_field(matrix.unit_ids[result.fitted[i]]);
    out += '\t' + std::to_string(r + 1);
    out += '\t' + format_double(result.scores[i]);
    out += '\t' + format_double(result.rates[i]);
    out += '\t' + format_double(result.rates[n + i]);
    out += '\t' + format_double(result.log_ratio_mean[i] / kLn2);
    out += '\t' + format_double(result.log_ratio_sd[i] / kLn2);
    // The cut is a number of ranks, compared with the rank from 0: a cut of 3 marks r = 0, 1 and
    // 2, which are printed as ranks 1 to 3.
    out += r < static_cast<std::size_t>(result.cut) ? "\tyes" : "\tno";
    out += '\t' + (have_q ? format_double(result.q_values[i]) : std::string("NA"));
    out += tail(result.fitted[i]);
    out += '\t' + (result.unit_phi.empty() ? std::string("NA") : format_double(result.unit_phi[i]));
    out += '\t' + (have_q ? format_double(result.p_values[i]) : std::string("NA"));
    out += '\n';
  }
  // Units set aside follow in matrix order. The literal text must keep step with the header: six
  // NA from rank to log2_ratio_sd, "no" for declared, NA for q_value, two fields from tail, then
  // NA for unit_phi and p_value, thirteen columns with the id.
  for (std::size_t j : result.unfitted) {
    out +=
        tsv_field(matrix.unit_ids[j]) + "\tNA\tNA\tNA\tNA\tNA\tNA\tno\tNA" + tail(j) + "\tNA\tNA\n";
  }
  return out;
}

std::string draws_table(const CountMatrix& matrix, const AnalysisResult& result,
                        const Settings& settings) {
  const std::size_t keep = static_cast<std::size_t>(settings.chain.n_keep);
  // The traces start with the burn-in, so kept draw t is at first + t; the units' draws hold kept
  // sweeps alone and need no such shift.
  const std::size_t first = static_cast<std::size_t>(settings.chain.n_burnin);
  std::string out = "chain\tdraw";
  for (const engine::ChainParameter p : result.parameters) {
    out += std::string("\t") + engine::parameter_name(p);
  }
  const bool per_unit = !result.draw_log_phi.empty();
  // Writes one heading per draw unit, in draw_rows order. The calls below must come in the same
  // order as the value loops in the rows, all log2 ratios before all phis, or values would stand
  // under the wrong headings.
  const auto unit_columns = [&](const std::string& kind) {
    for (const std::size_t row : result.draw_rows) {
      out += '\t' + tsv_field(kind + "[" + matrix.unit_ids[row] + "]");
    }
  };
  unit_columns("log2_ratio");
  if (per_unit) unit_columns("phi");
  out += '\n';
  const std::size_t units = result.draw_rows.size();
  // The number of chains comes from the log ratio draws, so a result without any gives the header
  // line alone.
  for (std::size_t c = 0; c < result.draw_log_ratios.size(); ++c) {
    for (std::size_t t = 0; t < keep; ++t) {
      out += std::to_string(c + 1) + '\t' + std::to_string(t + 1);
      for (const auto& traces : result.traces) out += '\t' + format_double(traces[c][first + t]);
      for (std::size_t k = 0; k < units; ++k) {
        // A chain's draws are one flat array, unit after unit, keep values each: with keep = 1000,
        // draw 5 of unit 2 (both from 0) is at 2 * 1000 + 5 = 2005.
        out += '\t' + format_double(result.draw_log_ratios[c][k * keep + t] / kLn2);
      }
      for (std::size_t k = 0; per_unit && k < units; ++k) {
        // phi is stored as ln phi on the same flat layout, so it is raised back with exp; unlike
        // the ratio it needs no change of base.
        out += '\t' + format_double(std::exp(result.draw_log_phi[c][k * keep + t]));
      }
      out += '\n';
    }
  }
  return out;
}

namespace {

// The scale factors' method as the outputs name it: "none" for given ones.
std::string scale_factor_method(const Design& design) {
  return design.normalisation ? normalisation_name(*design.normalisation) : "none";
}

}  // namespace

std::string scale_factor_table(const CountMatrix& matrix, const Design& design) {
  std::string out = "sample\tgroup\tscale_factor\tlibrary_size\tsource\tmethod\n";
  const std::string method = scale_factor_method(design);
  const std::vector<std::size_t> columns = analysed_columns(design);
  const std::size_t n1 = design.columns[0].size();
  const std::size_t n2 = design.columns[1].size();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The analysed columns run group 1, group 2, then the other levels, and the scale factors and
    // library sizes share that order. With 3 samples in each group, i = 4 belongs to group 2 and i
    // = 7 takes other_levels[1].
    const std::string& group = i < n1        ? design.group_labels[0]
                               : i < n1 + n2 ? design.group_labels[1]
                                             : design.other_levels[i - n1 - n2];
    out += tsv_field(matrix.samples[columns[i]]) + '\t' + tsv_field(group) + '\t' +
           std::to_string(design.scale_factors[i]) + '\t' +
           std::to_string(design.library_sizes[i]) + '\t' + design.scale_source + '\t' + method +
           '\n';
  }
  return out;
}

// Columns are found by name, so they may stand in any order among others, which are ignored. The
// first bad value, repeated id or missing unit ends the reading with a Failure. Ids that the
// matrix does not have are accepted and simply never looked up.
TruthTable read_truth(const std::string& path, const CountMatrix& matrix) {
  DelimitedReader in(path);
  const std::string& name = in.path();
  std::vector<std::string> fields = in.header();
  const std::size_t width = fields.size();
  // -1 marks a column not yet seen. The indices count from 0, and the messages below add 1 to give
  // the column as a person counts it.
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
    // Comes before the fields are indexed, since a row shorter than the header might lack the id
    // or changed column.
    require_width(in, fields.size(), width);
    const std::string& value = fields[changed_col];
    if (value != "yes" && value != "no") {
      throw Failure(ExitStatus::bad_data,
                    located(name, in.line(), changed_col + 1,
                            "'changed' must be yes or no, found " + printable_value(value)));
    }
    // emplace leaves an existing entry alone, so for a repeated id the map still has the line of
    // its first row, which the message quotes. Without this check the later row would silently
    // replace the earlier answer.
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
      // A unit that is absent has no place in the file to point to, hence line and column 0.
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
  // Counts changed units over the whole matrix, not just the fitted ones, so a changed unit that
  // was set aside for low counts lowers the true positive rate like any other miss.
  for (const std::string& id : matrix.unit_ids) {
    if (truth.changed.at(id)) ++t.changed;
  }
  t.declared = static_cast<std::size_t>(result.cut);
  for (std::size_t r = 0; r < t.declared; ++r) {
    // Two steps lead from a rank to a unit: rank_order gives the fitted number and result.fitted
    // its matrix row.
    const std::size_t unit = result.fitted[static_cast<std::size_t>(result.rank_order[r])];
    if (!truth.changed.at(matrix.unit_ids[unit])) ++t.false_discoveries;
  }
  // With nothing declared there is no false discovery, so the proportion is 0 rather than 0 / 0.
  // For 20 declared, 2 of them false, and 30 changed units, it is 2 / 20 = 0.1 and the true
  // positive rate is 18 / 30 = 0.6.
  t.realised_fdp = t.declared == 0
                       ? 0.0
                       : static_cast<double>(t.false_discoveries) / static_cast<double>(t.declared);
  t.true_positive_rate = t.changed == 0 ? std::nan("")
                                        : static_cast<double>(t.declared - t.false_discoveries) /
                                              static_cast<double>(t.changed);
  return t;
}

// Both build_summary and short_summary take their warnings from here, which keeps the file and the
// printed text in agreement.
std::vector<std::string> run_warnings(const AnalysisResult& result, const RunDescription& run) {
  std::vector<std::string> warnings = run.input_warnings;
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  return warnings;
}

Summary build_summary(const CountMatrix& matrix, const Design& design, const AnalysisResult& result,
                      const RunDescription& run, const std::optional<TruthComparison>& truth) {
  const Settings& s = run.settings;
  Summary out;
  out.version = run.version;
  // The aggregates in this function are filled by position, so a member added to or moved in a
  // summary struct needs the same change here.
  out.inputs = {run.counts_path,
                matrix.format,
                run.samples_path.empty() ? std::nullopt : std::optional(run.samples_path),
                static_cast<std::int64_t>(matrix.n_units()),
                matrix.summary_rows,
                design.unused_samples,
                matrix.files,
                matrix.rounded};
  summary::Group* groups[2] = {&out.groups.group1, &out.groups.group2};
  for (int g = 0; g < 2; ++g) {
    groups[g]->label = design.group_labels[g];
    for (std::size_t c : design.columns[g]) groups[g]->samples.push_back(matrix.samples[c]);
  }
  out.groups.ratio = "group2 / group1";
  for (std::size_t i = 0; i < design.other_columns.size(); ++i) {
    const std::string& level = design.other_levels[i];
    auto at = std::find_if(out.groups.others.begin(), out.groups.others.end(),
                           [&level](const summary::Group& g) { return g.label == level; });
    // A level seen for the first time is appended, so levels keep the order of their first sample:
    // B, C, B gives B with two samples, then C with one. The iterator is taken again from insert
    // because growing the vector may invalidate the old one.
    if (at == out.groups.others.end()) at = out.groups.others.insert(at, {level, {}});
    at->samples.push_back(matrix.samples[design.other_columns[i]]);
  }
  if (!design.formula.empty()) out.design = design.formula;
  // Group 2's label comes before group 1's, matching the "group2 / group1" ratio stated above;
  // swapping them would reverse the meaning of every log2 ratio's sign.
  out.contrast = {design.contrast_column, design.group_labels[1], design.group_labels[0]};
  out.nuisance_columns = design.nuisance_names;
  out.scale_factors.source = design.scale_source;
  out.scale_factors.method = scale_factor_method(design);
  out.scale_factors.values.assign(design.scale_factors.begin(), design.scale_factors.end());
  out.settings = settings_summary(s, result);
  // Each stage's seed under the name of the library that, so seeded, gives its numbers; the
  // fast engine keys every stream by the seed itself.
  out.seeds.seed = s.seed;
  if (result.library_seeds) {
    out.seeds.gibbsone = result.library_seeds->two_group_means;
    out.seeds.gibbstwo = result.library_seeds->pooled_means;
    out.seeds.discotune = result.library_seeds->calibration;
  }
  out.units = {static_cast<std::int64_t>(result.fitted.size()),
               static_cast<std::int64_t>(result.all_zero.size()),
               static_cast<std::int64_t>(result.low_count.size()), result.cut};
  out.dispersion = dispersion_summary(result);
  out.calibration = calibration_summary(result);
  out.timings_seconds = {run.seconds_reading, result.seconds_two_group_means,
                         result.seconds_pooled_means, result.seconds_calibration,
                         run.seconds_total};
  out.outputs = {run.results_path, run.scale_factors_path, run.summary_path, std::nullopt,
                 std::nullopt};
  if (!run.draws_path.empty()) out.outputs.draws = run.draws_path;
  if (!run.report_path.empty()) out.outputs.report = run.report_path;
  out.warnings = run_warnings(result, run);
  if (s.engine == Engine::fast) out.diagnostics = diagnostics_summary(matrix, result, s);
  if (truth) {
    out.truth = summary::Truth{truth->path,
                               static_cast<std::int64_t>(truth->changed),
                               static_cast<std::int64_t>(truth->declared),
                               static_cast<std::int64_t>(truth->false_discoveries),
                               truth->realised_fdp,
                               truth->true_positive_rate};
  }
  return out;
}

std::string short_summary(const CountMatrix& matrix, const Design& design,
                          const AnalysisResult& result, const RunDescription& run,
                          const std::optional<TruthComparison>& truth) {
  // One buffer serves all the formatted lines, so each must be appended to out before the next
  // snprintf overwrites it.
  char line[512];
  std::string out;
  const std::string source =
      matrix.files.empty() ? matrix.format
                           : std::to_string(matrix.files.size()) + " " + matrix.format + " files";
  // Ends without a newline on purpose: the note on rounding that follows completes the line.
  std::snprintf(line, sizeof line, "counts:          %zu genes x %zu samples (%s), ",
                matrix.n_units(), matrix.samples.size(), source.c_str());
  out += line;
  if (matrix.rounded > 0) {
    out += std::to_string(matrix.rounded) + (matrix.rounded == 1
                                                 ? " count rounded to a whole number\n"
                                                 : " counts rounded to whole numbers\n");
  } else {
    out += "whole numbers as given\n";
  }
  std::snprintf(line, sizeof line,
                "filter:          mean count \u2265 %g per sample: %zu genes tested, %zu all-zero "
                "and %zu below it set aside\n",
                run.settings.min_mean_count, result.fitted.size(), result.all_zero.size(),
                result.low_count.size());
  out += line;
  std::snprintf(line, sizeof line, "groups:          %s (%zu samples) vs %s (%zu samples)\n",
                printable_text(design.group_labels[0]).c_str(), design.columns[0].size(),
                printable_text(design.group_labels[1]).c_str(), design.columns[1].size());
  out += line;
  if (!design.other_columns.empty()) {
    out += "                 and " + std::to_string(design.other_columns.size()) +
           " sample(s) of the other levels, fitted with rates of their own\n";
  }
  if (!design.formula.empty()) {
    // Strings, not snprintf: a formula and its levels may be long.
    out += "design:          " + printable_text(design.formula) + ": log2 ratio " +
           printable_text(design.group_labels[1]) + " / " + printable_text(design.group_labels[0]) +
           " of " + printable_text(design.contrast_column) + ", " +
           std::to_string(design.nuisance_names.size()) + " nuisance column(s)\n";
  }
  if (design.normalisation) {
    std::snprintf(line, sizeof line, "scale factors:   %s, computed from the analysed samples\n",
                  normalisation_name(*design.normalisation));
  } else {
    std::snprintf(line, sizeof line, "scale factors:   %s\n",
                  design.scale_source == "sample sheet" ? "from the sample sheet" : "given");
  }
  out += line;
  // With a trend, phi[0] is printed as the value at the mean log abundance, together with tau;
  // without one, each group's phi stands beside its label. Dispersion and phi are reciprocals, so
  // phi = 5 prints as dispersion 0.2.
  if (result.trend) {
    std::snprintf(line, sizeof line,
                  "NB dispersion:   per gene, %.4g at the mean log abundance (pooled %.4g)\n"
                  "model phi:       1/NB dispersion, %.3f at the mean log abundance, spread of "
                  "ln phi across genes tau %.3f (pooled %.3f)\n",
                  1.0 / result.phi[0], 1.0 / result.pooled_phi, result.phi[0], result.trend->tau,
                  result.pooled_phi);
  } else {
    std::snprintf(line, sizeof line,
                  "NB dispersion:   %.4g (%s), %.4g (%s); pooled %.4g\n"
                  "model phi:       1/NB dispersion, %.3f, %.3f (pooled %.3f)\n",
                  1.0 / result.phi[0], printable_text(design.group_labels[0]).c_str(),
                  1.0 / result.phi[1], printable_text(design.group_labels[1]).c_str(),
                  1.0 / result.pooled_phi, result.phi[0], result.phi[1], result.pooled_phi);
  }
  out += line;
  if (result.curve) {
    std::snprintf(line, sizeof line,
                  "declared:        %d genes at FDR %.3g, estimated FDP %.4f (calibrated on %lld "
                  "simulated null genes)\n",
                  result.cut, run.settings.fdr, result.fdp,
                  static_cast<long long>(result.curve->null_units));
  } else {
    // The search accepts a cut whose estimate is at or below the level raised by 0.005.
    std::snprintf(line, sizeof line,
                  "declared:        %d genes at FDR %.3g, estimated FDP %.4f (searched at %.4g, "
                  "the level raised by %.3g as the calibration does; %zu simulations)\n",
                  result.cut, run.settings.fdr, result.fdp, result.raised_level,
                  result.raised_level - run.settings.fdr, result.evaluations.size());
  }
  out += line;
  if (truth) {
    // Starts as "NA" and is overwritten when the rate is a number, so an undefined rate reads as
    // it does in the tables and not as the C library's "nan".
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
  // Paths are joined as strings, so their length is not bound by the line buffer.
  out += "results:         " + printable_text(run.results_path) + "\n";
  if (!run.draws_path.empty()) out += "draws:           " + printable_text(run.draws_path) + "\n";
  if (!run.report_path.empty()) out += "report:          " + printable_text(run.report_path) + "\n";
  // Here the buffer holds just the ending of the summary line, with the run's total time, and goes
  // in after the path.
  std::snprintf(line, sizeof line, " (%.1f s in all)\n", run.seconds_total);
  out += "summary:         " + printable_text(run.summary_path) + line;
  const std::vector<std::string> warnings = run_warnings(result, run);
  if (!warnings.empty()) {
    out += "warnings:\n";
    for (const std::string& w : warnings) out += "  " + printable_text(w) + "\n";
  }
  return out;
}

}  // namespace discotune::cli
