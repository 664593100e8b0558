// The whole analysis end to end, on the bundled example and on the real count tables of the
// shared data folder when they are there: the three files agree with each other, with the input
// and with the short summary; all-zero units come last and change nothing else; the same seed
// gives the same files whatever the threads and the progress output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace discotune::cli_test {
namespace {

struct Outputs {
  Table results;
  Table scale_factors;
  json summary;
};

Outputs read_outputs(const fs::path& outdir) {
  return {read_table(outdir / "discotune.results.tsv"),
          read_table(outdir / "discotune.scale_factors.tsv"),
          read_json(outdir / "discotune.summary.json")};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A group label as its rate column names it: every byte but an ASCII letter or digit as '_'.
std::string rate_column(const std::string& label) {
  std::string out = "rate_";
  for (const char c : label) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// What the files of every analysis keep to, whatever the data: the table lists every unit of
// the matrix once, the fitted ones (a mean count per analysed sample of at least the minimum)
// ranked 1..n with the top `cut` declared, then the others (all-zero or below the minimum) in
// matrix order with NA; every row gives its status and its mean count normalised to the
// geometric mean of the scale factors; the summary counts the same units and the same cut,
// records the derived seeds and each negative binomial dispersion 1/phi, and the scale factor
// table lists the analysed samples, group 1 then group 2, with their column sums. The search
// ranks by non-increasing score, gives no q-value and raises the level by 0.005; the null curve
// ranks by non-increasing evidence |log2_ratio_mean| / log2_ratio_sd, its q-values and tail
// probabilities never fall down the ranks, each q-value is at least the tail probability, and a
// unit is declared exactly when its q-value is at or below the level.
void expect_consistent(const Outputs& o, const Matrix& m) {
  const json& s = o.summary;
  const std::string label1 = s["groups"]["group1"]["label"];
  const std::string label2 = s["groups"]["group2"]["label"];
  EXPECT_EQ(o.results.header, (std::vector<std::string>{
                                  "id", "rank", "score", rate_column(label1), rate_column(label2),
                                  "log2_ratio_mean", "log2_ratio_sd", "declared", "q_value",
                                  "mean_normalised_count", "status", "unit_phi", "p_value"}));
  const bool curve = s["calibration"].value("method", "") == "null-curve";
  const double level = s["settings"]["fdr"];

  std::vector<std::size_t> columns;
  std::vector<std::string> groups;
  for (const char* g : {"group1", "group2"}) {
    for (const std::string name : s["groups"][g]["samples"]) {
      columns.push_back(m.sample(name));
      groups.push_back(s["groups"][g]["label"]);
    }
  }
  const double min_mean = s["settings"]["min_mean_count"];
  const std::vector<std::int64_t> scale = s["scale_factors"]["values"];
  ASSERT_EQ(scale.size(), columns.size());
  double log_scale = 0.0;
  for (const std::int64_t f : scale) log_scale += std::log(static_cast<double>(f));
  const double typical = std::exp(log_scale / static_cast<double>(scale.size()));
  std::vector<std::string> unfitted_ids;
  std::map<std::string, std::string> status;
  std::map<std::string, double> normalised_mean;
  std::size_t zero = 0;
  for (std::size_t j = 0; j < m.ids.size(); ++j) {
    double total = 0.0;
    double normalised = 0.0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      total += m.counts[j][columns[i]];
      normalised +=
          static_cast<double>(m.counts[j][columns[i]]) * typical / static_cast<double>(scale[i]);
    }
    normalised_mean[m.ids[j]] = normalised / static_cast<double>(columns.size());
    status[m.ids[j]] = "fitted";
    if (total == 0.0) ++zero;
    if (total == 0.0 || total / static_cast<double>(columns.size()) < min_mean) {
      unfitted_ids.push_back(m.ids[j]);
      status[m.ids[j]] = total == 0.0 ? "all_zero" : "low_count";
    }
  }
  const std::size_t n_fitted = m.ids.size() - unfitted_ids.size();
  const std::int64_t cut = s["calibration"]["cut"];
  EXPECT_EQ(s["inputs"]["units_in_table"].get<std::size_t>(), m.ids.size());
  EXPECT_EQ(s["units"]["fitted"].get<std::size_t>(), n_fitted);
  EXPECT_EQ(s["units"]["all_zero"].get<std::size_t>(), zero);
  EXPECT_EQ(s["units"]["low_count"].get<std::size_t>(), unfitted_ids.size() - zero);
  EXPECT_EQ(s["units"]["declared"].get<std::int64_t>(), cut);
  EXPECT_GE(cut, 0);
  EXPECT_LE(cut, static_cast<std::int64_t>(n_fitted));

  ASSERT_EQ(o.results.rows.size(), m.ids.size());
  for (const auto& row : o.results.rows) {
    SCOPED_TRACE("unit " + row[0]);
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(row[10], status.at(row[0]));
    // Each fitted unit's own dispersion under the per-unit model, NA otherwise.
    if (row[10] == "fitted" && s["settings"].value("dispersion", "") == "per-unit") {
      EXPECT_GT(number(row[11]), 0.0);
    } else {
      EXPECT_EQ(row[11], "NA");
    }
    const double expected = normalised_mean.at(row[0]);
    EXPECT_NEAR(number(row[9]), expected, 1e-12 * expected);
  }
  double previous = std::numeric_limits<double>::infinity();
  double previous_evidence = std::numeric_limits<double>::infinity();
  double previous_q = 0.0;
  double previous_p = 0.0;
  for (std::size_t r = 0; r < n_fitted; ++r) {
    const auto& row = o.results.rows[r];
    SCOPED_TRACE("results row " + std::to_string(r + 1) + " (" + row[0] + ")");
    ASSERT_EQ(row[1], std::to_string(r + 1));
    const double score = number(row[2]);
    ASSERT_GE(score, 0.0);
    ASSERT_LE(score, 1.0);
    if (!curve) {
      ASSERT_LE(score, previous);
    }
    previous = score;
    ASSERT_GT(number(row[3]), 0.0);
    ASSERT_GT(number(row[4]), 0.0);
    ASSERT_TRUE(std::isfinite(number(row[3])) && std::isfinite(number(row[4])));
    ASSERT_TRUE(std::isfinite(number(row[5])));
    ASSERT_GE(number(row[6]), 0.0);
    ASSERT_EQ(row[7], static_cast<std::int64_t>(r) < cut ? "yes" : "no");
    if (!curve) {
      ASSERT_EQ(row[8], "NA");
      ASSERT_EQ(row[12], "NA");
      continue;
    }
    const double evidence = number(row[6]) > 0.0 ? std::fabs(number(row[5])) / number(row[6]) : 0.0;
    ASSERT_LE(evidence, previous_evidence * (1.0 + 1e-12));
    previous_evidence = evidence;
    const double q = number(row[8]);
    ASSERT_GE(q, previous_q);
    ASSERT_LE(q, 1.0);
    ASSERT_EQ(q <= level, static_cast<std::int64_t>(r) < cut) << "q " << q;
    previous_q = q;
    const double p = number(row[12]);
    ASSERT_GE(p, previous_p);
    ASSERT_GT(p, 0.0);
    ASSERT_LE(p, q);
    previous_p = p;
  }
  for (std::size_t k = 0; k < unfitted_ids.size(); ++k) {
    const auto& row = o.results.rows[n_fitted + k];
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 9),
              (std::vector<std::string>{unfitted_ids[k], "NA", "NA", "NA", "NA", "NA", "NA", "no",
                                        "NA"}));
    EXPECT_EQ(row[12], "NA");
  }
  std::set<std::string> listed;
  for (const auto& row : o.results.rows) listed.insert(row[0]);
  EXPECT_EQ(listed, std::set<std::string>(m.ids.begin(), m.ids.end()));

