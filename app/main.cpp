// discotune: a differential analysis of two-group count data from a count table.
//
//   discotune analyze --counts FILE (--samples FILE | --group1 A,B --group2 C,D [--labels G1,G2])
//                     [options]
//   discotune analyze --samples FILE [options]   (the sheet's file column lists the count files)
//   discotune simulate --outdir DIR [options]
//   discotune report --summary FILE [--output FILE]
//
// Exit status: 0 success; 64 usage; 65 bad input data; 66 missing input; 70 internal error;
// 73 output cannot be written; 74 results written, but standard output or flushing failed;
// 75 another run holds the output folder; 128 + N ended by signal N (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), the lock files and the folders the run made removed.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/options.hpp"
#include "analysis/resources.hpp"
#include "analysis/result_files.hpp"
#include "analysis/run.hpp"
#include "analysis/settings.hpp"
#include "app/option_checks.hpp"
#include "app/simulate.hpp"
#include "app/terminal_progress.hpp"
#include "io/count_matrix.hpp"
#include "io/delimited_text.hpp"
#include "io/design.hpp"
#include "io/design_formula.hpp"
#include "io/errors.hpp"
#include "io/outputs.hpp"
#include "report/html_report.hpp"

#ifndef DISCOTUNE_VERSION
#define DISCOTUNE_VERSION "unknown"
#endif

namespace fs = std::filesystem;
using namespace discotune::cli;

