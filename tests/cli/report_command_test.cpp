// `discotune report --summary FILE`: the HTML report of a finished run rebuilt from its files,
// beside the summary or where --output says, the same bytes each time; bad inputs with their
// exit status and message, and nothing written.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/summary.hpp"
#include "cli_support.hpp"

namespace discotune::cli_test {
namespace {

// The bundled example analysed once, for every test here.
class ReportCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new TempDir;
    const Outcome o = run_program(
        {"analyze", "--counts", (kExamples / "example.counts.tsv").string(), "--samples",
         (kExamples / "example.samples.csv").string(), "--outdir", (*run_ / "out").string(),
         "--threads", "2", "--calibration-tables", "16", "--quiet"},
        run_->path());
    ASSERT_EQ(o.status, 0) << o;
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static fs::path out() { return *run_ / "out"; }
  static TempDir* run_;
};

TempDir* ReportCommand::run_ = nullptr;

// Every kind of summary the program writes reads back into the typed summary and writes out as
// the same text: the schema of the writer and of the reader are one.
TEST(SummarySchema, EveryKindOfRunReadsBackToTheSameText) {
  const std::vector<std::string> base{"analyze",
                                      "--counts",
                                      (kExamples / "example.counts.tsv").string(),
                                      "--samples",
                                      (kExamples / "example.samples.csv").string(),
                                      "--quiet",
                                      "--threads",
                                      "2",
                                      "--outdir",
                                      "out"};
  const std::vector<std::vector<std::string>> kinds{
      {"--truth", (kExamples / "example.truth.tsv").string(), "--draws-units", "unit000001",
       "--report", "--calibration-tables", "16"},
      {"--dispersion", "common", "--calibration", "search", "--keep", "3"},
      {"--engine", "exact", "--keep", "40", "--calibration-keep", "20", "--n-sim", "400"}};
  for (const std::vector<std::string>& kind : kinds) {
    const TempDir dir;
    std::vector<std::string> args = base;
    args.insert(args.end(), kind.begin(), kind.end());
    const Outcome o = run_program(args, dir.path());
    ASSERT_EQ(o.status, 0) << o;
    const std::string text = read_file(dir / "out" / "discotune.summary.json");
    const cli::Summary summary = cli::summary_from_text(text, "the summary");
    EXPECT_EQ(cli::summary_text(summary), text) << kind[1];
  }
}

TEST_F(ReportCommand, RebuildsThePageBesideTheSummaryAndWhereAsked) {
  const TempDir dir;
  for (const char* name : {"discotune.summary.json", "discotune.results.tsv"}) {
    fs::copy_file(out() / name, dir / name);
  }
  const Outcome o = run_program({"report", "--summary", "discotune.summary.json"}, dir.path());
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_EQ(o.out, "wrote discotune.report.html\n");
  EXPECT_EQ(o.err, "");
  const std::string page = read_file(dir / "discotune.report.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("<svg id=\"ma-plot\""), std::string::npos);

  // Elsewhere, into a folder that does not exist yet: the same bytes.
  const Outcome elsewhere =
      run_program({"report", "--summary", (dir / "discotune.summary.json").string(), "--output",
                   (dir / "pages" / "run.html").string()},
                  dir.path());
  ASSERT_EQ(elsewhere.status, 0) << elsewhere;
  EXPECT_EQ(elsewhere.out, "wrote " + (dir / "pages" / "run.html").string() + "\n");
  EXPECT_EQ(read_file(dir / "pages" / "run.html"), page);
  EXPECT_EQ(files_under(dir.path()),
            (std::set<std::string>{"discotune.summary.json", "discotune.results.tsv",
                                   "discotune.report.html", "pages/run.html"}));
}

// The results file is the one the summary names, in the summary's folder; a draws file the
// summary names is read when it is there, and its absence is a warning.
TEST_F(ReportCommand, FindsTheRunsFilesBesideTheSummary) {
  const TempDir dir;
  json summary = json::parse(read_file(out() / "discotune.summary.json"));
  summary["outputs"]["results"] = "/somewhere/else/a.results.tsv";
  summary["outputs"]["draws"] = "/somewhere/else/a.draws.tsv";
  write_file(dir / "a.summary.json", summary.dump(2));
  fs::copy_file(out() / "discotune.results.tsv", dir / "a.results.tsv");

  const Outcome missing = run_program({"report", "--summary", "a.summary.json"}, dir.path());
  ASSERT_EQ(missing.status, 0) << missing;
  EXPECT_EQ(missing.err,
            "discotune: warning: the draws file 'a.draws.tsv' that the summary names is missing: "
            "the report is built without it\n");
  EXPECT_EQ(read_file(dir / "a.report.html").find("draws-plot"), std::string::npos);

  write_file(dir / "a.draws.tsv",
             "chain\tdraw\ttrend_alpha\tlog2_ratio[unit000865]\n"
             "1\t1\t1.6\t3.1\n1\t2\t1.7\t2.9\n2\t1\t1.5\t3.0\n");
  const Outcome found = run_program({"report", "--summary", "a.summary.json"}, dir.path());
  ASSERT_EQ(found.status, 0) << found;
  EXPECT_EQ(found.err, "");
  EXPECT_NE(read_file(dir / "a.report.html").find("<svg id=\"draws-plot\""), std::string::npos);
}