  for (const std::string phi : {"group1", "group2", "pooled"}) {
    const double value = s["dispersion"][phi];
    EXPECT_TRUE(std::isfinite(value) && value > 0.0) << phi << " " << value;
    EXPECT_EQ(s["dispersion"]["nb_dispersion_" + phi].get<double>(), 1.0 / value) << phi;
  }
  if (curve) {
    // The curve's estimates never fall as the cut grows, and it holds the cut.
    const json& points = s["calibration"]["curve"];
    ASSERT_FALSE(points.empty());
    bool has_cut = cut == 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
      EXPECT_GT(points[i]["cut"].get<std::int64_t>(), points[i - 1]["cut"].get<std::int64_t>());
      EXPECT_GE(points[i]["estimate"].get<double>(), points[i - 1]["estimate"].get<double>());
      EXPECT_GE(points[i]["bound"].get<double>(), points[i]["estimate"].get<double>());
    }
    for (const json& p : points) has_cut = has_cut || p["cut"].get<std::int64_t>() == cut;
    EXPECT_TRUE(has_cut);
    EXPECT_GT(s["calibration"]["null_units"].get<std::int64_t>(), 0);
    // One cut per synthetic table, from its nulls alone.
    const json& spread = s["calibration"]["cut_spread"];
    const std::vector<std::int64_t> per_table = spread["per_table"];
    ASSERT_EQ(per_table.size(), s["settings"]["calibration_tables"].get<std::size_t>());
    EXPECT_EQ(spread["min"].get<std::int64_t>(),
              *std::min_element(per_table.begin(), per_table.end()));
    EXPECT_EQ(spread["max"].get<std::int64_t>(),
              *std::max_element(per_table.begin(), per_table.end()));
  } else {
    const json& path = s["calibration"]["path"];
    EXPECT_EQ(s["calibration"]["simulations"].get<std::size_t>(), path.size());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(s["calibration"]["last_estimate"].get<double>(),
              path.back()["estimate"].get<double>());
    EXPECT_DOUBLE_EQ(s["calibration"]["fdr_level_raised"].get<double>(), level + 0.005);
  }

  // The exact engine seeds its three stages as a host seeds the three libraries; the fast
  // engine keys every stream by the seed itself.
  const std::int64_t seed = s["seeds"]["seed"];
  if (s["settings"]["engine"] == "exact") {
    EXPECT_EQ(s["seeds"]["gibbsone"].get<std::int32_t>(), stage_seed(seed, 0));
    EXPECT_EQ(s["seeds"]["gibbstwo"].get<std::int32_t>(), stage_seed(seed, 1));
    EXPECT_EQ(s["seeds"]["discotune"].get<std::int32_t>(), stage_seed(seed, 2));
  } else {
    EXPECT_EQ(s["seeds"].size(), 1u);
  }

  EXPECT_EQ(o.scale_factors.header, (std::vector<std::string>{"sample", "group", "scale_factor",
                                                              "library_size", "source", "method"}));
  ASSERT_EQ(o.scale_factors.rows.size(), columns.size());
  const json& factors = s["scale_factors"]["values"];
  ASSERT_EQ(factors.size(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& row = o.scale_factors.rows[i];
    std::int64_t library_size = 0;
    for (const auto& counts : m.counts) library_size += counts[columns[i]];
    EXPECT_EQ(row[0], m.samples[columns[i]]);
    EXPECT_EQ(row[1], groups[i]);
    EXPECT_EQ(std::stoll(row[2]), factors[i].get<std::int64_t>());
    EXPECT_GT(std::stoll(row[2]), 0);
    EXPECT_EQ(std::stoll(row[3]), library_size);
    EXPECT_EQ(row[4], s["scale_factors"]["source"].get<std::string>());
    EXPECT_EQ(row[5], s["scale_factors"]["method"].get<std::string>());
  }
}