namespace {

using Clock = std::chrono::steady_clock;

// The ranges of the numeric options. Every value is checked while the command line is parsed:
// NaN, infinities and values outside these end the run with a usage error before any work. The
// analysis's own are in settings.hpp; those of simulate: fold changes of 1e-3 .. 1e3, dispersions
// phi of 1e-3 (counts almost all zero) .. 1e6 (almost Poisson), median counts of 1e-3 .. 1e6 and
// log-scale spreads up to 5, so that cell means stay within what a 32-bit count can hold but for
// the rarest draws (these saturate at 2^31 - 1).
constexpr double kMaxSpread = 5.0;
constexpr std::int64_t kMaxReps = 10000;

void check_prefix(const std::string& prefix) {
  if (prefix.empty() || prefix.find('/') != std::string::npos || prefix == "." || prefix == "..") {
    throw Failure(
        ExitStatus::usage,
        "--prefix must be a plain file-name prefix without '/', got '" + printable(prefix) + "'");
  }
}

void check_outdir(const std::string& outdir) {
  if (outdir.empty()) throw Failure(ExitStatus::usage, "--outdir is empty: name a folder");
}

// A file the run is to write may be none of the files it reads: publishing would replace an
// input with the output.
// `naming` says how the target was named, `advice` what to change.
void check_not_an_input(const fs::path& target, const std::string& naming,
                        const std::vector<std::pair<std::string, std::string>>& inputs,
                        const std::string& advice) {
  std::error_code ec;
  for (const auto& [what, input] : inputs) {
    if (input.empty()) continue;
    if (fs::equivalent(target, input, ec) && !ec) {
      throw Failure(ExitStatus::usage, naming + " '" + printable(target.string()) +
                                           "' is the run's own " + what + ": " + advice);
    }
  }
}

struct AnalyzeOptions {
  std::string counts;
  std::string samples;
  std::vector<std::string> group1, group2, group_order, labels;
  std::string design;  // --design's formula; empty without one
  // --contrast, each time given: its text (column,numerator,denominator); split into `contrasts`.
  std::vector<std::vector<std::string>> contrast;
  std::string every;                                // --contrasts: "all" or empty
  std::vector<std::vector<std::string>> contrasts;  // each column, numerator, denominator
  std::string outdir = "discotune-results";
  std::string prefix = "discotune";
  std::string truth;
  Request request;
  std::string round_counts = "warn";  // "" when given alone, which means "yes"
  bool report = false;
  bool quiet = false;
};

// The command line's lists split into their items (see list_items): the sample lists, the
// labels, the sheet's group order and every list of ids of the option table.
void split_lists(AnalyzeOptions& o) {
  o.group1 = list_items(o.group1, "--group1", "sample name");
  o.group2 = list_items(o.group2, "--group2", "sample name");
  o.labels = list_items(o.labels, "--labels", "group label");
  o.group_order = list_items(o.group_order, "--groups", "group label");
  for (const std::vector<std::string>& given : o.contrast) {
    o.contrasts.push_back(list_items(given, "--contrast", "column or level"));
  }
  for (const OptionEntry& entry : analysis_options()) {
    if (entry.type != OptionType::ids) continue;
    auto& ids = o.request.*std::get<std::vector<std::string> Request::*>(entry.field);
    ids = list_items(ids, flag_name(entry), "unit id");
  }
}

// The groups come from a sample sheet or from two lists of samples (with their labels), never
// both; true for a sheet.
bool check_group_options(const AnalyzeOptions& o, CLI::App& command) {
  const bool have_sheet = command.count("--samples") > 0;
  const bool have_lists = command.count("--group1") > 0 || command.count("--group2") > 0;
  if (have_sheet == have_lists) {
    throw Failure(ExitStatus::usage,
                  "give either --samples FILE or both --group1 and --group2 (see --help)");
  }
  if (have_lists && (o.group1.empty() || o.group2.empty())) {
    throw Failure(ExitStatus::usage, "--group1 and --group2 must both be given");
  }
  if (command.count("--labels") > 0) {
    if (!have_lists) {
      throw Failure(ExitStatus::usage,
                    "--labels names the groups of --group1 and --group2; a sample sheet's own "
                    "labels name its groups (--groups orders them)");
    }
    check_list_labels(o.labels);
  }
  if (!o.group_order.empty() &&
      (!have_sheet || o.group_order.size() != 2 || o.group_order[0] == o.group_order[1])) {
    throw Failure(ExitStatus::usage,
                  "--groups takes two distinct group labels of the sample sheet");
  }
  return have_sheet;
}

// Several contrasts (--contrast repeated, --contrasts all): under a design, and not beside
// --truth, which is one contrast's.
void check_several_contrasts(const AnalyzeOptions& o, bool have_design, bool have_contrast,
                             bool have_every) {
  if (have_every) {
    if (o.every != "all") {
      throw Failure(ExitStatus::usage,
                    "--contrasts: it takes 'all' (every pair of the condition's levels), got " +
                        printable_value(o.every));
    }
    if (!have_design) {
      throw Failure(ExitStatus::usage,
                    "--contrasts all compares every pair of the levels of --design's condition: "
                    "give --design");
    }
    if (have_contrast) {
      throw Failure(ExitStatus::usage,
                    "--contrasts: 'all' is every contrast; give it or --contrast (repeatable), "
                    "not both");
    }
  }
  if (o.contrasts.size() > 1 && !have_design) {
    throw Failure(ExitStatus::usage,
                  "several contrasts are tested from one design fit: give --design (e.g. "
                  "'~ group')");
  }
  if ((o.contrasts.size() > 1 || have_every) && !o.truth.empty()) {
    throw Failure(ExitStatus::usage,
                  "--truth compares one contrast's calls with the truth: give one --contrast");
  }
}

// --design and --contrast: a formula that parses, of a sample sheet's columns, for the model that
// fits its nuisance terms; a contrast of a column and two of its levels, of a sheet, and the only
// thing that orders the groups.
void check_design_options(const AnalyzeOptions& o, CLI::App& command, bool have_sheet,
                          const Settings& settings) {
  const bool have_design = command.count("--design") > 0;
  const bool have_contrast = command.count("--contrast") > 0;
  if (have_design) {
    formula_terms(o.design);
    if (!have_sheet) {
      throw Failure(ExitStatus::usage,
                    "--design names columns of the sample sheet: give --samples");
    }
    check_design_settings(settings);
  }
  if (have_contrast) {
    if (!have_sheet) {
      throw Failure(ExitStatus::usage,
                    "--contrast names a column of the sample sheet and two of its levels: give "
                    "--samples (--group1 and --group2 are ordered as given)");
    }
    for (const std::vector<std::string>& contrast : o.contrasts) {
      if (contrast.size() != 3) {
        throw Failure(ExitStatus::usage,
                      "--contrast takes a column and two of its levels, numerator first, e.g. "
                      "--contrast condition,treated,control");
      }
    }
  }
  check_several_contrasts(o, have_design, have_contrast, command.count("--contrasts") > 0);
  if ((have_design || have_contrast) && !o.group_order.empty()) {
    throw Failure(ExitStatus::usage,
                  std::string("--groups orders the groups without --design and --contrast: ") +
                      (have_contrast ? "give one of --groups and --contrast"
                                     : "under --design --contrast chooses the levels"));
  }
}

// Several contrasts name their files by contrast_name: each must be named once.
void check_contrast_names(const std::vector<Design>& designs) {
  for (std::size_t a = 0; a < designs.size(); ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      if (contrast_name(designs[a]) != contrast_name(designs[b])) continue;
      const auto named = [](const Design& d) {
        return printable_value(d.group_labels[1]) + " over " + printable_value(d.group_labels[0]);
      };
      const bool twice = designs[a].group_labels[1] == designs[b].group_labels[1] &&
                         designs[a].group_labels[0] == designs[b].group_labels[0];
      throw Failure(
          ExitStatus::usage,
          "--contrast: " +
              (twice ? named(designs[a]) + " is given twice"
                     : named(designs[b]) + " and " + named(designs[a]) + " both name their files " +
                           printable_value(contrast_name(designs[a])) +
                           " (characters other than letters and digits are written "
                           "as '_'): rename a level"));
    }
  }
}

// The counts and a design per contrast, made once each and moved, never copied.
struct AnalyzeInputs {
  std::vector<Design> designs;  // one per contrast, in the order asked
  CountMatrix matrix;
  bool from_files = false;            // the counts came from the sheet's file column
  std::vector<std::string> warnings;  // of reading them
};