// The page never replaces a file the run reads, under any spelling, nor a link or a device that
// holds its name; an analysis never writes over its own inputs.
TEST_F(ReportCommand, NeverReplacesItsInputsOrWhatIsNotAFile) {
  const TempDir dir;
  for (const char* name : {"discotune.summary.json", "discotune.results.tsv"}) {
    fs::copy_file(out() / name, dir / name);
  }
  fs::create_symlink("elsewhere.html", dir / "link.html");
  fs::create_directory(dir / "folder");
  const std::string summary = read_file(dir / "discotune.summary.json");
  const std::string results = read_file(dir / "discotune.results.tsv");
  const std::set<std::string> before = files_under(dir.path());
  const struct {
    const char* output;
    const char* message;
  } cases[] = {
      {"discotune.summary.json",
       "discotune: error: --output 'discotune.summary.json' is the run's own summary: name "
       "another file\n"},
      {"./discotune.results.tsv",
       "discotune: error: --output './discotune.results.tsv' is the run's own results table: "
       "name another file\n"},
      {"link.html",
       "discotune: error: --output names 'link.html', which is not a regular file (a link, a "
       "device or a folder): name a file\n"},
      {"/dev/stdout",
       "discotune: error: --output names '/dev/stdout', which is not a regular file (a link, a "
       "device or a folder): name a file\n"},
      {"/dev/null",
       "discotune: error: --output names '/dev/null', which is not a regular file (a link, a "
       "device or a folder): name a file\n"},
      {"folder",
       "discotune: error: --output names 'folder', which is not a regular file (a link, a "
       "device or a folder): name a file\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_program(
        {"report", "--summary", "discotune.summary.json", "--output", c.output}, dir.path());
    EXPECT_EQ(o.status, 64) << c.output << "\n" << o;
    EXPECT_EQ(o.err, c.message) << c.output;
    EXPECT_EQ(o.out, "") << c.output;
    EXPECT_EQ(files_under(dir.path()), before) << c.output;
    EXPECT_EQ(read_file(dir / "discotune.summary.json"), summary) << c.output;
    EXPECT_EQ(read_file(dir / "discotune.results.tsv"), results) << c.output;
  }
  fs::copy_file(kExamples / "example.counts.tsv", dir / "c.results.tsv");
  const std::string counts = read_file(dir / "c.results.tsv");
  const Outcome o = run_program(
      {"analyze", "--counts", "c.results.tsv", "--samples",
       (kExamples / "example.samples.csv").string(), "--outdir", ".", "--prefix", "c", "--quiet"},
      dir.path());
  EXPECT_EQ(o.status, 64) << o;
  EXPECT_EQ(o.err,
            "discotune: error: the output file './c.results.tsv' is the run's own count table: "
            "choose another --outdir or --prefix\n");
  EXPECT_EQ(read_file(dir / "c.results.tsv"), counts);
}

TEST_F(ReportCommand, RefusesBadInputsAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // standard error starts with this
  };
  const TempDir dir;
  fs::copy_file(out() / "discotune.summary.json", dir / "alone.summary.json");
  write_file(dir / "broken.summary.json", "{\"program\": \"discotune\", ");
  write_file(dir / "list.summary.json", "[]");
  write_file(dir / "plain.json", "{\"program\": \"discotune\"}");
  // Files past the limits, sparse: a summary of 256 MiB and a byte, results of 4 GiB and a byte.
  write_file(dir / "huge.summary.json", "{}");
  fs::resize_file(dir / "huge.summary.json", (std::uintmax_t{256} << 20) + 1);
  write_file(dir / "big.summary.json", "{\"outputs\": {\"results\": \"big.results.tsv\"}}");
  write_file(dir / "big.results.tsv", "id\n");
  fs::resize_file(dir / "big.results.tsv", (std::uintmax_t{4} << 30) + 1);
  const std::set<std::string> before = files_under(dir.path());
  const std::vector<Case> cases = {
      {"no summary",
       {"report", "--summary", "none.summary.json"},
       66,
       "discotune: error: none.summary.json: no such file\n"},
      {"summary is a folder",
       {"report", "--summary", "."},
       66,
       "discotune: error: .: is a directory, not a file\n"},
      {"malformed JSON",
       {"report", "--summary", "broken.summary.json"},
       65,
       "discotune: error: broken.summary.json: not a JSON summary: "},
      {"not an object",
       {"report", "--summary", "list.summary.json"},
       65,
       "discotune: error: list.summary.json: not a discotune summary: the JSON text is not an "
       "object\n"},
      {"summary is a device",
       {"report", "--summary", "/dev/zero"},
       65,
       "discotune: error: /dev/zero: is a device, not a file\n"},
      {"summary past the limit",
       {"report", "--summary", "huge.summary.json"},
       65,
       "discotune: error: huge.summary.json: is larger than 268435456 bytes, more than any run "
       "writes: not an output of a run\n"},
      {"results past the limit",
       {"report", "--summary", "big.summary.json"},
       65,
       "discotune: error: big.results.tsv: is larger than 4294967296 bytes, more than any run "
       "writes: not an output of a run\n"},
      {"results cannot be told",
       {"report", "--summary", "plain.json"},
       65,
       "discotune: error: plain.json: names no results file (outputs.results)"},
      {"no results file",
       {"report", "--summary", "alone.summary.json"},
       66,
       "discotune: error: discotune.results.tsv: no such file\n"},
      {"output is a folder name",
       {"report", "--summary", "alone.summary.json", "--output", "pages/"},
       64,
       "discotune: error: --output must name a file, got 'pages/'\n"},
      {"no --summary", {"report"}, 64, "discotune: "},
  };
  for (const Case& c : cases) {
    const Outcome o = run_program(c.args, dir.path());
    EXPECT_EQ(o.status, c.status) << c.name << "\n" << o;
    EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << c.name << "\n" << o;
    EXPECT_EQ(lines_of(o.err).size(), 1u) << c.name << "\n" << o;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(files_under(dir.path()), before) << c.name;
  }
}

}  // namespace
}  // namespace discotune::cli_test