// The bundled example with two units that are zero in every sample, one near the top and one in
// the middle; the truth table lists them as unchanged.
void write_example_with_zero_units(const TempDir& dir) {
  std::vector<std::string> lines = lines_of(read_file(kExamples / "example.counts.tsv"));
  lines.insert(lines.begin() + 1001, "zero_b\t0\t0\t0\t0\t0\t0");
  lines.insert(lines.begin() + 2, "zero_a\t0\t0\t0\t0\t0\t0");
  std::string counts;
  for (const std::string& line : lines) counts += line + "\n";
  write_file(dir / "counts.tsv", counts);
  write_file(dir / "truth.tsv", read_file(kExamples / "example.truth.tsv") +
                                    "zero_a\t0\t0\t0\tno\nzero_b\t0\t0\t0\tno\n");
}

// The summary of the bundled example as it is, analysed in `dir`/plain.
json read_json_of_plain_example(const TempDir& dir) {
  const Outcome o = run_program(
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
          std::vector<std::string>{"--quiet", "--outdir", "plain"},
      dir.path());
  EXPECT_EQ(o.status, 0) << o;
  return read_json(dir / "plain" / "discotune.summary.json");
}

TEST(ExampleAnalysis, FilesAgreeWithTheInputTheSummaryAndTheTruth) {
  const TempDir dir;
  write_example_with_zero_units(dir);
  const Outcome o = run_program(
      example_analysis("counts.tsv", kExamples / "example.samples.csv") +
          std::vector<std::string>{"--truth", "truth.tsv", "--quiet", "--outdir", "out"},
      dir.path());
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_EQ(without_warnings(o.err), "");
  EXPECT_EQ(files_under(dir / "out"),
            (std::set<std::string>{"discotune.results.tsv", "discotune.scale_factors.tsv",
                                   "discotune.summary.json"}));
  const Outputs outputs = read_outputs(dir / "out");
  const Matrix matrix = read_matrix(dir / "counts.tsv");
  expect_consistent(outputs, matrix);
  const json& s = outputs.summary;
  EXPECT_EQ(s["units"]["all_zero"], 2);
  EXPECT_GT(s["calibration"]["cut"].get<int>(), 0) << "the example should declare some units";

  // The scale factors are the sheet's, in the sheet's order.
  const Table sheet = read_table(kExamples / "example.samples.csv", ',');
  ASSERT_EQ(outputs.scale_factors.rows.size(), sheet.rows.size());
  for (std::size_t i = 0; i < sheet.rows.size(); ++i) {
    EXPECT_EQ(outputs.scale_factors.rows[i][0], sheet.rows[i][sheet.column("sample")]);
    EXPECT_EQ(outputs.scale_factors.rows[i][2], sheet.rows[i][sheet.column("scale_factor")]);
    EXPECT_EQ(outputs.scale_factors.rows[i][4], "sample sheet");
  }

  // The realised false discovery proportion, counted from the table and the truth.
  const Table truth = read_table(dir / "truth.tsv");
  std::set<std::string> changed;
  for (const auto& row : truth.rows) {
    if (row[truth.column("changed")] == "yes") changed.insert(row[truth.column("id")]);
  }
  std::size_t declared = 0, false_discoveries = 0;
  for (const auto& row : outputs.results.rows) {
    if (row[7] != "yes") continue;
    ++declared;
    if (changed.count(row[0]) == 0) ++false_discoveries;
  }
  EXPECT_EQ(s["truth"]["changed"].get<std::size_t>(), changed.size());
  EXPECT_EQ(s["truth"]["declared"].get<std::size_t>(), declared);
  EXPECT_EQ(s["truth"]["false_discoveries"].get<std::size_t>(), false_discoveries);
  const double fdp = static_cast<double>(false_discoveries) / static_cast<double>(declared);
  const double tpr =
      static_cast<double>(declared - false_discoveries) / static_cast<double>(changed.size());
  EXPECT_EQ(s["truth"]["realised_fdp"].get<double>(), fdp);
  EXPECT_EQ(s["truth"]["true_positive_rate"].get<double>(), tpr);

  // The short summary on standard output tells the same.
  char line[256];
  std::snprintf(line, sizeof line,
                "filter:          mean count \u2265 5 per sample: %zu genes tested, 2 all-zero "
                "and %zu below it set aside\n",
                s["units"]["fitted"].get<std::size_t>(),
                s["units"]["low_count"].get<std::size_t>());
  EXPECT_TRUE(contains(o.out, line)) << o.out;
  std::snprintf(line, sizeof line,
                "NB dispersion:   per gene, %.4g at the mean log abundance (pooled %.4g)\n"
                "model phi:       1/NB dispersion, %.3f at the mean log abundance, spread of ln "
                "phi across genes tau %.3f (pooled %.3f)\n",
                s["dispersion"]["nb_dispersion_group1"].get<double>(),
                s["dispersion"]["nb_dispersion_pooled"].get<double>(),
                s["dispersion"]["group1"].get<double>(),
                s["dispersion"]["trend"]["tau"].get<double>(),
                s["dispersion"]["pooled"].get<double>());
  EXPECT_TRUE(contains(o.out, line)) << o.out;
  std::snprintf(line, sizeof line,
                "declared:        %zu genes at FDR 0.05, estimated FDP %.4f (calibrated on %lld "
                "simulated null genes)\n",
                declared, s["calibration"]["estimate"].get<double>(),
                s["calibration"]["null_units"].get<long long>());
  EXPECT_TRUE(contains(o.out, line)) << o.out;
  std::snprintf(line, sizeof line, "against truth:   realised FDP %.4f (%zu false of %zu declared)",
                fdp, false_discoveries, declared);
  EXPECT_TRUE(contains(o.out, line)) << o.out;

  // Without the all-zero units the table is the same but for their two rows.
  const Outcome plain = run_program(
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
          std::vector<std::string>{"--quiet", "--outdir", "plain"},
      dir.path());
  ASSERT_EQ(plain.status, 0) << plain;
  std::string without_zero_rows;
  std::istringstream full(read_file(dir / "out" / "discotune.results.tsv"));
  for (std::string row; std::getline(full, row);) {
    if (row.rfind("zero_a\t", 0) != 0 && row.rfind("zero_b\t", 0) != 0) {
      without_zero_rows += row + "\n";
    }
  }
  EXPECT_EQ(read_file(dir / "plain" / "discotune.results.tsv"), without_zero_rows);
  EXPECT_EQ(read_json(dir / "plain" / "discotune.summary.json")["dispersion"], s["dispersion"]);
}