// The counts, from --counts or from the sheet's file column (never both), and the design.
AnalyzeInputs read_inputs(const AnalyzeOptions& o, CLI::App& command, bool have_sheet,
                          const NormalisationChoice& normalisation) {
  std::optional<SampleSheet> sheet;
  // A design names the column it compares, which need not be a group column.
  const bool modelled = !o.design.empty() || !o.contrasts.empty();
  if (have_sheet) sheet = read_sample_sheet(o.samples, o.design.empty());
  // --counts names the counts when it is given, and the sheet's file column is not read: a
  // sheet may carry one for other files (FASTQ, BAM), as it may carry any other column.
  const bool have_table = command.count("--counts") > 0;
  const bool from_files = !have_table && sheet && sheet->has_files();
  if (!from_files && !have_table) {
    throw Failure(ExitStatus::usage,
                  "--counts: give a count table, or a sample sheet with a file column that "
                  "lists one HTSeq-count file per sample (see --help)");
  }
  const CountRounding rounding =
      o.round_counts == "no" ? CountRounding::refuse : CountRounding::round;
  CountMatrix matrix = from_files ? read_count_files(count_files(*sheet), o.samples, rounding)
                                  : read_count_matrix(o.counts, rounding);
  std::vector<std::string> warnings;
  const std::int64_t rounded = matrix.rounded;
  if (rounded > 0 && o.round_counts == "warn") {
    warnings.push_back(std::to_string(rounded) +
                       (rounded == 1 ? " count was not a whole number and was"
                                     : " counts were not whole numbers and were") +
                       " rounded to the nearest integer (halves to even); --round-counts yes "
                       "rounds without this warning, --round-counts no refuses such counts");
  }
  std::vector<Design> designs;
  if (!have_sheet) {
    designs.push_back(design_from_lists(matrix, o.group1, o.group2, o.labels, normalisation));
  } else if (!modelled) {
    designs.push_back(design_from_sheet(matrix, *sheet, o.group_order, normalisation));
  } else {
    std::vector<std::vector<std::string>> contrasts =
        !o.every.empty() ? every_contrast(*sheet, o.design) : o.contrasts;
    if (contrasts.empty()) contrasts.emplace_back();  // the default contrast
    for (const std::vector<std::string>& contrast : contrasts) {
      // Each contrast's design warns as the first does (a term left out): say it once.
      std::vector<std::string> said;
      designs.push_back(design_from_model(matrix, *sheet, {o.design, contrast}, normalisation,
                                          designs.empty() ? warnings : said));
    }
    check_contrast_names(designs);
  }
  return AnalyzeInputs{std::move(designs), std::move(matrix), from_files, std::move(warnings)};
}

// Each contrast has its results (its draws, its report), named by the contrast when there are
// several; the scale factors, which every contrast's fit shares, and the summary are the run's.
struct ContrastFiles {
  std::string results, draws, report;
};

// What every contrast of a run shares.
struct AnalyzeRun {
  const AnalyzeOptions& o;
  const Settings& settings;
  const AnalyzeInputs& in;
  bool have_sheet;
  Clock::time_point start;
  double seconds_reading;
  const std::optional<TruthTable>& truth_table;
  std::string scale_factors_name, summary_name;
  Progress& progress;
};

// One contrast's fit: its files appended to `files` (results, draws, report), its short summary
// to `printed`; its summary returned.
Summary analyse_contrast(const AnalyzeRun& r, std::size_t i, const ContrastFiles& named,
                         std::vector<OutputFile>& files, std::string& printed) {
  const AnalyzeOptions& o = r.o;
  const CountMatrix& matrix = r.in.matrix;
  const Design& design = r.in.designs[i];
  const bool several = r.in.designs.size() > 1;
  const std::string contrast =
      printable_text(design.group_labels[1]) + " over " + printable_text(design.group_labels[0]);
  if (several) {
    r.progress.note("contrast " + std::to_string(i + 1) + " of " +
                    std::to_string(r.in.designs.size()) + ": " + contrast);
  }
  const AnalysisResult result = run_analysis(matrix, design, r.settings, r.progress);
  // The warnings reach standard error under --quiet too: it silences the progress only.
  for (const std::string& w : result.warnings) {
    std::fprintf(stderr, "discotune: warning: %s%s\n", several ? (contrast + ": ").c_str() : "",
                 w.c_str());
  }
  std::optional<TruthComparison> truth;
  if (r.truth_table) truth = compare_with_truth(*r.truth_table, matrix, result);

  const auto path = [&o](const std::string& name) { return (fs::path(o.outdir) / name).string(); };
  const bool save_draws = r.settings.save_draws;
  RunDescription run;
  run.counts_path = r.in.from_files ? o.samples : o.counts;
  run.input_warnings = r.in.warnings;
  run.samples_path = r.have_sheet ? o.samples : "";
  run.version = DISCOTUNE_VERSION;
  run.settings = r.settings;
  run.seconds_reading = r.seconds_reading;
  run.results_path = path(named.results);
  run.scale_factors_path = path(r.scale_factors_name);
  run.summary_path = path(r.summary_name);
  if (save_draws) run.draws_path = path(named.draws);
  if (o.report) run.report_path = path(named.report);
  const std::string results = results_table(matrix, design, result);
  files.push_back({named.results, results});
  std::string draws;
  if (save_draws) {
    draws = draws_table(matrix, result, r.settings);
    files.push_back({named.draws, draws});
  }
  run.seconds_total = std::chrono::duration<double>(Clock::now() - r.start).count();
  Summary summary = build_summary(matrix, design, result, run, truth);
  if (o.report) {
    // The page is built from the summary and the texts being published, as `discotune report`
    // builds it from the files.
    ReportSources sources;
    sources.results_tsv = results;
    if (save_draws) sources.draws_tsv = draws;
    sources.counts = &matrix;
    files.push_back({named.report, html_report(summary, sources)});
  }
  if (several) printed += (i == 0 ? "" : "\n") + std::string("contrast:        ") + contrast + "\n";
  printed += short_summary(matrix, design, result, run, truth);
  return summary;
}

