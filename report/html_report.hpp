// The report of an analysis: one self-contained HTML page (inline SVG plots and inline CSS, no
// script, nothing loaded from elsewhere) built from a finished run's output files — the
// summary JSON, the results table and, when the run saved them, the draws. `analyze --report`
// builds it from the texts it is about to publish and `discotune report` from the files, so
// both give the same bytes: the page depends on those texts alone (no clock, no paths but the
// ones the summary holds).
//
// A summary from an older run or from the exact engine lacks some keys (the diagnostics, the
// per-unit dispersions, the null curve): the page draws what it can and says what is not
// available. Malformed input (text that is not JSON, a key of the wrong type, a results table
// without its columns or with a value that is not a number) is a bad-data Failure naming the
// file and what is wrong.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/summary.hpp"
#include "io/count_matrix.hpp"

namespace discotune::cli {

struct ReportSources {
  std::string summary_json;
  std::string results_tsv;
  std::optional<std::string> draws_tsv;
  // The run's counts, for the samples' figures and the top genes' counts: the matrix analyze
  // holds, or the count table the summary names read back. Without them those figures say so.
  const CountMatrix* counts = nullptr;
  // The files' names as messages show them (never written into the page).
  std::string summary_name = "the summary";
  std::string results_name = "the results table";
  std::string draws_name = "the draws table";
};

std::string html_report(const ReportSources& sources);

// The same page from the run's summary in memory (analyze --report); `sources.summary_json` is
// not read. html_report(sources) reads the summary from its text and gives the same page.
std::string html_report(const Summary& summary, const ReportSources& sources);

// The outputs of a finished run, found from its summary file: the results beside it (the file
// name of the summary's outputs.results, else the summary's name with .summary.json replaced
// by .results.tsv), the draws likewise from outputs.draws when that key is present. A draws
// file that the summary names but that is missing is left out with a warning (one line, in
// `warnings`). The count table the summary names (inputs.counts, as the run was given it) is
// read too, for the samples' figures; when it is gone or cannot be read (or the counts came
// from per-sample files), the page is built without them and a warning says so. A missing summary
// or results file is a missing-input Failure; a summary that is not JSON, or whose results file
// cannot be told, a bad-data one. A summary of several contrasts is read for the one `contrast`
// names (NUMERATOR_vs_DENOMINATOR, as its files are named); without one, or with one it does not
// hold, a usage Failure lists the contrasts it holds.
struct RunOutputs {
  Summary summary;  // read from sources.summary_json
  ReportSources sources;
  std::shared_ptr<const CountMatrix> counts;  // what sources.counts points to
  std::vector<std::string> warnings;
};
RunOutputs read_run_outputs(const std::string& summary_path, const std::string& contrast = {});

// Where `discotune report` writes the page by default: beside the summary, PREFIX.report.html
// (PREFIX the summary's file name without .summary.json, or without .json), or
// PREFIX.CONTRAST.report.html for a contrast of several.
std::string default_report_path(const std::string& summary_path, const std::string& contrast = {});

}  // namespace discotune::cli