// The summary without what may differ between two runs of one analysis: the timings, the
// output paths and the thread count.
json reproducible_part(json summary) {
  summary.erase("timings_seconds");
  summary.erase("outputs");
  summary["settings"].erase("threads");
  return summary;
}

// A process allowed on one CPU only (a container's cpuset, a batch job, taskset) runs on one thread
// by default and on as many as it may when asked for more: nothing on standard error, the same
// files.
TEST(ExampleAnalysis, OneAllowedCpuTakesOneThreadAndSaysNothing) {
  const TempDir dir;
  const auto analysis =
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
      std::vector<std::string>{"--quiet"};
  Launch one_cpu;
  one_cpu.cpus = 1;
  const Outcome plain =
      run_program(analysis + std::vector<std::string>{"--outdir", "plain"}, dir.path(), one_cpu);
  const Outcome many =
      run_program(analysis + std::vector<std::string>{"--threads", "6", "--outdir", "many"},
                  dir.path(), one_cpu);
  for (const Outcome* o : {&plain, &many}) {
    ASSERT_EQ(o->status, 0) << *o;
    EXPECT_EQ(without_warnings(o->err), "");
  }
  EXPECT_EQ(read_json(dir / "plain" / "discotune.summary.json")["settings"]["threads"], 1);
  EXPECT_EQ(read_file(dir / "many" / "discotune.results.tsv"),
            read_file(dir / "plain" / "discotune.results.tsv"));
}