int run_analyze(AnalyzeOptions o, CLI::App& command) {
  const auto start = Clock::now();
  check_prefix(o.prefix);
  check_outdir(o.outdir);
  split_lists(o);
  const bool have_sheet = check_group_options(o, command);
  const Settings settings = resolve(o.request);
  check_design_options(o, command, have_sheet, settings);

  TerminalProgress progress(!o.quiet);
  const AnalyzeInputs in = read_inputs(o, command, have_sheet, settings.normalisation);
  const CountMatrix& matrix = in.matrix;
  for (const std::string& w : in.warnings) {
    std::fprintf(stderr, "discotune: warning: %s\n", w.c_str());
  }
  // Everything that can be checked is checked before the long work, and nothing is created.
  std::optional<TruthTable> truth_table;
  if (!o.truth.empty()) truth_table = read_truth(o.truth, matrix);
  const bool several = in.designs.size() > 1;
  std::vector<ContrastFiles> per_contrast;
  const std::string scale_factors_name = o.prefix + ".scale_factors.tsv";
  const std::string summary_name = o.prefix + ".summary.json";
  std::vector<std::string> names{scale_factors_name, summary_name};
  for (const Design& design : in.designs) {
    const std::string stem = several ? o.prefix + "." + contrast_name(design) : o.prefix;
    per_contrast.push_back({stem + ".results.tsv", stem + ".draws.tsv", stem + ".report.html"});
    names.push_back(per_contrast.back().results);
    if (settings.save_draws) names.push_back(per_contrast.back().draws);
    if (o.report) names.push_back(per_contrast.back().report);
  }
  std::vector<std::pair<std::string, std::string>> inputs{
      {"count table", o.counts}, {"sample sheet", o.samples}, {"truth table", o.truth}};
  for (const std::string& file : matrix.files) inputs.emplace_back("count file", file);
  for (const std::string& name : names) {
    check_not_an_input(fs::path(o.outdir) / name, "the output file", inputs,
                       "choose another --outdir or --prefix");
  }
  OutputFolder output(o.outdir, names);
  const double seconds_reading = std::chrono::duration<double>(Clock::now() - start).count();
  progress.note("read " + std::to_string(matrix.n_units()) + " genes x " +
                std::to_string(matrix.samples.size()) + " samples from " +
                (in.from_files ? "the count files of " + o.samples : o.counts));

  const AnalyzeRun run{
      o,           settings,           in,           have_sheet, start, seconds_reading,
      truth_table, scale_factors_name, summary_name, progress};
  std::vector<OutputFile> files{{scale_factors_name, scale_factor_table(matrix, in.designs[0])}};
  std::vector<Summary> summaries;
  std::string printed;
  for (std::size_t i = 0; i < in.designs.size(); ++i) {
    summaries.push_back(analyse_contrast(run, i, per_contrast[i], files, printed));
  }
  files.push_back({summary_name,
                   several ? contrasts_summary_text(summaries) : summary_text(summaries.front())});
  output.publish(files);
  std::fputs(printed.c_str(), stdout);
  flush_standard_output();
  return 0;
}

struct SimulateOptions {
  SimulationSettings settings;
  std::vector<std::int32_t> reps{3, 3};
  std::vector<double> phi{5.0};
  std::vector<double> trend{0.02, 0.3};
  std::vector<double> tail{0.1, 0.8};
  std::string outdir;
  std::string prefix = "simulated";
};

