// libdiscotune_analysis.so against the program: for a table of option sets (both engines, both
// calibrations, both dispersion models, sheet scale factors and library sizes, several chains and
// saved draws), the library's results, scale-factor and draws texts are byte-identical to the
// files the program writes for the same inputs, and its summary is the program's but for the
// file names and the timings, through dta_options and through a request set by option names
// alike. A request refuses what it cannot read. Its dynamic symbol table holds exactly the names
// of its header.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "discotune/analysis.h"
#include "io/count_matrix.hpp"

namespace discotune::analysis_test {
namespace {

using namespace discotune::cli_test;

const fs::path kCounts = kExamples / "example.counts.tsv";
const fs::path kSheet = kExamples / "example.samples.csv";

// The example as the library takes it, with the sheet's groups and scale factors.
struct Example {
  cli::CountMatrix matrix = cli::read_count_matrix(kCounts.string());
  std::vector<std::int32_t> group{1, 1, 1, 2, 2, 2};
  std::vector<std::int32_t> scale_factors{900, 908, 1153, 819, 801, 837};
  std::vector<const char*> ids, samples;
  Example() {
    for (const std::string& id : matrix.unit_ids) ids.push_back(id.c_str());
    for (const std::string& s : matrix.samples) samples.push_back(s.c_str());
  }
};

struct Case {
  const char* name;
  bool sheet;  // the sample sheet's labels and scale factors; otherwise group lists
  std::vector<std::string> args;
  std::function<void(dta_options&)> options;  // empty: options only a request can give
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kLists{"--group1", "control_1,control_2,control_3", "--group2",
                                      "treated_1,treated_2,treated_3"};

std::vector<Case> cases() {
  return {
      // 16 tables, not the example's growth to 2^19 synthetic units: these compare texts.
      {"FastListsAndLibrarySizes",
       false,
       {"--seed", "7", "--calibration-tables", "16"},
       [](dta_options& o) {
         o.seed = 7;
         o.calibration_tables = 16;
       }},
      {"FastSearchCommonPriors",
       true,
       {"--calibration", "search", "--dispersion", "common", "--n-sim", "500", "--fdr", "0.1",
        "--beta-shape", "2", "--theta-scale", "0.5"},
       [](dta_options& o) {
         o.calibration = DTA_CALIBRATION_SEARCH;
         o.dispersion = DTA_DISPERSION_COMMON;
         o.n_sim = 500;
         o.fdr = 0.1;
         o.beta_shape = 2;
         o.theta_scale = 0.5;
       }},
      {"FastNullCurveTablesAndMinimum",
       true,
       {"--min-mean-count", "3", "--calibration-tables", "2", "--keep", "100", "--burnin", "30"},
       [](dta_options& o) {
         o.min_mean_count = 3;
         o.calibration_tables = 2;
         o.keep = 100;
         o.burnin = 30;
       }},
      {"FastTwoChainsAndDraws",
       true,
       {"--chains", "2", "--keep", "60", "--calibration-tables", "16", "--draws-units",
        "unit000001", "--save-draws"},
       {}},
      {"ExactShortChains",
       true,
       {"--engine", "exact", "--burnin", "20", "--keep", "50", "--calibration-burnin", "20",
        "--calibration-keep", "50", "--n-sim", "300"},
       [](dta_options& o) {
         o.engine = DTA_ENGINE_EXACT;
         o.burnin = 20;
         o.keep = 50;
         o.calibration_burnin = 20;
         o.calibration_keep = 50;
         o.n_sim = 300;
       }},
  };
}

// The summary without what names files or measures time, with the scale factors' source as the
// library names the caller's.
json comparable(json summary) {
  for (const char* key : {"counts", "samples", "format"}) summary["inputs"].erase(key);
  if (summary["scale_factors"]["source"] == "sample sheet") {
    summary["scale_factors"]["source"] = "given";
  }
  summary.erase("outputs");
  summary.erase("timings_seconds");
  return summary;
}

class AgainstTheProgram : public testing::TestWithParam<Case> {};

// The library's texts and summary against the program's files.
void expect_same_as_program(dta_result* result, const fs::path& out, bool draws) {
  EXPECT_EQ(dta_result_text(result, DTA_TEXT_RESULTS), read_file(out / "discotune.results.tsv"));
  std::string scale_factors = read_file(out / "discotune.scale_factors.tsv");
  for (std::size_t at; (at = scale_factors.find("\tsample sheet\t")) != std::string::npos;) {
    scale_factors.replace(at, 14, "\tgiven\t");
  }
  EXPECT_EQ(dta_result_text(result, DTA_TEXT_SCALE_FACTORS), scale_factors);
  if (draws) {
    ASSERT_NE(dta_result_text(result, DTA_TEXT_DRAWS), nullptr);
    EXPECT_EQ(dta_result_text(result, DTA_TEXT_DRAWS), read_file(out / "discotune.draws.tsv"));
  } else {
    EXPECT_EQ(dta_result_text(result, DTA_TEXT_DRAWS), nullptr);
  }
  const json library = json::parse(dta_result_text(result, DTA_TEXT_SUMMARY));
  const json written = json::parse(read_file(out / "discotune.summary.json"));
  EXPECT_EQ(comparable(library), comparable(written));
  dta_summary summary;
  ASSERT_EQ(dta_result_summary(result, &summary), DTA_OK);
  EXPECT_EQ(summary.cut, written["units"]["declared"].get<std::int32_t>());
  EXPECT_EQ(summary.n_fitted, written["units"]["fitted"].get<std::int64_t>());
  EXPECT_EQ(summary.pooled_phi, written["dispersion"]["pooled"].get<double>());
  EXPECT_EQ(summary.n_warnings, static_cast<std::int32_t>(written["warnings"].size()));
}

// The command line's options as a request: each --name with its value, a flag "true".
dta_request* request_of_args(const std::vector<std::string>& args) {
  dta_request* request = dta_request_new();
  char message[256];
  EXPECT_EQ(dta_request_set(request, "threads", "2", message, sizeof message), DTA_OK) << message;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = args[i].substr(2);
    const bool flag = i + 1 == args.size() || args[i + 1].rfind("--", 0) == 0;
    const std::string value = flag ? "true" : args[++i];
    EXPECT_EQ(dta_request_set(request, name.c_str(), value.c_str(), message, sizeof message),
              DTA_OK)
        << name << ": " << message;
  }
  return request;
}

// The example run by a request of the command line's `args`; NULL, and a failure, when the run
// fails.
dta_result* run_request(const Example& e, const std::vector<std::string>& args,
                        const char* const labels[2], const std::int32_t* factors) {
  dta_request* request = request_of_args(args);
  EXPECT_EQ(dta_request_set_names(request, e.ids.data(), e.samples.data(), labels[0], labels[1]),
            DTA_OK);
  dta_result* result = nullptr;
  char message[512];
  const int status =
      dta_run_request(e.matrix.counts.data(), static_cast<std::int64_t>(e.matrix.n_units()), 6,
                      e.group.data(), factors, request, &result, message, sizeof message);
  dta_request_free(request);
  EXPECT_EQ(status, DTA_OK) << message;
  return result;
}

TEST_P(AgainstTheProgram, SameTextsAndSummary) {
  const Case& c = GetParam();
  const TempDir dir;
  std::vector<std::string> args{
      "analyze",   "--counts", kCounts.string(), "--outdir", (dir / "out").string(),
      "--threads", "2",        "--quiet"};
  if (c.sheet) {
    args.insert(args.end(), {"--samples", kSheet.string()});
  } else {
    args.insert(args.end(), kLists.begin(), kLists.end());
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome program = run_program(args, dir.path());
  ASSERT_EQ(program.status, 0) << program;
  const bool draws = fs::exists(dir / "out" / "discotune.draws.tsv");

  const Example e;
  const char* labels[2] = {c.sheet ? "control" : nullptr, c.sheet ? "treated" : nullptr};
  const auto n_units = static_cast<std::int64_t>(e.matrix.n_units());
  const std::int32_t* factors = c.sheet ? e.scale_factors.data() : nullptr;
  char message[512];
  if (c.options) {
    dta_options o;
    dta_options_default(&o);
    o.threads = 2;
    o.unit_ids = e.ids.data();
    o.sample_names = e.samples.data();
    o.group_labels[0] = labels[0];
    o.group_labels[1] = labels[1];
    c.options(o);
    dta_result* result = nullptr;
    ASSERT_EQ(dta_run(e.matrix.counts.data(), n_units, 6, e.group.data(), factors, &o, &result,
                      message, sizeof message),
              DTA_OK)
        << message;
    expect_same_as_program(result, dir / "out", draws);
    dta_result_free(result);
  }
  dta_result* result = run_request(e, c.args, labels, factors);
  ASSERT_NE(result, nullptr);
  expect_same_as_program(result, dir / "out", draws);
  dta_result_free(result);
}

// A sheet of the example's samples with a condition, a batch crossed with it and a numeric
// covariate, and the same columns as the library's sample data.
struct DesignSheet {
  std::vector<std::string> names{"condition", "batch", "depth", "paired"};
  std::vector<std::vector<std::string>> columns{
      {"control", "control", "control", "treated", "treated", "treated"},
      {"b1", "b2", "b1", "b2", "b1", "b2"},
      {"1.5", "2.25", "0.75", "3", "1.25", "2"},
      {"control", "control", "control", "treated", "treated", "treated"}};

  std::string text() const {
    std::string out = "sample";
    for (const std::string& name : names) out += "," + name;
    out += "\n";
    const Example e;
    for (std::size_t s = 0; s < e.samples.size(); ++s) {
      out += e.samples[s];
      for (const auto& column : columns) out += "," + column[s];
      out += "\n";
    }
    return out;
  }
  void set(dta_request* request) const {
    char message[256];
    for (std::size_t c = 0; c < names.size(); ++c) {
      std::vector<const char*> values;
      for (const std::string& v : columns[c]) values.push_back(v.c_str());
      EXPECT_EQ(dta_request_set_sample_column(request, names[c].c_str(),
                                              static_cast<std::int32_t>(values.size()),
                                              values.data(), message, sizeof message),
                DTA_OK)
          << message;
    }
  }
};

// The program run on the design sheet, the library on its columns: the same texts and summary for
// a design it fits (its summary naming design, contrast and nuisance columns), and the same
// refusal, status and message (the sheet's path read as "sample_data"), for those it cannot.
TEST(Design, SameAsTheProgramOnTheSheetsColumns) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"batch and covariate",
       {"--design", "~ batch + depth + condition", "--contrast", "condition,treated,control",
        "--keep", "60", "--calibration-tables", "2"},
       0},
      {"confounded",
       {"--design", "~ paired + condition", "--keep", "60", "--calibration-tables", "2"},
       DTA_BAD_DATA},
      {"level missing",
       {"--design", "~ batch + condition", "--contrast", "condition,a,control"},
       DTA_USAGE},
      {"exact engine", {"--design", "~ batch + condition", "--engine", "exact"}, DTA_USAGE},
  };
  const DesignSheet sheet;
  const TempDir dir;
  const fs::path sheet_path = dir / "design.csv";
  write_file(sheet_path, sheet.text());
  const Example e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"analyze",
                                  "--counts",
                                  kCounts.string(),
                                  "--samples",
                                  sheet_path.string(),
                                  "--outdir",
                                  (dir / "out").string(),
                                  "--threads",
                                  "2",
                                  "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome program = run_program(args, dir.path());
    ASSERT_EQ(program.status, c.status) << program;