TEST(ExampleAnalysis, SameSeedSameFilesWhateverTheThreadsAndTheProgress) {
  const TempDir dir;
  const auto analysis =
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv");
  const Outcome first =
      run_program(analysis + std::vector<std::string>{"--quiet", "--outdir", "first"}, dir.path());
  const Outcome again =
      run_program(analysis + std::vector<std::string>{"--quiet", "--outdir", "again"}, dir.path());
  const Outcome threads = run_program(
      analysis + std::vector<std::string>{"--threads", "2", "--outdir", "threads"}, dir.path());
  const Outcome other_seed = run_program(
      analysis + std::vector<std::string>{"--quiet", "--seed", "7", "--outdir", "seed7"},
      dir.path());
  for (const Outcome* o : {&first, &again, &threads, &other_seed}) ASSERT_EQ(o->status, 0) << *o;

  const auto file = [&](const char* run, const char* name) {
    return read_file(dir / run / (std::string("discotune.") + name));
  };
  for (const char* run : {"again", "threads"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(file(run, "results.tsv"), file("first", "results.tsv"));
    EXPECT_EQ(file(run, "scale_factors.tsv"), file("first", "scale_factors.tsv"));
    EXPECT_EQ(reproducible_part(json::parse(file(run, "summary.json"))),
              reproducible_part(json::parse(file("first", "summary.json"))));
  }
  EXPECT_NE(file("seed7", "results.tsv"), file("first", "results.tsv"));
  EXPECT_EQ(json::parse(file("seed7", "summary.json"))["seeds"]["seed"], 7);

  // Progress goes to standard error only when asked for, and never changes standard output.
  EXPECT_EQ(without_warnings(first.err), "");
  EXPECT_TRUE(contains(threads.err, "means: sweep")) << threads.err;
  EXPECT_TRUE(contains(threads.err, "pooled means done")) << threads.err;
  for (const std::string& line : lines_of(threads.err)) {
    EXPECT_EQ(line.rfind("discotune: ", 0), 0u) << line;
  }
  const auto head = [](const std::string& out) {
    const auto lines = lines_of(out);
    return std::vector<std::string>(lines.begin(),
                                    lines.begin() + std::min<std::size_t>(4, lines.size()));
  };
  EXPECT_EQ(head(threads.out), head(first.out));
  EXPECT_TRUE(contains(first.out, "results:         first/discotune.results.tsv\n")) << first.out;
}

// The fast engine: the same files on any number of threads, numbers of its own (not the exact
// engine's), and a summary that names the engine and keys every stream by the one seed. The
// data-driven starts do not freeze on the scale that stops the exact engine's chains.
TEST(ExampleAnalysis, FastEngineGivesTheSameFilesOnAnyThreadCount) {
  const TempDir dir;
  const auto analysis =
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
      std::vector<std::string>{"--quiet"};
  std::vector<std::string> runs;
  for (const char* threads : {"1", "3", "8"}) {
    const std::string out = std::string("fast") + threads;
    const Outcome o =
        run_program(analysis + std::vector<std::string>{"--engine", "fast", "--threads", threads,
                                                        "--outdir", out},
                    dir.path());
    ASSERT_EQ(o.status, 0) << o;
    runs.push_back(out);
  }
  const Outcome exact =
      run_program(example_analysis(kExamples / "example.counts.tsv",
                                   kExamples / "example.samples.csv", Calibration::search) +
                      std::vector<std::string>{"--quiet", "--engine", "exact", "--outdir", "exact"},
                  dir.path());
  ASSERT_EQ(exact.status, 0) << exact;
  const auto file = [&](const std::string& run, const char* name) {
    return read_file(dir / run / (std::string("discotune.") + name));
  };
  for (const std::string& run : runs) {
    SCOPED_TRACE(run);
    EXPECT_EQ(file(run, "results.tsv"), file(runs[0], "results.tsv"));
    EXPECT_EQ(reproducible_part(json::parse(file(run, "summary.json"))),
              reproducible_part(json::parse(file(runs[0], "summary.json"))));
  }
  EXPECT_NE(file(runs[0], "results.tsv"), file("exact", "results.tsv"));
  const json summary = json::parse(file(runs[0], "summary.json"));
  EXPECT_EQ(summary["settings"]["engine"], "fast");
  EXPECT_EQ(summary["settings"]["threads"], 1);
  EXPECT_EQ(summary["seeds"], (json{{"seed", 20240101}}));
  EXPECT_EQ(json::parse(file("exact", "summary.json"))["settings"]["engine"], "exact");
  for (int g = 1; g <= 2; ++g) {
    const double phi = summary["dispersion"]["group" + std::to_string(g)];
    EXPECT_NEAR(phi, 5.0, 1.0) << "group " << g;  // the example's true dispersion is 5
  }
}

// The dispersion model: the fast engine's summary names it (per-unit unless asked), and the
// per-unit model adds its trend; the exact engine's summary has no such setting. The example's
// units share one true dispersion (5), so the trend's spread is small and its centre near ln 5.
// The short summary gives the common model's phi and 1/phi of each group, and under the search
// the raised level it searched at.
TEST(ExampleAnalysis, SummaryRecordsTheDispersionModel) {
  const TempDir dir;
  const auto analysis =
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
      std::vector<std::string>{"--quiet", "--threads", "4"};
  const Outcome common = run_program(
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv",
                       Calibration::search) +
          std::vector<std::string>{"--quiet", "--threads", "4", "--dispersion", "common",
                                   "--calibration", "search", "--fdr", "0.1", "--outdir", "common"},
      dir.path());
  ASSERT_EQ(common.status, 0) << common;
  const Outcome per_unit =
      run_program(analysis + std::vector<std::string>{"--outdir", "per_unit"}, dir.path());
  ASSERT_EQ(per_unit.status, 0) << per_unit;
  const json c = read_json(dir / "common" / "discotune.summary.json");
  const json p = read_json(dir / "per_unit" / "discotune.summary.json");
  EXPECT_EQ(c["settings"]["dispersion"], "common");
  EXPECT_FALSE(c["dispersion"].contains("trend"));
  expect_consistent(read_outputs(dir / "common"), read_matrix(kExamples / "example.counts.tsv"));
  const json& d = c["dispersion"];
  char line[256];
  std::snprintf(line, sizeof line,
                "NB dispersion:   %.4g (control), %.4g (treated); pooled %.4g\n"
                "model phi:       1/NB dispersion, %.3f, %.3f (pooled %.3f)\n",
                d["nb_dispersion_group1"].get<double>(), d["nb_dispersion_group2"].get<double>(),
                d["nb_dispersion_pooled"].get<double>(), d["group1"].get<double>(),
                d["group2"].get<double>(), d["pooled"].get<double>());
  EXPECT_TRUE(contains(common.out, line)) << common.out;
  std::snprintf(line, sizeof line,
                "declared:        %d genes at FDR 0.1, estimated FDP %.4f (searched at 0.105, the "
                "level raised by 0.005 as the calibration does; %zu simulations)\n",
                c["calibration"]["cut"].get<int>(), c["calibration"]["last_estimate"].get<double>(),
                c["calibration"]["simulations"].get<std::size_t>());
  EXPECT_TRUE(contains(common.out, line)) << common.out;
  EXPECT_EQ(p["settings"]["dispersion"], "per-unit");
  ASSERT_TRUE(p["dispersion"].contains("trend")) << p["dispersion"];
  const double tau = p["dispersion"]["trend"]["tau"];
  RecordProperty("tau", std::to_string(tau));
  RecordProperty("phi_at_mean_abundance", std::to_string(p["dispersion"]["group1"].get<double>()));
  EXPECT_GT(tau, 0.0);
  EXPECT_LT(tau, 0.5);
  EXPECT_NEAR(p["dispersion"]["group1"].get<double>(), 5.0, 1.5);
  EXPECT_NE(read_file(dir / "common" / "discotune.results.tsv"),
            read_file(dir / "per_unit" / "discotune.results.tsv"));
}

