// What a run may ask for: the stage seeds of every 64-bit seed, a search start that would
// declare every unit, and runs too large for the machine's memory or for any sensible time,
// each refused with its message and nothing written.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "analysis/resources.hpp"
#include "analysis/settings.hpp"
#include "cli_support.hpp"

namespace discotune::cli_test {
namespace {

constexpr int kBadData = 65;

// A simulated table of 80 units (69 fitted), simulated once per test.
void simulate_table(const TempDir& dir) {
  ASSERT_EQ(run_program(
                {"simulate", "--outdir", "sim", "--units", "80", "--changed", "0.2", "--seed", "3"},
                dir.path())
                .status,
            0);
}

std::vector<std::string> exact_analysis(const std::string& outdir) {
  return std::vector<std::string>{"analyze",   "--quiet",
                                  "--counts",  "sim/simulated.counts.tsv",
                                  "--samples", "sim/simulated.samples.csv",
                                  "--engine",  "exact",
                                  "--outdir",  outdir} +
         short_chains(20, 100, Calibration::search);
}

// The three stage seeds are base, base + 1 and base + 2 wrapped into 1 .. 2^31 - 1 for every
// 64-bit base, the extremes included, so a base and one a multiple of 2^31 - 1 away give the
// same numbers.
TEST(Seeds, EveryBaseWrapsIntoTheStageSeedsOfTheSameNumbers) {
  struct Case {
    std::string seed;
    std::string same_as;  // a seed with the same stage seeds
    std::int64_t stages[3];
  };
  const Case cases[] = {
      {"9223372036854775807", "1", {1, 2, 3}},
      {"-9223372036854775808", "-2", {2147483645, 2147483646, 2147483647}},
      {"2147483646", "-1", {2147483646, 2147483647, 1}},
  };
  const TempDir dir;
  simulate_table(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    for (const std::string& seed : {c.seed, c.same_as}) {
      const Outcome o = run_program(
          exact_analysis("out" + seed) + std::vector<std::string>{"--seed", seed}, dir.path());
      ASSERT_EQ(o.status, 0) << o;
      const json seeds = read_json(dir / ("out" + seed) / "discotune.summary.json")["seeds"];
      EXPECT_EQ(seeds["seed"].get<std::int64_t>(), std::stoll(seed));
      EXPECT_EQ(seeds["gibbsone"], c.stages[0]);
      EXPECT_EQ(seeds["gibbstwo"], c.stages[1]);
      EXPECT_EQ(seeds["discotune"], c.stages[2]);
    }
    EXPECT_EQ(read_file(dir / ("out" + c.seed) / "discotune.results.tsv"),
              read_file(dir / ("out" + c.same_as) / "discotune.results.tsv"));
  }
}

// A start score that the units of the last block reach would start the search at its last cut,
// where the estimate is 0 by construction: refused once the scores are known, nothing written. A
// start score that leaves the search its first block gives the files of the default start.
TEST(StartScore, AStartAtTheLastCutIsRefused) {
  const TempDir dir;
  simulate_table(dir);
  struct Case {
    std::string start;
    int reaching;  // fitted units whose score reaches it
  };
  for (const Case& c : {Case{"0", 69}, Case{"0.05", 65}}) {
    SCOPED_TRACE(c.start);
    const Outcome o = run_program(
        exact_analysis("out") + std::vector<std::string>{"--start-score", c.start}, dir.path());
    EXPECT_EQ(o.status, kBadData) << o;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "discotune: error: --start-score " + c.start + " is reached by " +
                         std::to_string(c.reaching) +
                         " of the 69 fitted units, so the search would start at its last cut, "
                         "where the estimate is 0 by construction and every unit would be "
                         "declared; give a start score that fewer than 60 units reach\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  ASSERT_EQ(run_program(exact_analysis("plain"), dir.path()).status, 0);
  const Outcome top = run_program(
      exact_analysis("top") + std::vector<std::string>{"--start-score", "1"}, dir.path());
  ASSERT_EQ(top.status, 0) << top;
  EXPECT_EQ(read_file(dir / "top" / "discotune.results.tsv"),
            read_file(dir / "plain" / "discotune.results.tsv"));
}

// Runs too large: refused before any chain runs, with the options that size them, nothing written.
TEST(RunSize, RunsTooLargeForTheMachineOrForAnySensibleTimeAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<std::string> analysis{"analyze",   "--quiet",
                                          "--counts",  "sim/simulated.counts.tsv",
                                          "--samples", "sim/simulated.samples.csv",
                                          "--outdir",  "out"};
  const Case cases[] = {
      // 1e8 synthetic units keeping 1e5 sweeps each under the common model, whose scoring chain
      // keeps every kept log ratio: 80 TB.
      {"memory",
       analysis + std::vector<std::string>{"--dispersion", "common", "--n-sim", "100000000",
                                           "--calibration-keep", "100000"},
       "discotune: error: the analysis needs about 8"},
      {"work",
       analysis + std::vector<std::string>{"--n-sim", "1000", "--calibration-tables", "1000",
                                           "--calibration-burnin", "100000000"},
       "discotune: error: the analysis asks for about 6e+14 cell updates (units x columns x "
       "sweeps over its chains), more than the 1e+12 a run may take (ten hours of one core); "
       "lower --burnin, --keep, --calibration-burnin, --calibration-keep, --n-sim or "
       "--calibration-tables\n"},
      {"simulation",
       {"simulate", "--outdir", "out", "--units", "10000000", "--reps", "10000,10000"},
       "discotune: error: the simulation needs about 3.2 TB of memory, more than the "},
  };
  const TempDir dir;
  simulate_table(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_program(c.args, dir.path());
    EXPECT_EQ(o.status, kBadData) << o;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind(c.says, 0), 0u) << o.err;
    EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// The draws of --draws-units take memory the size estimate counts: at least what the draws table
// the program writes for them holds, with the numbers behind it, and not half as much again.
TEST(RunSize, TheDrawsOfTheNamedUnitsAreInTheEstimate) {
  const TempDir dir;
  simulate_table(dir);
  const std::vector<std::string> analysis{"analyze",   "--quiet",
                                          "--counts",  "sim/simulated.counts.tsv",
                                          "--samples", "sim/simulated.samples.csv",
                                          "--chains",  "2"};
  const std::vector<std::string> chains = short_chains(30, 100);
  ASSERT_EQ(
      run_program(analysis + chains + std::vector<std::string>{"--outdir", "plain"}, dir.path())
          .status,
      0);
  const Table results = read_table(dir / "plain" / "discotune.results.tsv");
  std::vector<std::string> fitted;
  for (const auto& row : results.rows) {
    if (row[results.column("rank")] != "NA") fitted.push_back(row[0]);
  }
  ASSERT_GT(fitted.size(), 40u);
  std::string ids = fitted[0];
  for (std::size_t k = 1; k < fitted.size(); ++k) ids += "," + fitted[k];
  ASSERT_EQ(run_program(analysis + chains +
                            std::vector<std::string>{"--outdir", "draws", "--draws-units", ids},
                        dir.path())
                .status,
            0);
  const double text = static_cast<double>(fs::file_size(dir / "draws" / "discotune.draws.tsv"));
  // Two chains of 30 kept sweeps, a log ratio and a phi of each unit (the per-unit model).
  const double numbers = 8.0 * 2 * 30 * 2 * static_cast<double>(fitted.size());

  cli::Request request;
  request.chains = 2;
  request.burnin = 30;
  request.keep = 30;
  const cli::Settings plain = cli::resolve(request);
  request.draws_units = fitted;
  const cli::Settings draws = cli::resolve(request);
  const std::size_t n = results.rows.size();
  const double extra =
      cli::analysis_size(n, 6, draws, 1).bytes - cli::analysis_size(n, 6, plain, 1).bytes;
  EXPECT_GE(extra, text + numbers);
  EXPECT_LE(extra, 1.5 * (text + numbers));
}

// The marginal sampler's chains (the default) keep every chain's kept draws of one block of
// units per thread, so ten times the kept sweeps cost the same on 10^5 units as on 10^6; the
// common model's keep every unit's log ratios.
TEST(RunSize, TheMarginalSamplersKeptDrawsDoNotGrowWithTheUnits) {
  cli::Request request;
  request.threads = 2;
  const cli::Settings plain = cli::resolve(request);
  request.keep = 2000;
  const cli::Settings more = cli::resolve(request);
  const auto extra = [](const cli::Settings& a, const cli::Settings& b, std::size_t n) {
    return cli::analysis_size(n, 6, b, 1).bytes - cli::analysis_size(n, 6, a, 1).bytes;
  };
  // 2 threads x 4 chains x 1800 more sweeps x 2 quantities x 256 units x 8 bytes, and the
  // traces of the 1800 sweeps (5 per two-group chain, 3 of the pooled one).
  EXPECT_EQ(extra(plain, more, 100000), 2.0 * 4 * 1800 * 2 * 256 * 8 + (4 * 5 + 3) * 1800 * 8.0);
  EXPECT_EQ(extra(plain, more, 1000000), extra(plain, more, 100000));
  request.dispersion = "common";
  const cli::Settings common_more = cli::resolve(request);
  request.keep = 200;
  const cli::Settings common = cli::resolve(request);
  EXPECT_GE(extra(common, common_more, 1000000), 4.0 * 1800 * 8 * 1000000);
}

}  // namespace
}  // namespace discotune::cli_test
