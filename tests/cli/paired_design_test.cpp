// Designs end to end: on a fixed paired table with strong subject effects the paired design finds
// the changed units that the unpaired analysis misses, and keeps its false discoveries few; on a
// table where nothing changes but the groups' batch mix differs, the design declares nothing; a
// sheet of three conditions gives every contrast from one run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace discotune::cli_test {
namespace {

// Units u1 .. un over samples of the given labels; every fifth unit changed by a log ratio of
// +-(0.7 .. 1.2) (natural log, the sign alternating) when `changed`; per unit an effect of each
// block (subject or batch) of `block`, N(0, sd^2) with sd = block_sd(j); ln phi around ln 15;
// gamma cell means and Poisson counts from a fixed seed.
struct BlockTable {
  std::string counts;
  std::vector<bool> truth;
};

BlockTable block_table(int n, const std::vector<int>& group, const std::vector<int>& block,
                       int blocks, bool changed, double (*block_sd)(int), std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  BlockTable t;
  t.counts = "id";
  for (std::size_t c = 0; c < group.size(); ++c) {
    t.counts += "\ts";
    t.counts += std::to_string(c + 1);
  }
  t.counts += '\n';
  for (int j = 0; j < n; ++j) {
    const double log_mean = std::log(20.0) + uniform(gen) * std::log(100.0);
    const bool up = changed && j % 5 == 4;
    const double d = up ? (j % 10 == 4 ? 1.0 : -1.0) * (0.7 + 0.5 * uniform(gen)) : 0.0;
    std::vector<double> effect(static_cast<std::size_t>(blocks));
    for (double& e : effect) e = block_sd(j) * normal(gen);
    const double phi = std::exp(std::log(15.0) + 0.3 * normal(gen));
    t.truth.push_back(up);
    t.counts += "u";
    t.counts += std::to_string(j + 1);
    for (std::size_t c = 0; c < group.size(); ++c) {
      const double mean = std::exp(log_mean + (group[c] == 2 ? d : 0.0) +
                                   effect[static_cast<std::size_t>(block[c])]);
      std::gamma_distribution<double> cell(phi, mean / phi);
      std::poisson_distribution<std::int64_t> count(cell(gen));
      t.counts += '\t';
      t.counts += std::to_string(count(gen));
    }
    t.counts += '\n';
  }
  return t;
}

struct Calls {
  int declared = 0;
  int true_calls = 0;
};

Calls calls(const fs::path& results, const std::vector<bool>& truth) {
  const Table t = read_table(results);
  const std::size_t id = t.column("id"), declared = t.column("declared");
  Calls out;
  for (const auto& row : t.rows) {
    if (row[declared] != "yes") continue;
    ++out.declared;
    if (truth.at(static_cast<std::size_t>(std::stoi(row[id].substr(1)) - 1))) ++out.true_calls;
  }
  return out;
}

// The declared calls of `analyze` on the folder's counts.tsv and `sheet`, written to `out`,
// with 16 null-curve tables and the extra arguments.
Calls run_calls(const TempDir& dir, const std::string& sheet, const std::string& out,
                const std::vector<std::string>& extra, const std::vector<bool>& truth) {
  std::vector<std::string> args = {
      "analyze",   "--counts", "counts.tsv",           "--samples", sheet,    "--outdir", out,
      "--threads", "2",        "--calibration-tables", "16",        "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Outcome o = run_program(args, dir.path());
  EXPECT_EQ(o.status, 0) << o;
  return calls(dir.path() / out / "discotune.results.tsv", truth);
}

// 4 subjects x 2 conditions, 1000 units: the subjects' spread hides most changes from the
// unpaired analysis; `~ subject + group` finds far more of them, with few false ones.
TEST(Designs, PairedDesignFindsWhatTheUnpairedOneMisses) {
  const TempDir dir;
  const std::vector<int> group = {1, 1, 1, 1, 2, 2, 2, 2};
  const std::vector<int> subject = {0, 1, 2, 3, 0, 1, 2, 3};
  const BlockTable t = block_table(
      1000, group, subject, 4, true, [](int) { return 0.8; }, 11);
  write_file(dir.path() / "counts.tsv", t.counts);
  std::string sheet = "sample\tgroup\tsubject\n";
  for (std::size_t c = 0; c < group.size(); ++c) {
    sheet += "s" + std::to_string(c + 1) + (group[c] == 1 ? "\tcontrol\tp" : "\ttreated\tp") +
             std::to_string(subject[c]) + "\n";
  }
  write_file(dir.path() / "samples.tsv", sheet);
  const Calls unpaired = run_calls(dir, "samples.tsv", "unpaired", {}, t.truth);
  const Calls paired =
      run_calls(dir, "samples.tsv", "paired", {"--design", "~ subject + group"}, t.truth);
  RecordProperty("unpaired declared/true",
                 std::to_string(unpaired.declared) + " " + std::to_string(unpaired.true_calls));
  RecordProperty("paired declared/true",
                 std::to_string(paired.declared) + " " + std::to_string(paired.true_calls));
  EXPECT_GT(paired.true_calls, 2 * unpaired.true_calls + 20);
  EXPECT_LE(paired.declared - paired.true_calls, paired.declared / 10 + 2);
}

// Nothing changes; group 1 is three samples of batch A and one of B, group 2 the other way
// round, and the batches differ in one unit in five, by an effect of sd 1.2 (the others' by one
// of sd 0.05): the design, which fits those effects, declares nothing.
TEST(Designs, BatchDesignDeclaresNothingWhereOnlyTheBatchesDiffer) {
  const TempDir dir;
  const std::vector<int> group = {1, 1, 1, 1, 2, 2, 2, 2};
  const std::vector<int> batch = {0, 0, 0, 1, 0, 1, 1, 1};
  const BlockTable t = block_table(
      1500, group, batch, 2, false, [](int j) { return j % 5 == 0 ? 1.2 : 0.05; }, 5);
  write_file(dir.path() / "counts.tsv", t.counts);
  std::string sheet = "sample,group,batch\n";
  for (std::size_t c = 0; c < group.size(); ++c) {
    sheet += "s" + std::to_string(c + 1) + (group[c] == 1 ? ",a," : ",b,") +
             (batch[c] == 0 ? "A" : "B") + "\n";
  }
  write_file(dir.path() / "samples.csv", sheet);
  EXPECT_EQ(
      run_calls(dir, "samples.csv", "design", {"--design", "~ batch + group"}, t.truth).declared,
      0);
}

// A contrast with its levels reversed gives the same fit turned round, exactly: every log ratio
// negated, the rate columns exchanged, the same sds, q-values and declared set.
TEST(Designs, ReversedContrastTurnsTheNumbersRoundExactly) {
  const TempDir dir;
  const std::vector<int> group = {1, 1, 1, 2, 2, 2};
  const std::vector<int> subject = {0, 1, 2, 0, 1, 2};
  const BlockTable t = block_table(
      400, group, subject, 3, true, [](int) { return 0.5; }, 3);
  write_file(dir.path() / "counts.tsv", t.counts);
  std::string sheet = "sample,condition,subject\n";
  for (std::size_t c = 0; c < group.size(); ++c) {
    sheet += "s" + std::to_string(c + 1) + (group[c] == 1 ? ",ctl,p" : ",trt,p") +
             std::to_string(subject[c]) + "\n";
  }
  write_file(dir.path() / "samples.csv", sheet);
  for (const char* contrast : {"condition,trt,ctl", "condition,ctl,trt"}) {
    const Outcome o =
        run_program({"analyze", "--counts", "counts.tsv", "--samples", "samples.csv", "--design",
                     "~ subject + condition", "--contrast", contrast, "--outdir", contrast,
                     "--threads", "2", "--calibration-tables", "4", "--quiet"},
                    dir.path());
    ASSERT_EQ(o.status, 0) << o;
  }
  const Table usual = read_table(dir.path() / "condition,trt,ctl" / "discotune.results.tsv");
  const Table turned = read_table(dir.path() / "condition,ctl,trt" / "discotune.results.tsv");
  ASSERT_EQ(usual.rows.size(), turned.rows.size());
  int declared = 0;
  for (std::size_t i = 0; i < usual.rows.size(); ++i) {
    const auto& a = usual.rows[i];
    const auto& b = turned.rows[i];
    SCOPED_TRACE(a[usual.column("id")]);
    for (const char* same : {"id", "rank", "log2_ratio_sd", "q_value", "p_value", "declared",
                             "rate_ctl", "rate_trt", "unit_phi", "status"}) {
      EXPECT_EQ(a[usual.column(same)], b[turned.column(same)]) << same;
    }
    const std::string& d = a[usual.column("log2_ratio_mean")];
    if (d != "NA") {
      EXPECT_EQ(std::stod(d), -std::stod(b[turned.column("log2_ratio_mean")]));
    }
    if (a[usual.column("declared")] == "yes") ++declared;
  }
  EXPECT_GT(declared, 10);
}

// Three conditions, one run of every contrast: each fits all nine samples and has its own results
// and report, one summary holds them all, and a contrast's results are those of a run of it
// alone. Only trt differs (every fifth unit), so alt over ctl declares next to nothing and the
// two contrasts with trt find its changes.
TEST(Designs, EveryContrastOfThreeConditionsComesFromOneRun) {
  const TempDir dir;
  const std::vector<int> group = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  const BlockTable t = block_table(
      600, group, std::vector<int>(group.size(), 0), 1, true, [](int) { return 0.0; }, 7);
  write_file(dir.path() / "counts.tsv", t.counts);
  std::string sheet = "sample,condition\n";
  const char* levels[] = {"", "ctl", "trt", "alt"};
  for (std::size_t c = 0; c < group.size(); ++c) {
    sheet += "s" + std::to_string(c + 1) + "," + levels[group[c]] + "\n";
  }
  write_file(dir.path() / "samples.csv", sheet);
  const std::vector<std::string> usual = {
      "analyze",  "--counts",    "counts.tsv", "--samples", "samples.csv",
      "--design", "~ condition", "--threads",  "2",         "--calibration-tables",
      "4",        "--quiet"};
  std::vector<std::string> every = usual;
  every.insert(every.end(), {"--contrasts", "all", "--report", "--outdir", "all"});
  const Outcome o = run_program(every, dir.path());
  ASSERT_EQ(o.status, 0) << o;
  const fs::path all = dir.path() / "all";
  EXPECT_FALSE(fs::exists(all / "discotune.results.tsv"));
  const json summary = read_json(all / "discotune.summary.json");
  ASSERT_EQ(summary["contrasts"].size(), 3u);
  const char* names[] = {"trt_vs_ctl", "alt_vs_ctl", "alt_vs_trt"};
  for (std::size_t k = 0; k < 3; ++k) {
    const json& one = summary["contrasts"][k];
    const std::string name = names[k];
    EXPECT_EQ(one["contrast"]["numerator"].get<std::string>() + "_vs_" +
                  one["contrast"]["denominator"].get<std::string>(),
              name);
    EXPECT_EQ(fs::path(one["outputs"]["results"].get<std::string>()).filename(),
              "discotune." + name + ".results.tsv");
    EXPECT_EQ(one["groups"]["others"][0]["samples"].size(), 3u) << name;
    EXPECT_TRUE(fs::exists(all / ("discotune." + name + ".report.html"))) << name;
  }
  const Calls changed = calls(all / "discotune.trt_vs_ctl.results.tsv", t.truth);
  EXPECT_GT(changed.declared, 40);
  EXPECT_GE(changed.true_calls, changed.declared * 9 / 10);
  EXPECT_LE(calls(all / "discotune.alt_vs_ctl.results.tsv", t.truth).declared, 2);
  EXPECT_NE(read_file(all / "discotune.alt_vs_ctl.report.html")
                .find("<b>ctl</b> (3 samples) vs <b>alt</b> (3 samples), with <b>trt</b> (3 "
                      "samples, a rate of its own)"),
            std::string::npos);
  EXPECT_GT(calls(all / "discotune.alt_vs_trt.results.tsv", t.truth).true_calls,
            changed.true_calls * 8 / 10);
  // One contrast asked alone gives the same results.
  std::vector<std::string> alone = usual;
  alone.insert(alone.end(), {"--contrast", "condition,alt,trt", "--outdir", "alone"});
  ASSERT_EQ(run_program(alone, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir.path() / "alone" / "discotune.results.tsv"),
            read_file(all / "discotune.alt_vs_trt.results.tsv"));
  // The report of a run of several contrasts names the one it builds.
  const Outcome unnamed =
      run_program({"report", "--summary", "all/discotune.summary.json"}, dir.path());
  EXPECT_EQ(unnamed.status, 64);
  EXPECT_NE(unnamed.err.find("holds 3 contrast(s) (trt_vs_ctl, alt_vs_ctl, alt_vs_trt): name "
                             "one with --contrast"),
            std::string::npos)
      << unnamed;
  const Outcome named = run_program({"report", "--summary", "all/discotune.summary.json",
                                     "--contrast", "alt_vs_ctl", "--output", "alt.html"},
                                    dir.path());
  EXPECT_EQ(named.status, 0) << named;
  EXPECT_TRUE(fs::exists(dir.path() / "alt.html"));
}

}  // namespace
}  // namespace discotune::cli_test