int run_simulate(SimulateOptions o) {
  check_prefix(o.prefix);
  check_outdir(o.outdir);
  if (o.reps.size() != 2 || o.reps[0] < 2 || o.reps[1] < 2) {
    throw Failure(ExitStatus::usage, "--reps takes two replicate counts of at least 2, e.g. 3,3");
  }
  if (o.phi.size() == 1) o.phi.push_back(o.phi[0]);
  if (o.phi.size() != 2 || !(o.phi[0] > 0.0) || !(o.phi[1] > 0.0)) {
    throw Failure(ExitStatus::usage, "--phi takes one or two positive dispersions");
  }
  if (o.trend.size() != 2 || !(o.trend[0] > 0.0) || !(o.trend[1] >= 0.0)) {
    throw Failure(
        ExitStatus::usage,
        "--dispersion-trend takes a positive floor and a non-negative slope, e.g. 0.02,0.3");
  }
  if (o.tail.size() != 2 || !(o.tail[0] >= 0.0 && o.tail[0] <= 1.0) || !(o.tail[1] > 0.0)) {
    throw Failure(
        ExitStatus::usage,
        "--dispersion-tail takes a share between 0 and 1 and a positive scale, e.g. 0.1,0.8");
  }
  o.settings.trend_a = o.trend[0];
  o.settings.trend_b = o.trend[1];
  o.settings.tail_share = o.tail[0];
  o.settings.tail_scale = o.tail[1];
  o.settings.reps[0] = o.reps[0];
  o.settings.reps[1] = o.reps[1];
  o.settings.phi[0] = o.phi[0];
  o.settings.phi[1] = o.phi[1];
  check_run_size(simulation_size(o.settings), 1, "the simulation", "--units or --reps", "");
  const std::vector<std::string> names{o.prefix + ".counts.tsv", o.prefix + ".samples.csv",
                                       o.prefix + ".truth.tsv"};
  OutputFolder output(o.outdir, names);
  const SimulationFiles files = simulate(o.settings);
  output.publish({{names[0], files.counts}, {names[1], files.samples}, {names[2], files.truth}});
  const fs::path dir(o.outdir);
  std::printf("wrote %s, %s and %s\n", (dir / names[0]).c_str(), (dir / names[1]).c_str(),
              (dir / names[2]).c_str());
  flush_standard_output();
  return 0;
}

struct ReportOptions {
  std::string summary;
  std::string output;    // empty: beside the summary
  std::string contrast;  // of a summary of several
};

// Where something of the report's name exists it must be a regular file: a link (/dev/stdout)
// or a device would be replaced by the page, not written through.
void check_regular_or_absent(const fs::path& target, const char* option) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    throw Failure(ExitStatus::usage, std::string(option) + " names '" + printable(target.string()) +
                                         "', which is not a regular file (a link, a device or a "
                                         "folder): name a file");
  }
}

// The report of a finished run, from its summary and the files beside it; nothing is rerun.
int run_report(const ReportOptions& o, CLI::App& command) {
  if (o.summary.empty()) throw Failure(ExitStatus::usage, "--summary is empty: name a file");
  const fs::path target = command.count("--output") > 0
                              ? fs::path(o.output)
                              : fs::path(default_report_path(o.summary, o.contrast));
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") {
    throw Failure(ExitStatus::usage,
                  "--output must name a file, got '" + printable(target.string()) + "'");
  }
  const RunOutputs run = read_run_outputs(o.summary, o.contrast);
  check_regular_or_absent(target, "--output");
  check_not_an_input(target, "--output",
                     {{"summary", o.summary},
                      {"results table", run.sources.results_name},
                      {"draws table", run.sources.draws_tsv ? run.sources.draws_name : ""}},
                     "name another file");
  for (const std::string& w : run.warnings) {
    std::fprintf(stderr, "discotune: warning: %s\n", w.c_str());
  }
  const std::string page = html_report(run.summary, run.sources);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  OutputFolder output(folder.string(), {name});
  output.publish({{name, page}});
  std::printf("wrote %s\n", target.c_str());
  flush_standard_output();
  return 0;
}

// The analysis's options, from the option table: each parsed into its request field, with its
// range checked as it is parsed (so that a bad value ends the run before any work and the message
// echoes what was given), its default and its help.
void add_analysis_options(CLI::App& command, Request& request) {
  for (const OptionEntry& entry : analysis_options()) {
    const std::string flag = flag_name(entry);
    const std::string help(entry.help);
    CLI::Option* added = nullptr;
    switch (entry.type) {
      case OptionType::real: {
        auto field = std::get<std::optional<double> Request::*>(entry.field);
        added = command
                    .add_option_function<double>(
                        flag, [&request, field](const double& v) { request.*field = v; }, help)
                    ->check(number_in(entry.low, entry.high));
        break;
      }
      case OptionType::whole: {
        auto field = std::get<std::optional<std::int64_t> Request::*>(entry.field);
        added =
            command
                .add_option_function<std::int64_t>(
                    flag, [&request, field](const std::int64_t& v) { request.*field = v; }, help)
                ->transform(whole_number_in(entry.min, entry.max));
        break;
      }
      case OptionType::choice: {
        auto field = std::get<std::optional<std::string> Request::*>(entry.field);
        std::vector<std::string> names;
        for (const Choice& c : entry.choices) names.emplace_back(c.name);
        added = command
                    .add_option_function<std::string>(
                        flag, [&request, field](const std::string& v) { request.*field = v; }, help)
                    ->check(CLI::IsMember(names));
        break;
      }
      case OptionType::flag:
        added = command.add_flag(flag, request.*std::get<bool Request::*>(entry.field), help);
        break;
      case OptionType::ids:  // split by split_lists
        added = command.add_option(
            flag, request.*std::get<std::vector<std::string> Request::*>(entry.field), help);
        break;
    }
    const std::string default_shown = default_text(entry);
    if (!default_shown.empty()) added->default_str(default_shown);
  }
}