    dta_request* request = request_of_args(c.args);
    sheet.set(request);
    ASSERT_EQ(dta_request_set_names(request, e.ids.data(), e.samples.data(), nullptr, nullptr),
              DTA_OK);
    dta_result* result = nullptr;
    char message[512];
    const int status =
        dta_run_request(e.matrix.counts.data(), static_cast<std::int64_t>(e.matrix.n_units()), 6,
                        nullptr, nullptr, request, &result, message, sizeof message);
    dta_request_free(request);
    ASSERT_EQ(status, c.status) << message;
    if (status != DTA_OK) {
      std::string expected = program.err;
      const std::string start = "discotune: error: ";
      ASSERT_EQ(expected.rfind(start, 0), 0U) << program;
      expected = expected.substr(start.size(), expected.size() - start.size() - 1);
      for (std::size_t at; (at = expected.find(sheet_path.string())) != std::string::npos;) {
        expected.replace(at, sheet_path.string().size(), "sample_data");
      }
      EXPECT_EQ(message, expected);
      EXPECT_EQ(result, nullptr);
      continue;
    }
    expect_same_as_program(result, dir / "out", false);
    const json summary = json::parse(dta_result_text(result, DTA_TEXT_SUMMARY));
    EXPECT_EQ(summary["design"], "~ batch + depth + condition");
    EXPECT_EQ(
        summary["contrast"],
        json({{"column", "condition"}, {"numerator", "treated"}, {"denominator", "control"}}));
    EXPECT_EQ(summary["nuisance_columns"], json::array({"batch[b1]", "depth"}));
    dta_result_free(result);
  }
}

