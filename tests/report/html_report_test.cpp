// The HTML report built from output texts in memory: a run with every key (null curve, per-unit
// dispersion, diagnostics, draws), the same run as older runs and the exact engine give it (keys
// missing, a search path instead of the curve), malformed inputs with their messages, and the
// binning that keeps a large table's page small.
#include "report/html_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "io/errors.hpp"

namespace discotune::cli {
namespace {

using nlohmann::json;

const std::string kHostileId = "<script>alert(\"x\")</script>&";

// A run of `n` fitted units (the tenth declared), with per-unit dispersions around a trend.
struct Fixture {
  json summary;
  std::string results;
  std::string draws;
};

Fixture make_fixture(std::size_t n, bool unit_phi = true) {
  Fixture f;
  f.results =
      "id\trank\tscore\trate_ctl\trate_trt\tlog2_ratio_mean\tlog2_ratio_sd\tdeclared\tq_value\t"
      "mean_normalised_count\tstatus";
  f.results += unit_phi ? "\tunit_phi\tp_value\n" : "\tp_value\n";
  const std::size_t cut = n / 10;
  for (std::size_t r = 1; r <= n; ++r) {
    const double x = static_cast<double>(r) / static_cast<double>(n);
    const std::string id = r == 2 ? kHostileId : "u" + std::to_string(r);
    const double count = std::exp(1.0 + 8.0 * std::fmod(x * 7.31, 1.0));
    const double ratio = (r % 2 == 0 ? 1.0 : -1.0) * 3.0 * (1.0 - x);
    f.results += (r == 2 ? "\"" + std::string("<script>alert(\"\"x\"\")</script>&") + "\"" : id) +
                 "\t" + std::to_string(r) + "\t" + std::to_string(1.0 - x) + "\t0.1\t0.2\t" +
                 std::to_string(ratio) + "\t0.5\t" + (r <= cut ? "yes" : "no") + "\t" +
                 std::to_string(0.5 * x) + "\t" + std::to_string(count) + "\tfitted";
    if (unit_phi)
      f.results.append("\t").append(std::to_string(std::exp(1.6 + 0.2 * std::log(count))));
    f.results.append("\t").append(std::to_string(x * x)).append("\n");  // more small p than flat
  }
  f.results += "zero\tNA\tNA\tNA\tNA\tNA\tNA\tno\tNA\t0\tall_zero";
  f.results += unit_phi ? "\tNA\tNA\n" : "\tNA\n";
  json curve = json::array();
  for (std::size_t c = 1; c <= n; c += std::max<std::size_t>(1, n / 20)) {
    const double x = static_cast<double>(c) / static_cast<double>(n);
    curve.push_back({{"cut", c},
                     {"evidence", 5.0 * (1 - x)},
                     {"null_reached", c / 3},
                     {"estimate", 0.5 * x},
                     {"bound", 0.5 * x + 0.02}});
  }
  json traces = json::object();
  json parameters = json::array();
  for (const char* name : {"phi_at_mean_abundance", "trend_alpha", "trend_gamma", "trend_tau"}) {
    json chains = json::array();
    for (int c = 0; c < 4; ++c) {
      json values = json::array();
      for (int s = 0; s < 50; ++s) values.push_back(1.0 + 0.1 * c + 0.01 * ((s * 7 + c) % 11));
      chains.push_back(values);
    }
    traces[name] = chains;
    parameters.push_back({{"name", name},
                          {"mean", 1.0},
                          {"sd", 0.1},
                          {"rhat", 1.001},
                          {"bulk_rhat", 1.001},
                          {"folded_rhat", 1.0},
                          {"bulk_ess", 900.0},
                          {"tail_ess", 700.0}});
  }
  parameters[3]["rhat"] = 1.08;         // above the threshold: flagged
  parameters[2]["bulk_ess"] = nullptr;  // not computable
  json sweeps = json::array();
  for (int s = 0; s < 50; ++s) sweeps.push_back(1 + 2 * s);
  f.summary = {
      {"program", "discotune"},
      {"version", "0.1.0"},
      {"inputs", {{"counts", "data/<counts>.tsv"}, {"units_in_table", n + 1}}},
      {"groups",
       {{"group1", {{"label", "ctl"}, {"samples", {"c1", "c2", "c3"}}}},
        {"group2", {{"label", "trt"}, {"samples", {"t1", "t2", "t3"}}}}}},
      {"scale_factors",
       {{"source", "library sizes"}, {"values", {900, 1000, 1100, 950, 1050, 1000}}}},
      {"settings",
       {{"engine", "fast"},
        {"fdr", 0.05},
        {"dispersion", "per-unit"},
        {"calibration", "null-curve"},
        {"chains", 4},
        {"burnin", 50},
        {"keep", 200}}},
      {"seeds", {{"seed", 7}}},
      {"units", {{"fitted", n}, {"all_zero", 1}, {"low_count", 0}, {"declared", cut}}},
      {"dispersion",
       {{"group1", 5.0},
        {"group2", 5.0},
        {"pooled", 4.0},
        {"trend", {{"alpha", 1.6}, {"gamma", 0.2}, {"tau", 0.2}}}}},
      {"calibration",
       {{"method", "null-curve"},
        {"cut", cut},
        {"estimate", 0.049},
        {"cut_spread", {{"per_table", {18, 23, 20, 21}}, {"min", 18}, {"max", 23}, {"sd", 2.1}}},
        {"curve", curve}}},
      {"outputs", {{"results", "out/run.results.tsv"}, {"draws", "out/run.draws.tsv"}}},
      {"warnings", json::array()},
      {"diagnostics",
       {{"chains", 4},
        {"draws_per_chain", 200},
        {"burnin", 50},
        {"thresholds", {{"rhat", 1.01}, {"ess", 400}}},
        {"parameters", parameters},
        {"units",
         {{"log2_ratio",
           {{"max_rhat", 1.004},
            {"units_above_rhat", 0},
            {"share_above_rhat", 0.0},
            {"min_bulk_ess", 300.0},
            {"min_tail_ess", 500.0},
            {"worst_unit", kHostileId}}}}},
        {"traces", {{"sweeps", sweeps}, {"parameters", traces}}},
        {"warnings", {"trend_tau: R-hat 1.08 > 1.01: run longer chains"}}}},
  };
  f.draws = "chain\tdraw\ttrend_alpha\tlog2_ratio[u1]\t\"log2_ratio[" +
            std::string("<script>alert(\"\"x\"\")</script>&") + "]\"\n";
  for (int c = 1; c <= 2; ++c) {
    for (int d = 1; d <= 40; ++d) {
      f.draws += std::to_string(c) + "\t" + std::to_string(d) + "\t1.6\t" +
                 std::to_string(2.0 + 0.01 * d) + "\t" + std::to_string(-1.0 - 0.02 * d) + "\n";
    }
  }
  return f;
}

std::string report_of(const Fixture& f, bool with_draws = true) {
  ReportSources sources;
  sources.summary_json = f.summary.dump(2);
  sources.results_tsv = f.results;
  if (with_draws) sources.draws_tsv = f.draws;
  sources.summary_name = "run.summary.json";
  sources.results_name = "run.results.tsv";
  sources.draws_name = "run.draws.tsv";
  return html_report(sources);
}

bool has(const std::string& page, const std::string& text) {
  return page.find(text) != std::string::npos;
}

TEST(HtmlReport, HoldsEveryPlotAndTableOfAFullRun) {
  const std::string page = report_of(make_fixture(200));
  for (const char* id : {"ma-plot", "volcano-plot", "rank-plot", "fdp-plot", "trace-plot",
                         "dispersion-plot", "draws-plot"}) {
    EXPECT_TRUE(has(page, "<svg id=\"" + std::string(id) + "\"")) << id;
  }
  EXPECT_TRUE(has(page, "<table id=\"top-units\">"));
  EXPECT_TRUE(has(page, "id=\"diagnostics\""));
  // 30 rows in the top table, the declared ones marked.
  const std::size_t start = page.find("<table id=\"top-units\">");
  const std::string top = page.substr(start, page.find("</table>", start) - start);
  std::size_t rows = 0, declared = 0;
  for (std::size_t at = 0; (at = top.find("<tr", at)) != std::string::npos; ++at) ++rows;
  for (std::size_t at = 0; (at = top.find("class=\"declared\"", at)) != std::string::npos; ++at) {
    ++declared;
  }
  EXPECT_EQ(rows, 31u);  // the header row and 30 units
  EXPECT_EQ(declared, 20u);
  // The flagged R-hat and the missing ESS; the diagnostics' warning.
  EXPECT_TRUE(has(page, "<td class=\"num bad\">1.08</td>"));
  EXPECT_TRUE(has(page, "<td class=\"num\">300</td>"));  // smallest bulk ESS: no warning's rule
  EXPECT_TRUE(has(page, "<td class=\"num na\">NA</td>"));
  EXPECT_TRUE(has(page, "trend_tau: R-hat 1.08 &gt; 1.01: run longer chains"));
  EXPECT_TRUE(has(page, "4 chains"));
  EXPECT_TRUE(has(page, "the cut from each synthetic table alone: 18 to 23"));
  // Nothing outside the page: no script, no link or source but in-page anchors and the results
  // file beside it, by its bare name.
  EXPECT_FALSE(has(page, "<script"));
  EXPECT_TRUE(has(page, "<a href=\"run.results.tsv\">"));
  EXPECT_FALSE(
      std::regex_search(page, std::regex(R"re((src|href)\s*=\s*"(?!#|run\.results\.tsv"))re")));
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(url\((?!#))")));
  // The same texts give the same bytes.
  EXPECT_EQ(page, report_of(make_fixture(200)));
}

// Red marks the figures that raised the run's warnings, and nothing else: a parameter's R-hat
// above the limit or its smaller ESS below it, a per-unit quantity with more than 5 % of the
// units above the R-hat limit. Extremes that stay inside the rules are not marked.
TEST(HtmlReport, MarksOnlyWhatRaisedAWarning) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::vector<std::string> bad;  // every cell marked, in the page's order
  };
  const std::vector<Case> cases = {
      {"no warning: the units' smallest ESS and a few units above R-hat are not marked",
       [](json& d) {
         d["parameters"][3]["rhat"] = 1.001;
         d["units"]["log2_ratio"]["max_rhat"] = 1.03;
         d["units"]["log2_ratio"]["units_above_rhat"] = 10;  // 5 % of 200: at the share
         d["units"]["log2_ratio"]["share_above_rhat"] = 0.05;
       },
       {}},
      {"a parameter's R-hat", [](json&) {}, {"1.08"}},
      {"a parameter's tail ESS",
       [](json& d) {
         d["parameters"][3]["rhat"] = 1.001;
         d["parameters"][0]["tail_ess"] = 350.0;
       },
       {"350"}},
      {"the units' R-hat past the share",
       [](json& d) {
         d["parameters"][3]["rhat"] = 1.001;
         d["units"]["log2_ratio"]["max_rhat"] = 1.03;
         d["units"]["log2_ratio"]["units_above_rhat"] = 11;
         d["units"]["log2_ratio"]["share_above_rhat"] = 0.055;
       },
       {"1.03", "11", "0.055"}},
  };
  for (const Case& c : cases) {
    Fixture f = make_fixture(200);
    c.change(f.summary["diagnostics"]);
    const std::string page = report_of(f, false);
    std::vector<std::string> bad;
    const std::regex cell(R"re(<td class="num bad">([^<]*)</td>)re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), cell);
         it != std::sregex_iterator(); ++it) {
      bad.push_back((*it)[1]);
    }
    EXPECT_EQ(bad, c.bad) << c.name;
  }
}

// The histogram holds every tested unit's p-value once, in bins of 0.05.
TEST(HtmlReport, PValueHistogramHoldsEveryTestedUnit) {
  const std::string page = report_of(make_fixture(200), false);
  const std::size_t start = page.find("<svg id=\"p-value-histogram\"");
  ASSERT_NE(start, std::string::npos);
  const std::string plot = page.substr(start, page.find("</svg>", start) - start);
  std::vector<long> bins;
  const std::regex bar(R"re(data-count="([0-9]+)")re");
  for (auto it = std::sregex_iterator(plot.begin(), plot.end(), bar); it != std::sregex_iterator();
       ++it) {
    bins.push_back(std::stol((*it)[1]));
  }
  ASSERT_EQ(bins.size(), 20u);
  long total = 0;
  for (const long n : bins) total += n;
  EXPECT_EQ(total, 200);  // the fitted units; the all-zero one has none
  // p = x^2 for x = r / 200: the first bin holds x up to sqrt(0.05), the last from sqrt(0.95).
  EXPECT_EQ(bins.front(), 44);
  EXPECT_EQ(bins.back(), 6);
}

// Settings and summary keys in words; keys that do not apply to the run are left out.
TEST(HtmlReport, LabelsEveryKeyAndLeavesOutWhatDoesNotApply) {
  Fixture f = make_fixture(200);
  f.summary["settings"]["start_score"] = nullptr;
  f.summary["settings"]["min_mean_count"] = 10.0;
  f.summary["settings"]["priors"] = {
      {"beta_shape", 1.0}, {"beta_scale", 1.0}, {"theta_shape", 1.0}, {"theta_scale", 1.0}};
  f.summary["dispersion"]["nb_dispersion_group1"] = 0.2;
  f.summary["dispersion"]["nb_dispersion_group2"] = 0.2;
  f.summary["inputs"]["unused_samples"] = json::array();
  const std::string page = report_of(f, false);
  for (const char* label :
       {"<th>FDR level</th>", "<th>minimum mean count per sample</th>", "<th>seed</th>",
        "<th>NB dispersion at the mean abundance</th>", "<th>trend slope \u03b3</th>",
        "<th>trend spread \u03c4</th>", "200 genes tested</b> of 201 in the table",
        "mean count below 10 per sample"}) {
    EXPECT_TRUE(has(page, label)) << label;
  }
  // Neither a raw key (dotted, or with an underscore) nor one that does not apply.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(<th>[^<]*[._][^<]*</th>)")));
  for (const char* absent : {"starting score", "prior on", "NB dispersion, ctl",
                             "samples in neither group", ">NA</td></tr>"}) {
    EXPECT_FALSE(has(page, absent)) << absent;
  }
}

// With the counts at hand the page shows the samples and the top units' counts; without them
// it says why not.
TEST(HtmlReport, ShowsTheSamplesWhenTheCountsAreAtHand) {
  const Fixture f = make_fixture(50);
  CountMatrix counts;
  counts.path = "counts.tsv";
  counts.samples = {"t1", "c1", "c2", "c3", "t2", "t3"};  // not in the analysis's order
  for (std::size_t r = 1; r <= 50; ++r) {
    counts.unit_ids.push_back(r == 2 ? kHostileId : std::string("u").append(std::to_string(r)));
  }
  counts.unit_ids.push_back("zero");
  for (std::size_t c = 0; c < 6; ++c) {
    for (std::size_t j = 0; j < 51; ++j) {
      const bool treated = c == 0 || c >= 4;
      counts.counts.push_back(j == 50 ? 0
                                      : static_cast<std::int32_t>(10 + j + (treated ? 5 * j : 0)));
    }
  }
  ReportSources sources;
  sources.results_tsv = f.results;
  sources.counts = &counts;
  const Summary summary = summary_from_text(f.summary.dump(), "run.summary.json");
  const std::string page = html_report(summary, sources);
  EXPECT_TRUE(has(page, "<svg id=\"sample-plots\""));
  EXPECT_TRUE(has(page, "<svg id=\"top-counts-plot\""));
  EXPECT_TRUE(has(page, "over the 50 tested genes"));  // the correlations
  EXPECT_TRUE(has(page, ">u9<tspan"));                 // the ninth panel's title, and no tenth
  EXPECT_FALSE(has(page, ">u10<tspan"));
  const std::string without = report_of(f, false);
  EXPECT_FALSE(has(without, "<svg id=\"sample-plots\""));
  EXPECT_TRUE(has(without, "Not available: the counts were not at hand"));
}

TEST(HtmlReport, EscapesIdsAndNamesFromTheInputs) {
  const std::string page = report_of(make_fixture(50));
  EXPECT_FALSE(has(page, "<script"));
  EXPECT_FALSE(has(page, "<counts>"));
  const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;";
  EXPECT_TRUE(has(page, "<td class=\"id\">" + escaped + "</td>"));  // top table, worst unit
  EXPECT_TRUE(has(page, ">" + escaped + "</text>"));                // the draws panel's title
  EXPECT_TRUE(has(page, "data/&lt;counts&gt;.tsv"));
}

// What older runs and the other engine and calibration leave out, and what the page says then.
TEST(HtmlReport, DrawsWhatTheSummaryHoldsAndSaysWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"no diagnostics (the exact engine, an older run)",
       [](Fixture& f) { f.summary.erase("diagnostics"); },
       {"ma-plot\"", "dispersion-plot\"", "Not available: the summary holds no chain traces",
        "Not available: the summary holds no diagnostics"},
       {"trace-plot\"", "class=\"num bad\""}},
      {"null diagnostics",
       [](Fixture& f) { f.summary["diagnostics"] = nullptr; },
       {"Not available: the summary holds no chain traces"},
       {"trace-plot\""}},
      {"search calibration, no q-values",
       [](Fixture& f) {
         f = make_fixture(200);
         f.results =
             std::regex_replace(f.results, std::regex(R"(\t(yes|no)\t[0-9.]+\t)"), "\t$1\tNA\t");
         f.results = std::regex_replace(f.results, std::regex(R"(\t[0-9.]+\n)"), "\tNA\n");
         f.summary["settings"]["calibration"] = "search";
         f.summary["calibration"] = {{"cut", 20},
                                     {"fdr_level_raised", 0.055},
                                     {"path",
                                      {{{"phase", "coarse"}, {"cut", 20}, {"estimate", 0.01}},
                                       {{"phase", "coarse"}, {"cut", 40}, {"estimate", 0.09}},
                                       {{"phase", "fine"}, {"cut", 30}, {"estimate", 0.05}}}}};
       },
       {"fdp-plot\"", "class=\"dots-coarse\"", "class=\"dots-fine\"", "raised level 0.055",
        "score (no q-values under the search calibration)", "Score against rank",
        "the search calibration gives none"},
       {"q = 0.05", "class=\"bound\"", "data-count"}},
      {"common dispersion, results without unit_phi",
       [](Fixture& f) {
         f = make_fixture(200, false);
         f.summary["dispersion"].erase("trend");
         f.summary["settings"]["dispersion"] = "common";
         f.summary["dispersion"]["nb_dispersion_group1"] = 0.2;
       },
       {"dispersion-plot\"", ">ctl</text>", ">trt</text>", ">pooled</text>",
        "The common dispersion model", "NB dispersion, ctl"},
       {"class=\"trend\""}},
      // Values no plot can place are left out of it, and the rest drawn: a sweep that is null,
      // estimates whose span is past DBL_MAX, counts so small that the log range underflows.
      {"a null sweep",
       [](Fixture& f) { f.summary["diagnostics"]["traces"]["sweeps"][0] = nullptr; },
       {"<svg id=\"trace-plot\""},
       {}},
      {"estimates spanning more than DBL_MAX",
       [](Fixture& f) {
         f.summary["calibration"]["curve"][0]["estimate"] = -1.7e308;
         f.summary["calibration"]["curve"][1]["estimate"] = 1.7e308;
       },
       {"<svg id=\"fdp-plot\""},
       {}},
      {"denormal counts",
       [](Fixture& f) {
         f.results =
             std::regex_replace(f.results, std::regex(R"(\t[0-9.]+\tfitted)"), "\t5e-324\tfitted");
       },
       {"<svg id=\"ma-plot\""},
       {}},
      {"no calibration, no groups",
       [](Fixture& f) {
         f.summary.erase("calibration");
         f.summary.erase("groups");
       },
       {"neither a null curve nor a search path", "log2 ratio group2 / group1", "ma-plot\""},
       {"fdp-plot\""}},
  };
  for (const Case& c : cases) {
    Fixture f = make_fixture(200);
    c.change(f);
    const std::string page = report_of(f, false);
    for (const std::string& text : c.present)
      EXPECT_TRUE(has(page, text)) << c.name << ": " << text;
    for (const std::string& text : c.absent)
      EXPECT_FALSE(has(page, text)) << c.name << ": " << text;
    EXPECT_FALSE(has(page, "draws-plot\"")) << c.name;
  }
}

TEST(HtmlReport, RefusesMalformedInputsNamingWhatIsWrong) {
  struct Case {
    const char* name;
    std::function<void(ReportSources&)> change;
    std::string message;
  };
  const auto edit_summary = [](const std::function<void(json&)>& edit) {
    return [edit](ReportSources& s) {
      json j = json::parse(s.summary_json);
      edit(j);
      s.summary_json = j.dump();
    };
  };
  const std::vector<Case> cases = {
      {"not JSON", [](ReportSources& s) { s.summary_json = "{\"program\": "; },
       "run.summary.json: not a JSON summary: "},
      {"not an object", [](ReportSources& s) { s.summary_json = "[1, 2]"; },
       "run.summary.json: not a discotune summary: the JSON text is not an object"},
      {"curve not an array", edit_summary([](json& j) { j["calibration"]["curve"] = 3; }),
       "run.summary.json: 'calibration.curve' is not an array"},
      {"fdr not a number", edit_summary([](json& j) { j["settings"]["fdr"] = "5%"; }),
       "run.summary.json: 'settings.fdr' is not a number"},
      {"trace values not numbers", edit_summary([](json& j) {
         j["diagnostics"]["traces"]["parameters"]["trend_alpha"][1][0] = "x";
       }),
       "run.summary.json: 'diagnostics.traces.parameters.trend_alpha[1][0]' is not a number"},
      {"results without q_value",
       [](ReportSources& s) {
         s.results_tsv = std::regex_replace(s.results_tsv, std::regex("\tq_value\t"), "\tq\t");
       },
       "run.results.tsv:1: no column 'q_value': not a results table"},
      {"results value not a number",
       [](ReportSources& s) {
         s.results_tsv = std::regex_replace(s.results_tsv, std::regex("\n(u1\t1\t)[^\t]*"),
                                            "\n$1abc", std::regex_constants::format_first_only);
       },
       "run.results.tsv:2:3: 'score' must be a number or NA, found 'abc'"},
      {"declared neither yes nor no",
       [](ReportSources& s) {
         s.results_tsv = std::regex_replace(s.results_tsv, std::regex("\tyes\t"), "\ttrue\t",
                                            std::regex_constants::format_first_only);
       },
       "run.results.tsv:2:8: 'declared' must be yes or no, found 'true'"},
      {"ragged results", [](ReportSources& s) { s.results_tsv += "short\t1\n"; },
       "run.results.tsv:53:"},
      {"draws without chain and draw", [](ReportSources& s) { s.draws_tsv = "a\tb\n1\t2\n"; },
       "run.draws.tsv:1: the header must start with 'chain' and 'draw': not a draws table"},
  };
  for (const Case& c : cases) {
    ReportSources sources;
    const Fixture f = make_fixture(50);
    sources.summary_json = f.summary.dump();
    sources.results_tsv = f.results;
    sources.draws_tsv = f.draws;
    sources.summary_name = "run.summary.json";
    sources.results_name = "run.results.tsv";
    sources.draws_name = "run.draws.tsv";
    c.change(sources);
    try {
      html_report(sources);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& e) {
      EXPECT_EQ(e.status(), ExitStatus::bad_data) << c.name;
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

// Past a few thousand points the undeclared units are binned, so the page's size follows the
// plot's grid rather than the table: 60,000 units take about as much room as 6,000.
TEST(HtmlReport, BinsLargeTablesToKeepThePageSmall) {
  const std::string small = report_of(make_fixture(1000), false);
  EXPECT_FALSE(has(small, "class=\"bin-other"));
  EXPECT_TRUE(has(small, "class=\"dots-other\""));
  const std::string large = report_of(make_fixture(60000), false);
  EXPECT_TRUE(has(large, "class=\"bin-other s1\""));
  EXPECT_TRUE(has(large, "class=\"bin-declared s1\""));  // 6,000 declared: binned too
  EXPECT_LT(large.size(), 1'500'000u);
  const std::string medium = report_of(make_fixture(6000), false);
  EXPECT_LT(static_cast<double>(large.size()), 2.0 * static_cast<double>(medium.size()));
}

}  // namespace
}  // namespace discotune::cli