CLI::App* add_analyze_command(CLI::App& app, AnalyzeOptions& a) {
  CLI::App* analyze = app.add_subcommand(
      "analyze", "Fit the model to a count table and declare the units that differ");
  analyze->add_option("--counts", a.counts,
                      "Count matrix (TSV or CSV; header: gene id, then one column per sample; "
                      "featureCounts and HTSeq-count output accepted); when given it is the "
                      "counts, and a file column of the sample sheet is not read");
  analyze->add_option("--samples", a.samples,
                      "Sample sheet with columns sample,group[,scale_factor][,file] (matched by "
                      "name, or by the file stem of a column such as /data/bam/control_1.bam); "
                      "a file column names each sample's HTSeq-count output, relative to the "
                      "sheet's folder, and the counts are read from those files; other columns "
                      "are the terms --design may name");
  analyze
      ->add_option("--round-counts", a.round_counts,
                   "Counts that are not whole numbers (estimated counts, e.g. salmon or kallisto "
                   "through tximport): yes rounds them to the nearest integer, halves to even; "
                   "warn (the default) does so with a warning of how many; no refuses them "
                   "(status 65). Given alone it means yes")
      ->expected(0, 1)  // no default_str: the parser would give it to the option given alone
      ->check(CLI::IsMember({"warn", "yes", "no"}));
  // The lists are split by split_lists, which refuses an empty item.
  analyze->add_option("--group1", a.group1, "Samples of group 1 (comma-separated names)");
  analyze->add_option("--group2", a.group2, "Samples of group 2 (comma-separated names)");
  analyze->add_option("--labels", a.labels,
                      "Labels of the groups of --group1 and --group2, as G1,G2 (default: "
                      "group1,group2); they name the rate columns and the groups in the summary");
  analyze->add_option("--groups", a.group_order,
                      "The sheet's two group labels in the order group1,group2 (default: the "
                      "order of first appearance)");
  analyze->add_option("--design", a.design,
                      "Model formula of sample-sheet columns, additive: '~ batch + condition' "
                      "(needs --samples and the fast engine's per-unit model with the marginal "
                      "sampler); the last term is the condition unless --contrast names another, "
                      "the others are nuisance terms: a column of numbers a covariate, any other "
                      "a factor; '~ group' is the run without --design");
  analyze->add_option("--contrast", a.contrast,
                      "COLUMN,NUMERATOR,DENOMINATOR: the log2 ratio is NUMERATOR over "
                      "DENOMINATOR (group 2 over group 1) (default: the condition's first two "
                      "levels in the sheet, the second over the first). Under --design every "
                      "sample is fitted, the column's other levels with rates of their own, and "
                      "--contrast may be repeated: each contrast has its own "
                      "PREFIX.NUMERATOR_vs_DENOMINATOR files and one summary holds them all; "
                      "without --design only the sheet's group column, its other levels left "
                      "out");
  analyze->add_option("--contrasts", a.every,
                      "'all': under --design, every pair of the condition's levels, the later "
                      "in the sheet over the earlier, as repeated --contrast");
  add_analysis_options(*analyze, a.request);
  analyze->add_flag("--report", a.report,
                    "Write PREFIX.report.html: one self-contained page of plots, the top units, "
                    "the settings and the chains' diagnostics (see also discotune report)");
  analyze->add_option("--outdir", a.outdir, "Folder for the result files")->capture_default_str();
  analyze->add_option("--prefix", a.prefix, "File-name prefix of the result files")
      ->capture_default_str();
  analyze->add_option("--truth", a.truth,
                      "Truth table of simulated data: report the realised false discovery "
                      "proportion and true positive rate");
  analyze->add_flag("--quiet,-q", a.quiet,
                    "No progress on standard error (warnings are still written there)");
  return analyze;
}

