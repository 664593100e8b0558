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

#include <optional>
#include <string>
#include <vector>

#include "analysis/summary.hpp"

namespace discotune::cli {

struct ReportSources {
  std::string summary_json;
  std::string results_tsv;
  std::optional<std::string> draws_tsv;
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
// `warnings`). A missing summary or results file is a missing-input Failure; a summary that
// is not JSON, or whose results file cannot be told, a bad-data one.
struct RunOutputs {
  Summary summary;  // read from sources.summary_json
  ReportSources sources;
  std::vector<std::string> warnings;
};
RunOutputs read_run_outputs(const std::string& summary_path);

// Where `discotune report` writes the page by default: beside the summary, PREFIX.report.html
// (PREFIX the summary's file name without .summary.json, or without .json).
std::string default_report_path(const std::string& summary_path);

}  // namespace discotune::cli