// Under a design the samples' data choose the groups: a group or labels beside it, a column of
// another length and a term the data lack are refused.
TEST(Design, RefusesGroupsBesideItAndDataThatDoNotFit) {
  const Example e;
  const DesignSheet sheet;
  const char* short_column[] = {"b1", "b2"};
  const auto n_units = static_cast<std::int64_t>(e.matrix.n_units());
  const struct {
    const char* formula;
    bool group, labels, short_data;
    int status;
    const char* message;
  } cases[] = {
      {"~ batch + condition", true, false, false, DTA_USAGE,
       "group is given beside a design or a contrast, which choose the groups from the samples' "
       "data: pass NULL"},
      {"~ batch + condition", false, true, false, DTA_USAGE,
       "group labels are given beside a design or a contrast, whose levels name the groups: pass "
       "NULL"},
      {"~ batch + condition", false, false, true, DTA_USAGE,
       "sample data column 'batch' has 2 values for 6 samples"},
      {"~ lane + condition", false, false, false, DTA_USAGE,
       "--design: 'lane' is no column of the sample sheet sample_data that a design may name (it "
       "has 'condition', 'batch', 'depth' and 'paired')"},
  };
  char message[512];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    dta_request* request = dta_request_new();
    ASSERT_EQ(dta_request_set(request, "design", c.formula, message, sizeof message), DTA_OK);
    sheet.set(request);
    if (c.short_data) {
      ASSERT_EQ(
          dta_request_set_sample_column(request, "batch", 2, short_column, message, sizeof message),
          DTA_OK);
    }
    if (c.labels) dta_request_set_names(request, nullptr, nullptr, "control", "treated");
    dta_result* result = nullptr;
    EXPECT_EQ(
        dta_run_request(e.matrix.counts.data(), n_units, 6, c.group ? e.group.data() : nullptr,
                        nullptr, request, &result, message, sizeof message),
        c.status);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(result, nullptr);
    dta_request_free(request);
  }
  dta_request* request = dta_request_new();
  EXPECT_EQ(dta_request_set(request, "design", "~ batch * condition", message, sizeof message),
            DTA_USAGE);
  EXPECT_STREQ(message,
               "--design '~ batch * condition': the term 'batch * condition' is an interaction; "
               "only additive terms (column names joined by '+') are supported");
  dta_request_free(request);
}