CLI::App* add_simulate_command(CLI::App& app, SimulateOptions& s) {
  CLI::App* sim =
      app.add_subcommand("simulate", "Write a data set drawn from the model, with its truth");
  sim->add_option("--outdir", s.outdir, "Folder for the files")->required();
  sim->add_option("--prefix", s.prefix, "File-name prefix")->capture_default_str();
  sim->add_option("--units", s.settings.units, "Units")
      ->capture_default_str()
      ->transform(whole_number_in(1, 10000000));
  sim->add_option("--reps", s.reps, "Replicates of the two groups")
      ->delimiter(',')
      ->expected(2)
      ->transform(whole_number_in(2, kMaxReps));
  sim->add_option("--changed", s.settings.changed, "Fraction of units that change")
      ->capture_default_str()
      ->check(number_in(0.0, 1.0));
  sim->add_option("--fold", s.settings.fold, "Fold change of the changed units")
      ->capture_default_str()
      ->check(number_in(1e-3, 1e3));
  sim->add_option("--phi", s.phi, "Dispersion of each group (one value for both)")
      ->delimiter(',')
      ->check(number_in(1e-3, 1e6));
  sim->add_option("--mean-count", s.settings.mean_count, "Median expected count")
      ->capture_default_str()
      ->check(number_in(1e-3, 1e6));
  sim->add_option("--spread", s.settings.spread, "Standard deviation of the log rates")
      ->capture_default_str()
      ->check(number_in(0.0, kMaxSpread));
  sim->add_option("--abundance", s.settings.abundance,
                  "Mean counts: lognormal (median --mean-count, log sd --spread), or real-like "
                  "(also a 30 % low component of median 1.5 and log sd 1)")
      ->transform(CLI::CheckedTransformer(std::map<std::string, Abundance>{
          {"lognormal", Abundance::lognormal}, {"real-like", Abundance::real_like}}))
      ->default_str("lognormal");
  sim->add_option("--dispersion-model", s.settings.dispersion_model,
                  "Dispersions: common (--phi per group), or trend (each unit its own phi_j, "
                  "written in the truth table; --phi is then ignored)")
      ->transform(CLI::CheckedTransformer(std::map<std::string, SimulatedDispersion>{
          {"common", SimulatedDispersion::common}, {"trend", SimulatedDispersion::trend}}))
      ->default_str("common");
  sim->add_option("--dispersion-trend", s.trend,
                  "Trend model: 1/phi_j centres on A + B / (unit's mean count)")
      ->delimiter(',')
      ->expected(2)
      ->default_str("0.02,0.3")
      ->check(number_above(0.0, 1e3).application_index(0))
      ->check(number_in(0.0, 1e3).application_index(1));
  sim->add_option("--dispersion-spread", s.settings.dispersion_spread,
                  "Trend model: standard deviation of log(1/phi_j) around the trend")
      ->capture_default_str()
      ->check(number_in(0.0, kMaxSpread));
  sim->add_option("--dispersion-tail", s.tail,
                  "Trend model: SHARE,SCALE, a share of the units whose log(1/phi_j) is raised by "
                  "an exponential of mean SCALE")
      ->delimiter(',')
      ->expected(2)
      ->default_str("0.1,0.8")
      ->check(number_in(0.0, 1.0).application_index(0))
      ->check(number_above(0.0, 10.0).application_index(1));
  sim->add_option("--dispersion-max", s.settings.dispersion_max, "Trend model: the largest 1/phi_j")
      ->capture_default_str()
      ->check(number_above(0.0, 1e3));
  sim->add_option("--seed", s.settings.seed, "Seed")
      ->capture_default_str()
      ->transform(whole_number_in(std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()));

  return sim;
}

CLI::App* add_report_command(CLI::App& app, ReportOptions& r) {
  CLI::App* report = app.add_subcommand(
      "report", "Build the HTML report of a finished run from its summary and results files");
  report
      ->add_option("--summary", r.summary,
                   "The run's summary (PREFIX.summary.json); its results file (and draws file, "
                   "when the run saved one) are read from the same folder")
      ->required();
  report->add_option("--output", r.output,
                     "The report's file (default: PREFIX.report.html beside the summary, "
                     "PREFIX.CONTRAST.report.html for a contrast of several)");
  report->add_option("--contrast", r.contrast,
                     "Of a run of several contrasts, the one to report, as its files name it: "
                     "NUMERATOR_vs_DENOMINATOR");

  return report;
}

// Hidden, for the workflow's check before any job: pairs of group labels (G1 G2 G1 G2 ...), each
// pair checked by the rule every design is checked by; silent and 0 when all pass.
int check_labels(const std::vector<std::string>& labels) {
  if (labels.empty() || labels.size() % 2 != 0) {
    throw Failure(ExitStatus::usage, "check-labels takes pairs of group labels: G1 G2 [G1 G2 ...]");
  }
  for (std::size_t i = 0; i < labels.size(); i += 2) {
    const std::string pair[2] = {labels[i], labels[i + 1]};
    check_rate_columns(pair, ExitStatus::usage, "check-labels");
  }
  return 0;
}

std::string table_cell(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

// The command-line reference, docs/cli.md, from the commands as they are registered (the
// analysis's options from the option table): `discotune reference > docs/cli.md`.
int write_reference(CLI::App& app) {
  std::string out =
      "# Command-line reference\n\n"
      "<!-- Made by `discotune reference > docs/cli.md` from the program's option table; a test "
      "keeps it current. -->\n\n"
      "Exit status: 0 success; 64 usage; 65 bad input data; 66 missing input; 70 internal "
      "error; 73 output cannot be written; 74 results written, but standard output or flushing "
      "failed; 75 another run holds the output folder (or the folder above it, or one inside "
      "it); 128 + N ended by signal N.\n";
  for (CLI::App* command :
       app.get_subcommands([](CLI::App* c) { return !c->get_group().empty(); })) {
    out += "\n## discotune " + command->get_name() + "\n\n" + command->get_description() +
           "\n\n| option | value | default | meaning |\n|---|---|---|---|\n";
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_name() == "--help") continue;
      const std::string value = option->get_type_name();
      std::string fallback = option->get_default_str();
      if (option->get_required()) fallback = "required";
      out += "| `" + option->get_name(false, true) + "` | " + table_cell(value) + " | " +
             table_cell(fallback) + " | " + table_cell(option->get_description()) + " |\n";
    }
  }
  std::fputs(out.c_str(), stdout);
  flush_standard_output();
  return 0;
}