// The per-unit model's default sampler (marginal): the same results and summary (but for its
// threads, times and output names) on 1, 2 and 7 threads, the summary records the sampler, and
// the other samplers' numbers are not its own.
TEST(ExampleAnalysis, TheDefaultSamplerGivesTheSameNumbersOnAnyThreadCount) {
  const TempDir dir;
  const auto analysis =
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
      std::vector<std::string>{"--quiet", "--chains", "2"};
  for (const char* threads : {"1", "2", "7"}) {
    const Outcome o =
        run_program(analysis + std::vector<std::string>{"--threads", threads, "--outdir",
                                                        std::string("t") + threads},
                    dir.path());
    ASSERT_EQ(o.status, 0) << o;
  }
  const std::string results = read_file(dir / "t1" / "discotune.results.tsv");
  json base = read_json(dir / "t1" / "discotune.summary.json");
  EXPECT_EQ(base["settings"]["unit_sampler"], "marginal");
  const auto without_threads_and_times = [](json j) {
    j["settings"].erase("threads");
    j.erase("timings_seconds");
    j.erase("outputs");
    return j;
  };
  for (const char* other : {"t2", "t7"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(read_file(dir / other / "discotune.results.tsv"), results);
    EXPECT_EQ(without_threads_and_times(read_json(dir / other / "discotune.summary.json")),
              without_threads_and_times(base));
  }
  for (const char* sampler : {"augmented", "joint"}) {
    SCOPED_TRACE(sampler);
    const Outcome o =
        run_program(analysis + std::vector<std::string>{"--threads", "2", "--unit-sampler", sampler,
                                                        "--outdir", sampler},
                    dir.path());
    ASSERT_EQ(o.status, 0) << o;
    EXPECT_EQ(read_json(dir / sampler / "discotune.summary.json")["settings"]["unit_sampler"],
              sampler);
    EXPECT_NE(read_file(dir / sampler / "discotune.results.tsv"), results);
  }
}

// With group lists, --labels names the two groups: the rate columns, the scale factor table and
// the summary take the labels (a dash written as '_' in a column name, kept in the summary), and
// nothing else changes; without it the groups are group1 and group2.
TEST(GroupLists, LabelsNameTheGroupsAndChangeNothingElse) {
  const TempDir dir;
  const auto analysis =
      std::vector<std::string>{"analyze",   "--quiet",
                               "--counts",  (kExamples / "example.counts.tsv").string(),
                               "--group1",  "control_1,control_2,control_3",
                               "--group2",  "treated_1,treated_2,treated_3",
                               "--threads", "4"} +
      short_chains(30, 500);
  const Outcome plain =
      run_program(analysis + std::vector<std::string>{"--outdir", "plain"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain;
  const Outcome named =
      run_program(analysis + std::vector<std::string>{"--labels", "ctl,trt-x", "--outdir", "named"},
                  dir.path());
  ASSERT_EQ(named.status, 0) << named;

  const Outputs outputs = read_outputs(dir / "named");
  expect_consistent(outputs, read_matrix(kExamples / "example.counts.tsv"));
  EXPECT_EQ(outputs.results.header[3], "rate_ctl");
  EXPECT_EQ(outputs.results.header[4], "rate_trt_x");
  EXPECT_EQ(outputs.summary["groups"]["group1"]["label"], "ctl");
  EXPECT_EQ(outputs.summary["groups"]["group2"]["label"], "trt-x");
  EXPECT_EQ(outputs.scale_factors.rows.front()[1], "ctl");
  EXPECT_EQ(outputs.scale_factors.rows.back()[1], "trt-x");
  EXPECT_TRUE(contains(named.out, "groups:          ctl (3 samples) vs trt-x (3 samples)\n"))
      << named.out;

  const Table unnamed = read_table(dir / "plain" / "discotune.results.tsv");
  EXPECT_EQ(unnamed.header[3], "rate_group1");
  EXPECT_EQ(unnamed.header[4], "rate_group2");
  EXPECT_EQ(unnamed.rows, outputs.results.rows);
  Table plain_factors = read_table(dir / "plain" / "discotune.scale_factors.tsv");
  Table named_factors = outputs.scale_factors;
  for (Table* t : {&plain_factors, &named_factors}) {
    for (auto& row : t->rows) row.erase(row.begin() + 1);  // the group
  }
  EXPECT_EQ(plain_factors.rows, named_factors.rows);
  json a = reproducible_part(read_json(dir / "plain" / "discotune.summary.json"));
  json b = reproducible_part(outputs.summary);
  for (json* j : {&a, &b}) {
    (*j)["groups"]["group1"].erase("label");
    (*j)["groups"]["group2"].erase("label");
    (*j)["contrast"].erase("numerator");
    (*j)["contrast"].erase("denominator");
  }
  EXPECT_EQ(a, b);
}

// A table where nothing changes, with dispersions that vary from unit to unit around an abundance
// trend: the defaults declare nothing, every q-value stays above the level, and the truth's rate
// of true positives is undefined (null in the summary, NA on standard output).
TEST(NullDesign, DeclaresNothingAndLeavesTheTruePositiveRateUndefined) {
  const TempDir dir;
  const Outcome sim =
      run_program({"simulate", "--outdir", "sim", "--units", "3000", "--changed", "0",
                   "--dispersion-model", "trend", "--abundance", "real-like", "--seed", "12"},
                  dir.path());
  ASSERT_EQ(sim.status, 0) << sim;
  const Outcome o = run_program(
      {"analyze", "--quiet", "--counts", "sim/simulated.counts.tsv", "--samples",
       "sim/simulated.samples.csv", "--truth", "sim/simulated.truth.tsv", "--outdir", "out"},
      dir.path());
  ASSERT_EQ(o.status, 0) << o;
  const Outputs outputs = read_outputs(dir / "out");
  expect_consistent(outputs, read_matrix(dir / "sim" / "simulated.counts.tsv"));
  const json& s = outputs.summary;
  EXPECT_EQ(s["calibration"]["cut"].get<std::int64_t>(), 0);
  EXPECT_EQ(s["truth"]["changed"].get<std::int64_t>(), 0);
  EXPECT_TRUE(s["truth"]["true_positive_rate"].is_null());
  EXPECT_TRUE(contains(o.out, "TPR NA (0 changed)")) << o.out;
  EXPECT_GT(number(outputs.results.rows.front()[8]), 0.05);
}

// Scale factors a thousand times the example's make its rates a thousand times smaller than the
// chains' start value: the dispersion chains stop moving, and the run says so on standard error
// and in the summary, without failing.
TEST(ExampleAnalysis, WarnsWhenADispersionChainStopsMoving) {
  const TempDir dir;
  std::string sheet = "sample,group,scale_factor\n";
  const auto rows = lines_of(read_file(kExamples / "example.samples.csv"));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::size_t comma = rows[i].rfind(',');
    sheet += rows[i].substr(0, comma + 1) + rows[i].substr(comma + 1) + "000\n";
  }
  write_file(dir / "samples.csv", sheet);
  const Outcome o = run_program(
      example_analysis(kExamples / "example.counts.tsv", "samples.csv", Calibration::search) +
          std::vector<std::string>{"--engine", "exact", "--outdir", "out"},
      dir.path());
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_TRUE(contains(o.err, "discotune: warning: the two-group dispersion chain ended")) << o.err;
  EXPECT_TRUE(contains(o.err, "discotune: warning: the pooled dispersion chain ended")) << o.err;
  const json summary = read_json(dir / "out" / "discotune.summary.json");
  EXPECT_EQ(summary["warnings"].size(), 2u);
  const json plain = read_json_of_plain_example(dir);
  for (const json& warning : plain["warnings"]) {
    EXPECT_FALSE(contains(warning.get<std::string>(), "dispersion chain ended")) << warning;
  }
}

// The draws file holds every chain's kept draws of the parameters and of the chosen units, which
// give the results' posterior means under a sampler whose summaries are its draws' own
// (augmented); the summary holds the chains' diagnostics and traces.
TEST(ExampleAnalysis, SavesTheDrawsOfEveryChainAndTheirDiagnostics) {
  const TempDir dir;
  const Outcome o = run_program(
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
          std::vector<std::string>{"--quiet", "--outdir", "out", "--chains", "3", "--draws-units",
                                   "unit000865,unit000028", "--unit-sampler", "augmented"},
      dir.path());
  ASSERT_EQ(o.status, 0) << o;
  const Table draws = read_table(dir / "out" / "discotune.draws.tsv");
  const std::vector<std::string> header{
      "chain",           "draw",           "phi_at_mean_abundance",  "trend_alpha",
      "trend_gamma",     "trend_tau",      "log2_ratio[unit000865]", "log2_ratio[unit000028]",
      "phi[unit000865]", "phi[unit000028]"};
  EXPECT_EQ(draws.header, header);
  ASSERT_EQ(draws.rows.size(), 3u * 30u);
  EXPECT_EQ(draws.rows.front()[0], "1");
  EXPECT_EQ(draws.rows.back()[0], "3");
  EXPECT_EQ(draws.rows.back()[1], "30");
  double sum = 0.0;
  for (const auto& row : draws.rows) sum += number(row[6]);
  const Table results = read_table(dir / "out" / "discotune.results.tsv");
  for (const auto& row : results.rows) {
    if (row[0] != "unit000865") continue;
    EXPECT_NEAR(sum / 90.0, number(row[results.column("log2_ratio_mean")]), 1e-12);
  }

  const json summary = read_json(dir / "out" / "discotune.summary.json");
  EXPECT_EQ(summary["outputs"]["draws"], (fs::path("out") / "discotune.draws.tsv").string());
  EXPECT_EQ(summary["settings"]["chains"], 3);
  const json& d = summary["diagnostics"];
  EXPECT_EQ(d["chains"], 3);
  EXPECT_EQ(d["draws_per_chain"], 30);
  ASSERT_EQ(d["parameters"].size(), 4u);
  EXPECT_EQ(d["parameters"][3]["name"], "trend_tau");
  EXPECT_GT(d["parameters"][3]["rhat"].get<double>(), 0.9);
  EXPECT_GE(d["units"]["log2_ratio"]["max_rhat"].get<double>(), 1.0);
  EXPECT_TRUE(d["units"].contains("log_phi"));
  EXPECT_EQ(d["traces"]["sweeps"].size(), 60u);
  EXPECT_EQ(d["traces"]["parameters"]["trend_tau"].size(), 3u);
  EXPECT_EQ(d["traces"]["parameters"]["trend_tau"][2].size(), 60u);
  // Short chains that have not converged say so, and what to change; --quiet silences the
  // progress only, so standard error holds the warnings and nothing else.
  EXPECT_FALSE(summary["warnings"].empty());
  EXPECT_TRUE(contains(summary["warnings"][0].get<std::string>(), "--keep")) << summary["warnings"];
  std::string expected_err;
  for (const json& warning : summary["warnings"]) {
    expected_err += "discotune: warning: ";
    expected_err += warning.get<std::string>();
    expected_err += '\n';
  }
  EXPECT_EQ(o.err, expected_err);
}

// The real tables: short chains and few synthetic units, enough for every stage to run.
TEST(RealTables, PasillaWithASampleSheet) {
  const fs::path counts = kSharedData / "pasilla" / "pasilla_gene_counts.tsv";
  if (!fs::exists(counts)) GTEST_SKIP() << counts << " is not present";
  const TempDir dir;
  write_file(dir / "samples.csv",
             "sample,group\nuntreated1,untreated\nuntreated2,untreated\nuntreated3,untreated\n"
             "untreated4,untreated\ntreated1,treated\ntreated2,treated\ntreated3,treated\n");
  const Outcome o =
      run_program(std::vector<std::string>{"analyze", "--quiet", "--counts", counts.string(),
                                           "--samples", "samples.csv", "--outdir", "out"} +
                      short_chains(10, 300),
                  dir.path());
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_EQ(without_warnings(o.err), "");
  const Outputs outputs = read_outputs(dir / "out");
  expect_consistent(outputs, read_matrix(counts));
  EXPECT_EQ(outputs.summary["groups"]["group1"]["label"], "untreated");
  EXPECT_EQ(outputs.summary["scale_factors"]["source"], "computed");
  EXPECT_EQ(outputs.summary["scale_factors"]["method"], "median-ratio");
}

TEST(RealTables, BottomlyWithGroupLists) {
  const fs::path counts = kSharedData / "bottomly" / "bottomly_count_table.tsv";
  if (!fs::exists(counts)) GTEST_SKIP() << counts << " is not present";
  const TempDir dir;
  const Matrix matrix = read_matrix(counts);
  ASSERT_EQ(matrix.samples.size(), 21u);
  std::string group1, group2;
  for (std::size_t c = 0; c < matrix.samples.size(); ++c) {
    std::string& list = c < 10 ? group1 : group2;
    list += (list.empty() ? "" : ",") + matrix.samples[c];
  }
  const Outcome o = run_program(
      std::vector<std::string>{"analyze", "--quiet", "--counts", counts.string(), "--group1",
                               group1, "--group2", group2, "--outdir", "out"} +
          short_chains(10, 300),
      dir.path());
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_EQ(without_warnings(o.err), "");
  const Outputs outputs = read_outputs(dir / "out");
  expect_consistent(outputs, matrix);
  EXPECT_EQ(outputs.summary["groups"]["group2"]["samples"].size(), 11u);
}

}  // namespace
}  // namespace discotune::cli_test