// Given scale factors are checked for every analysed sample: under a design a third level's
// samples are analysed too.
TEST(Design, RefusesAGivenScaleFactorOfZeroOfAnotherLevelsSample) {
  const Example e;
  const char* levels[] = {"a", "a", "b", "b", "c", "c"};
  std::vector<std::int32_t> factors = e.scale_factors;
  factors[5] = 0;
  char message[256];
  dta_request* request = dta_request_new();
  ASSERT_EQ(dta_request_set(request, "design", "~ level", message, sizeof message), DTA_OK);
  ASSERT_EQ(dta_request_set_sample_column(request, "level", 6, levels, message, sizeof message),
            DTA_OK);
  ASSERT_EQ(dta_request_set_names(request, e.ids.data(), e.samples.data(), nullptr, nullptr),
            DTA_OK);
  dta_result* result = nullptr;
  const auto n_units = static_cast<std::int64_t>(e.matrix.n_units());
  EXPECT_EQ(dta_run_request(e.matrix.counts.data(), n_units, 6, nullptr, factors.data(), request,
                            &result, message, sizeof message),
            DTA_BAD_DATA);
  EXPECT_STREQ(message, "scale factors: sample 'treated_3' has 0; a scale factor must be positive");
  EXPECT_EQ(result, nullptr);
  dta_request_free(request);
}