// The help or the version, which the parser ends with: written to standard output, whose failure
// (a full disk, a closed pipe) is an error as for any other output.
int write_parser_text(const CLI::App& app, const CLI::Error& e) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = app.exit(e, out, err);
  std::fputs(err.str().c_str(), stderr);
  std::fputs(out.str().c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "discotune: error: standard output: cannot write: %s\n",
                 std::strerror(errno));
    return static_cast<int>(ExitStatus::io_error);
  }
  return status;
}

// When the parser refused more values than an option takes: "--seed given 2 times: give it once"
// when the option was given more than once, else "--reps takes at most 2 values, got 3"; empty
// for any other parse error. Any of the
// option's names counts, and "--name=value" as well as "--name value".
std::string repeated_option(CLI::App& app, const std::string& error, int argc, char** argv) {
  const std::size_t colon = error.find(": At Most ");
  if (colon == std::string::npos) return {};
  const std::string name = error.substr(0, colon);
  const CLI::Option* option = app.get_option_no_throw(name);
  for (CLI::App* command : app.get_subcommands()) {
    if (option == nullptr) option = command->get_option_no_throw(name);
  }
  if (option == nullptr) return {};
  int given = 0;
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view token(argv[i]);
    for (const std::string& l : option->get_lnames()) {
      const std::string spelled = "--" + l;
      if (token == spelled || token.rfind(spelled + "=", 0) == 0) ++given;
    }
    for (const std::string& s : option->get_snames()) {
      if (token == "-" + s) ++given;
    }
  }
  if (given >= 2) return name + " given " + std::to_string(given) + " times: give it once";
  // Too many values at once: "--reps: At Most 2 required but received 3".
  std::size_t most = 0;
  std::size_t received = 0;
  if (std::sscanf(error.c_str() + colon, ": At Most %zu required but received %zu", &most,
                  &received) != 2) {
    return {};
  }
  return name + " takes at most " + std::to_string(most) + (most == 1 ? " value" : " values") +
         ", got " + std::to_string(received);
}

// Builds the command line, parses it and runs the chosen command.
int run(int argc, char** argv) {
  CLI::App app{
      "discotune: Bayesian differential analysis of two-group count data, with a "
      "calibrated false discovery level.",
      "discotune"};
  app.set_version_flag("--version", std::string("discotune ") + DISCOTUNE_VERSION);
  app.require_subcommand(1);
  AnalyzeOptions a;
  SimulateOptions s;
  ReportOptions r;
  CLI::App* analyze = add_analyze_command(app, a);
  add_simulate_command(app, s);
  CLI::App* report = add_report_command(app, r);
  CLI::App* reference = app.add_subcommand("reference", "");  // hidden: docs/cli.md
  reference->group("");
  std::vector<std::string> labels_to_check;
  CLI::App* label_check = app.add_subcommand("check-labels", "");  // hidden: the workflow's
  label_check->group("");
  label_check->add_option("labels", labels_to_check);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return write_parser_text(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return write_parser_text(app, e);
  } catch (const CLI::CallForVersion& e) {
    return write_parser_text(app, e);
  } catch (const CLI::ParseError& e) {
    // One line: the parser's message, its echoed values made printable.
    const std::string repeated = repeated_option(app, e.what(), argc, argv);
    if (!repeated.empty()) {
      std::fprintf(stderr, "discotune: %s (see --help)\n", repeated.c_str());
    } else {
      std::fprintf(stderr, "discotune: %s (see --help)\n", printable(e.what(), 400).c_str());
    }
    return static_cast<int>(ExitStatus::usage);
  }

  try {
    if (analyze->parsed()) return run_analyze(a, *analyze);
    if (reference->parsed()) return write_reference(app);
    if (label_check->parsed()) return check_labels(labels_to_check);
    if (report->parsed()) return run_report(r, *report);
    return run_simulate(s);
  } catch (const Failure& f) {
    std::fprintf(stderr, "discotune: error: %s\n", printable(f.what(), 4000).c_str());
    return static_cast<int>(f.status());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "discotune: error: out of memory\n");
    return static_cast<int>(ExitStatus::internal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "discotune: internal error: %s\n", e.what());
    return static_cast<int>(ExitStatus::internal);
  }
}

}  // namespace

// Setting up the options can fail too (an allocation); nothing leaves main as an exception.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (...) {
    std::fprintf(stderr, "discotune: internal error while setting up the command line\n");
    return static_cast<int>(ExitStatus::internal);
  }
}