// What a request cannot read is refused when it is set, with the option's name, and leaves the
// request as it was; the rules on which options go together are the run's, as on the command
// line.
TEST(Request, RefusesWhatItCannotReadAndKeepsItsRules) {
  const struct {
    const char* name;
    const char* value;
    const char* message;
  } refused[] = {
      {"no-such-option", "1", "no option 'no-such-option' (see discotune --help)"},
      {"chains", "four", "--chains: 'four' is not a whole number"},
      {"chains", "2.5", "--chains: '2.5' is not a whole number"},
      {"fdr", "5%", "--fdr: '5%' is not a number"},
      {"save_draws", "maybe", "--save-draws: 'maybe' is not true or false"},
  };
  dta_request* request = dta_request_new();
  char message[256];
  for (const auto& r : refused) {
    EXPECT_EQ(dta_request_set(request, r.name, r.value, message, sizeof message), DTA_USAGE)
        << r.name;
    EXPECT_STREQ(message, r.message);
  }
  EXPECT_EQ(dta_request_set(request, "chains", nullptr, message, sizeof message), DTA_USAGE);
  EXPECT_EQ(dta_request_set(nullptr, "chains", "2", message, sizeof message), DTA_USAGE);

  const Example e;
  const auto n_units = static_cast<std::int64_t>(e.matrix.n_units());
  const auto run = [&](dta_request* r) {
    dta_result* result = nullptr;
    const int status = dta_run_request(e.matrix.counts.data(), n_units, 6, e.group.data(), nullptr,
                                       r, &result, message, sizeof message);
    dta_result_free(result);
    return status;
  };
  ASSERT_EQ(dta_request_set(request, "engine", "exact", message, sizeof message), DTA_OK);
  ASSERT_EQ(dta_request_set(request, "chains", "2", message, sizeof message), DTA_OK);
  EXPECT_EQ(run(request), DTA_USAGE);
  EXPECT_STREQ(message,
               "--chains needs the fast engine: the exact engine runs the libraries' one chain "
               "per stage");
  ASSERT_EQ(dta_request_set(request, "fdr", "2", message, sizeof message), DTA_OK);
  EXPECT_EQ(run(request), DTA_USAGE);
  EXPECT_STREQ(message, "--fdr: 2 is not a number in [0, 1]");
  dta_request_free(request);
}

// The report of a run in process is the page `discotune report` builds from the run's texts
// written as its files; with saved draws it has their plot, which needs no file names. It is made
// once and stays at one address until the result is freed.
TEST(Report, IsTheProgramsPageOfTheSameTexts) {
  const Example e;
  const char* const labels[2] = {"control", "treated"};
  for (const bool draws : {false, true}) {
    dta_result* result =
        run_request(e,
                    draws ? std::vector<std::string>{"--keep", "40", "--calibration-tables", "16",
                                                     "--draws-units", "unit000001", "--save-draws"}
                          : std::vector<std::string>{"--keep", "40", "--calibration-tables", "16"},
                    labels, nullptr);
    ASSERT_NE(result, nullptr);
    const char* page = dta_result_text(result, DTA_TEXT_REPORT);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dta_result_text(result, DTA_TEXT_REPORT), page);
    EXPECT_EQ(std::string(page).find("draws-plot") != std::string::npos, draws);
    if (!draws) {
      const TempDir dir;
      write_file(dir / "run.summary.json", dta_result_text(result, DTA_TEXT_SUMMARY));
      write_file(dir / "run.results.tsv", dta_result_text(result, DTA_TEXT_RESULTS));
      const Outcome program =
          run_program({"report", "--summary", (dir / "run.summary.json").string()}, dir.path());
      ASSERT_EQ(program.status, 0) << program;
      EXPECT_EQ(page, read_file(dir / "run.report.html"));
    }
    dta_result_free(result);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, AgainstTheProgram, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// `command`'s standard output, line by line.
std::vector<std::string> output_lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string line;
  for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(ch));
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

TEST(Exports, ExactlyTheFunctionsOfTheHeader) {
  const std::set<std::string> expected{"dta_options_default",
                                       "dta_run",
                                       "dta_request_new",
                                       "dta_request_free",
                                       "dta_request_set",
                                       "dta_request_set_names",
                                       "dta_request_set_sample_column",
                                       "dta_run_request",
                                       "dta_result_free",
                                       "dta_result_real_column",
                                       "dta_result_integer_column",
                                       "dta_result_scale_factors",
                                       "dta_result_summary",
                                       "dta_result_text",
                                       "dta_result_warning",
                                       "dta_version"};
  std::set<std::string> defined;
  for (const std::string& line :
       output_lines(std::string("nm -D --defined-only '") + DISCOTUNE_ANALYSIS_LIBRARY + "'")) {
    const std::vector<std::string> words = split(line, ' ');
    ASSERT_EQ(words.size(), 3U) << line;
    EXPECT_EQ(words[1], "T") << line;
    defined.insert(words[2]);
  }
  EXPECT_EQ(defined, expected);
}

TEST(Exports, NeedsNoOtherLibraryOfTheProject) {
  int needed = 0;
  for (const std::string& line :
       output_lines(std::string("readelf -d '") + DISCOTUNE_ANALYSIS_LIBRARY + "'")) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    ++needed;
    for (const char* other : {"libdiscotune.so", "libgibbsone", "libgibbstwo"}) {
      EXPECT_EQ(line.find(other), std::string::npos) << line;
    }
  }
  EXPECT_GT(needed, 0);
}

}  // namespace
}  // namespace discotune::analysis_test
