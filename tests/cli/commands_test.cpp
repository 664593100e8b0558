// The command line: help and version on standard output with status 0, usage errors with status
// 64 and nothing written, and `discotune simulate` writing a data set with its truth that the
// analysis reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace discotune::cli_test {
namespace {

// Runs the program through run_program in a temporary folder and judges it by what it leaves: the
// exit status, the two output streams in the Outcome, and the files in the folder. Help requests
// are a table walked by one loop in a shared folder, while usage errors are parameters, so each
// becomes a test with its own folder and inputs. The simulate test is one chain: a data set is
// written, checked against its own truth table, compared with later runs, then analysed, so its
// steps depend on the order they stand in. Option names, messages and column names are spelled out
// here as literals, so a change of wording in the program has to be made here too.
constexpr int kUsage = 64;

// One request for help or version. The mentions are looked for as plain substrings in any order,
// so the layout of the help text is free to change while the option names are not.
struct HelpCase {
  // Holds at least one word: the loop reads args[0] without asking for the size.
  std::vector<std::string> args;
  std::vector<std::string> mentions;  // the output names each of these
};

// Runs each row twice, first with standard output captured and then with it sent to a device that
// refuses writes, so both the text and the handling of a failed write are tested for every form of
// help.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  // The two commands with long option lists name their options one by one, so an option dropped or
  // renamed in the parser fails here. The -h row repeats part of the --help row to hold the short
  // form to the same text.
  const HelpCase cases[] = {
      {{"--help"}, {"Usage: discotune", "analyze", "simulate", "report", "--version"}},
      {{"-h"}, {"Usage: discotune", "analyze", "simulate"}},
      {{"--version"}, {"discotune "}},
      {{"analyze", "--help"},
       {"Usage: discotune analyze", "--counts", "--samples", "--group1", "--group2", "--labels",
        "--fdr", "--n-sim", "--calibration", "--calibration-tables", "--seed", "--engine",
        "--threads", "--outdir", "--prefix", "--quiet", "--burnin", "--calibration-keep",
        "--truth"}},
      {{"simulate", "--help"},
       {"Usage: discotune simulate", "--outdir", "--units", "--reps", "--changed", "--seed",
        "--abundance", "--dispersion-model", "--dispersion-trend", "--dispersion-spread",
        "--dispersion-tail", "--dispersion-max"}},
      {{"report", "--help"}, {"Usage: discotune report", "--summary", "--output"}},
  };
  // Shared by all the rows, so the check after the loop sees a file left behind by any of the
  // runs.
  const TempDir dir;
  for (const HelpCase& c : cases) {
    // Names the row in a failure, such as "analyze --help" or just "-h"; the size test keeps
    // args[1] from being read where there is a single word.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Outcome o = run_program(c.args, dir.path());
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.err, "");
    for (const std::string& m : c.mentions) EXPECT_NE(o.out.find(m), std::string::npos) << m;
    // Version output is held to more than its mention: scripts may read it, so it has to be a
    // single line that begins with the program's name.
    if (c.args[0] == "--version") {
      // rfind with position 0 can match at index 0 and nowhere else, so this asks whether the text
      // starts with the name, without searching the rest of it.
      EXPECT_EQ(o.out.rfind("discotune ", 0), 0u) << o.out;
      EXPECT_EQ(lines_of(o.out).size(), 1u) << o.out;
    }
    // A standard output that cannot take them is an error, as for any other output.
    Launch full;
    // On Linux, writes to this device fail with "No space left on device", which is where the end
    // of the expected message comes from. The test therefore needs a system that has the device.
    full.stdout_to = "/dev/full";
    const Outcome failed = run_program(c.args, dir.path(), full);
    // Not the usage status: the command line was right and the write failed, and a caller can tell
    // the two apart. Output is often buffered, so the program has to notice a failure that may
    // surface as late as the flush.
    EXPECT_EQ(failed.status, 74) << failed;
    EXPECT_EQ(failed.err,
              "discotune: error: standard output: cannot write: No space left on device\n");
  }
  // Six rows with two runs each, the failed writes included, leave no file in the working folder.
  EXPECT_TRUE(files_under(dir.path()).empty());
}

// One command line that must be refused before any work is done. Rows that set the message pin the
// wording; the others are held to the status, the shape of the message and the untouched folder.
struct UsageCase {
  // GoogleTest builds the test's name from this, so it takes letters, digits and underscores and
  // must be unique in the suite.
  const char* name;
  // May be empty, as for no_command, since nothing indexes it. Two rows split a string literal
  // after a hexadecimal escape because the escape takes in every hex digit that follows: "\xFF1"
  // would be read as one escape, and so would "\x01b", so the literal is closed before the 1 and
  // the b.
  std::vector<std::string> args;
  // A substring of the message, which lets a row pin the telling part and leave out the prefix
  // that the test checks for every row.
  const char* says = "";  // the message holds this
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UsageCase. Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Carries no state of its own; what a row needs is made in the test body, so rows can run alone or
// in any order.
class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Leaves out where the samples come from, so a row can add a sample sheet, the two group lists, or
// a wrong mix of them.
const std::vector<std::string> kAnalysis{"analyze", "--counts", "counts.tsv", "--outdir", "out"};
// An analysis with its sample sheet named, so that a row adding one bad option is refused for that
// option. It must stay below kAnalysis: globals of one source file are initialised in the order of
// their definitions.
const std::vector<std::string> kSheet =
    kAnalysis + std::vector<std::string>{"--samples", "samples.csv"};
// Longer than the 300 characters a whole message may take, so the long_value row passes just when
// the program shortens the value it quotes.
const std::string kLongValue(1000, 'x');

// Numbers are chosen at the edges of parsing: 1e400 overflows a double, 1e-320 is subnormal and
// far below the limit of 1e-6, 99999999999999999999 is past the largest signed 64-bit value, and
// nan would slip through a range test written as two comparisons for being outside, since both are
// false. Labels A-1 and A_1 differ as text but give the same column, rate_A_1, so being distinct
// is not enough. The last argument turns a row's name into its test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    testing::Values(
        UsageCase{"no_command", {}}, UsageCase{"unknown_command", {"analyse"}},
        UsageCase{"unknown_option",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--bogus"}},
        UsageCase{"missing_counts", {"analyze", "--samples", "samples.csv"}},
        UsageCase{"sheet_and_lists",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--group1",
                                                       "a1,a2", "--group2", "b1,b2"}},
        UsageCase{"one_list_only", kAnalysis + std::vector<std::string>{"--group1", "a1,a2"}},
        UsageCase{"empty_name_in_a_list",
                  kAnalysis + std::vector<std::string>{"--group1", "a1,,a2", "--group2", "b1,b2"},
                  "--group1: an empty sample name in 'a1,,a2'"},
        UsageCase{"empty_label_in_a_list",
                  kAnalysis + std::vector<std::string>{"--group1", "a1,a2", "--group2", "b1,b2",
                                                       "--labels", "A,,B"},
                  "--labels: an empty group label in 'A,,B'"},
        UsageCase{"empty_id_in_a_list", kSheet + std::vector<std::string>{"--draws-units", "u1,"},
                  "--draws-units: an empty unit id in 'u1,'"},
        UsageCase{"option_given_twice",
                  kSheet + std::vector<std::string>{"--seed", "1", "--seed=2"},
                  "discotune: --seed given 2 times: give it once"},
        UsageCase{"list_option_given_twice",
                  {"simulate", "--outdir", "sim", "--reps", "3,3", "--reps", "3,3"},
                  "discotune: --reps given 2 times: give it once"},
        UsageCase{"too_many_values",
                  {"simulate", "--outdir", "sim", "--reps", "3,3,3"},
                  "discotune: --reps takes at most 2 values, got 3"},
        UsageCase{"sample_in_both_lists",
                  kAnalysis + std::vector<std::string>{"--group1", "a1,a2", "--group2", "a2,b1"}},
        UsageCase{
            "prefix_with_a_slash",
            kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--prefix", "a/b"}},
        UsageCase{
            "unknown_group_label",
            kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--groups", "A,C"}},
        UsageCase{"level_out_of_range",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--fdr", "2"}},
        UsageCase{"no_threads", kAnalysis + std::vector<std::string>{"--samples", "samples.csv",
                                                                     "--threads", "0"}},
        UsageCase{"unknown_engine", kAnalysis + std::vector<std::string>{"--samples", "samples.csv",
                                                                         "--engine", "quick"}},
        UsageCase{"analyze_unknown_dispersion_model",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--dispersion",
                                                       "per-gene"}},
        UsageCase{"per_unit_dispersion_with_the_exact_engine",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--engine",
                                                       "exact", "--dispersion", "per-unit"}},
        UsageCase{"null_curve_with_the_exact_engine",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--engine",
                                                       "exact", "--calibration", "null-curve"}},
        UsageCase{"start_score_with_the_null_curve",
                  kAnalysis +
                      std::vector<std::string>{"--samples", "samples.csv", "--start-score", "0.5"}},
        UsageCase{"calibration_tables_with_the_search",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--calibration",
                                                       "search", "--calibration-tables", "8"}},
        UsageCase{"no_calibration_tables",
                  kAnalysis + std::vector<std::string>{"--samples", "samples.csv",
                                                       "--calibration-tables", "0"}},
        UsageCase{
            "seed_not_a_number",
            kAnalysis + std::vector<std::string>{"--samples", "samples.csv", "--seed", "abc"}},
        UsageCase{"simulate_without_a_folder", {"simulate", "--units", "10"}},
        UsageCase{"simulate_one_replicate", {"simulate", "--outdir", "sim", "--reps", "1,3"}},
        UsageCase{"simulate_unknown_dispersion_model",
                  {"simulate", "--outdir", "sim", "--dispersion-model", "gene"}},
        UsageCase{"unknown_abundance", {"simulate", "--outdir", "sim", "--abundance", "real"}},
        UsageCase{"dispersion_trend_one_value",
                  {"simulate", "--outdir", "sim", "--dispersion-trend", "0.02"}},
        UsageCase{"dispersion_trend_without_a_floor",
                  {"simulate", "--outdir", "sim", "--dispersion-trend", "0,0.3"}},
        UsageCase{"dispersion_tail_share_above_1",
                  {"simulate", "--outdir", "sim", "--dispersion-tail", "1.5,0.8"}},
        UsageCase{"negative_dispersion_spread",
                  {"simulate", "--outdir", "sim", "--dispersion-spread", "-1"}},
        UsageCase{"no_dispersion_max", {"simulate", "--outdir", "sim", "--dispersion-max", "0"}},
        UsageCase{"level_not_a_number", kSheet + std::vector<std::string>{"--fdr", "nan"},
                  "--fdr: 'nan' is not a number in [0, 1] (see --help)"},
        UsageCase{"min_mean_count_not_a_number",
                  kSheet + std::vector<std::string>{"--min-mean-count", "nan"}},
        UsageCase{"min_mean_count_too_large_for_a_double",
                  kSheet + std::vector<std::string>{"--min-mean-count", "1e400"},
                  "'1e400' is not a number in [0, 2147483647]"},
        UsageCase{"beta_shape_not_a_number",
                  kSheet + std::vector<std::string>{"--beta-shape", "nan"}},
        UsageCase{"beta_scale_infinite", kSheet + std::vector<std::string>{"--beta-scale", "inf"}},
        UsageCase{"theta_shape_huge", kSheet + std::vector<std::string>{"--theta-shape", "1e308"},
                  "'1e308' is not a number in [1e-6, 1e6]"},
        UsageCase{"theta_scale_subnormal",
                  kSheet + std::vector<std::string>{"--theta-scale", "1e-320"},
                  "'1e-320' is not a number in [1e-6, 1e6]"},
        UsageCase{
            "start_score_not_a_number",
            kSheet + std::vector<std::string>{"--calibration", "search", "--start-score", "nan"}},
        UsageCase{"seed_past_64_bits",
                  kSheet + std::vector<std::string>{"--seed", "99999999999999999999"},
                  "'99999999999999999999' is not a whole number in [-9223372036854775808, "
                  "9223372036854775807]"},
        UsageCase{"sweeps_in_hexadecimal", kSheet + std::vector<std::string>{"--keep", "0x10"}},
        UsageCase{"one_group_label_twice", kSheet + std::vector<std::string>{"--groups", "A,A"},
                  "two distinct group labels"},
        UsageCase{"labels_with_a_sample_sheet",
                  kSheet + std::vector<std::string>{"--labels", "A,B"},
                  "--labels names the groups of --group1 and --group2"},
        UsageCase{"one_label",
                  kAnalysis + std::vector<std::string>{"--group1", "a1,a2", "--group2", "b1,b2",
                                                       "--labels", "A"},
                  "--labels takes the two group labels"},
        UsageCase{"one_label_twice",
                  kAnalysis + std::vector<std::string>{"--group1", "a1,a2", "--group2", "b1,b2",
                                                       "--labels", "A,A"},
                  "--labels takes two distinct group labels"},
        UsageCase{"labels_giving_one_rate_column",
                  kAnalysis + std::vector<std::string>{"--group1", "a1,a2", "--group2", "b1,b2",
                                                       "--labels", "A-1,A_1"},
                  "--labels: the group labels 'A-1' and 'A_1' both give the results column "
                  "'rate_A_1'"},
        UsageCase{"label_not_utf8",
                  kAnalysis + std::vector<std::string>{"--group1", "a1,a2", "--group2", "b1,b2",
                                                       "--labels",
                                                       "A\xFF"
                                                       "1,B"},
                  "the group label 'A\\xFF1' is not UTF-8 text"},
        UsageCase{"empty_output_folder",
                  {"analyze", "--counts", "counts.tsv", "--samples", "samples.csv", "--outdir", ""},
                  "--outdir is empty"},
        UsageCase{"control_bytes_in_a_value",
                  kSheet + std::vector<std::string>{"--prefix",
                                                    "a/\x01"
                                                    "b\r"},
                  "'a/\\x01b\\r'"},
        UsageCase{"long_value", kSheet + std::vector<std::string>{"--fdr", kLongValue},
                  "xxxxxxxx...' is not a number"},
        UsageCase{"no_chain", kSheet + std::vector<std::string>{"--chains", "0"}},
        UsageCase{"chains_of_the_exact_engine",
                  kSheet + std::vector<std::string>{"--engine", "exact", "--chains", "2"},
                  "--chains needs the fast engine"},
        UsageCase{"draws_of_the_exact_engine",
                  kSheet + std::vector<std::string>{"--engine", "exact", "--save-draws"},
                  "--save-draws needs the fast engine"},
        UsageCase{
            "joint_sampler_of_the_common_model",
            kSheet + std::vector<std::string>{"--dispersion", "common", "--unit-sampler", "joint"},
            "discotune: error: --unit-sampler chooses the per-unit dispersion model's "
            "sampler: not with --dispersion common"},
        UsageCase{
            "unit_sampler_of_the_exact_engine",
            kSheet + std::vector<std::string>{"--engine", "exact", "--unit-sampler", "augmented"},
            "--unit-sampler needs the fast engine"},
        UsageCase{"unknown_unit_sampler",
                  kSheet + std::vector<std::string>{"--unit-sampler", "gibbs"},
                  "--unit-sampler: gibbs not in {augmented,joint,marginal}"},
        UsageCase{"draws_unit_twice", kSheet + std::vector<std::string>{"--draws-units", "u1,u1"},
                  "u1' twice"},
        UsageCase{"simulate_changed_not_a_number",
                  {"simulate", "--outdir", "sim", "--changed", "nan"}},
        UsageCase{"simulate_fold_not_a_number", {"simulate", "--outdir", "sim", "--fold", "nan"}},
        UsageCase{"simulate_mean_count_not_a_number",
                  {"simulate", "--outdir", "sim", "--mean-count", "nan"}},
        UsageCase{"simulate_spread_not_a_number",
                  {"simulate", "--outdir", "sim", "--spread", "nan"}},
        UsageCase{"simulate_infinite_phi", {"simulate", "--outdir", "sim", "--phi", "5,inf"}},
        UsageCase{"dispersion_trend_slope_not_a_number",
                  {"simulate", "--outdir", "sim", "--dispersion-trend", "0.02,nan"}},
        UsageCase{"dispersion_tail_scale_infinite",
                  {"simulate", "--outdir", "sim", "--dispersion-tail", "0.1,inf"}},
        UsageCase{"infinite_dispersion_max",
                  {"simulate", "--outdir", "sim", "--dispersion-max", "inf"}},
        UsageCase{"simulate_seed_past_64_bits",
                  {"simulate", "--outdir", "sim", "--seed", "-99999999999999999999"}},
        UsageCase{"simulate_empty_output_folder", {"simulate", "--outdir", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets out good inputs, runs the row's command line beside them, then checks the status, the form
// of the message and the folder. Because the inputs are well formed, a refusal has to come from
// the command line.
TEST_P(UsageErrors, ExitWithTheUsageStatusAndWriteNothing) {
  const TempDir dir;
  // The sample names are those the rows put in --group1 and --group2, so the lists in rows about
  // labels refer to real columns.
  write_file(dir / "counts.tsv", "id\ta1\ta2\tb1\tb2\nu1\t1\t2\t3\t4\nu2\t5\t6\t7\t8\n");
  // Two samples in each of A and B. The label C of the unknown_group_label row is absent on
  // purpose, and adding it here would take away that row's reason to fail.
  write_file(dir / "samples.csv", "sample,group\na1,A\na2,A\nb1,B\nb2,B\n");
  const Outcome o = run_program(GetParam().args, dir.path());
  EXPECT_EQ(o.status, kUsage) << o;
  EXPECT_EQ(o.out, "");
  // Covers both forms of message found in the rows, "discotune: --seed given ..." and "discotune:
  // error: --unit-sampler ...".
  EXPECT_EQ(o.err.rfind("discotune: ", 0), 0u) << o.err;
  // One line, so no help text follows the message, and a control byte in a value has to be shown
  // escaped, as '\x01' and '\r' are in the control_bytes_in_a_value row.
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
  // Bounds the message whatever the length of the user's value; kLongValue alone would be more
  // than three times this.
  EXPECT_LT(o.err.size(), 300u) << o.err;
  EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
  // Equality of the sets checks both ways: the inputs are still there and nothing has joined them.
  EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"counts.tsv", "samples.csv"}));
  // A folder created and left empty holds no file to list, so the output folders the rows name are
  // looked for themselves.
  EXPECT_FALSE(fs::exists(dir / "out") || fs::exists(dir / "sim"));
}

// Ties the three simulated files to one another and to the options, then to what the analysis
// reports about them. The expected numbers follow from the options below: 3 + 4 = 7 samples and
// 300 units, of which 300 x 0.2 = 60 change.
TEST(Simulate, WritesADataSetWithItsTruthThatTheAnalysisReads) {
  const TempDir dir;
  // Has no --outdir, so the same arguments can be run into two folders and the outputs compared.
  const std::vector<std::string> simulate{"simulate",  "--units", "300",    "--reps", "3,4",
                                          "--changed", "0.2",     "--seed", "3"};
  const Outcome o = run_program(simulate + std::vector<std::string>{"--outdir", "sim"}, dir.path());
  // Stops the test on failure, as everything below reads the files of this run.
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(files_under(dir / "sim"),
            (std::set<std::string>{"simulated.counts.tsv", "simulated.samples.csv",
                                   "simulated.truth.tsv"}));

  const Matrix counts = read_matrix(dir / "sim" / "simulated.counts.tsv");
  // The column order matters later: the three control samples come first, and the sheet's rows are
  // compared with these names by position.
  EXPECT_EQ(counts.samples,
            (std::vector<std::string>{"control_1", "control_2", "control_3", "treated_1",
                                      "treated_2", "treated_3", "treated_4"}));
  // Must hold before the truth table is walked, which indexes these ids by row.
  ASSERT_EQ(counts.ids.size(), 300u);
  for (const auto& row : counts.counts) {
    // Stops at the first negative count, where an EXPECT could report up to 300 x 7 = 2100 of
    // them.
    for (const std::int64_t count : row) ASSERT_GE(count, 0);
  }
  const Table sheet = read_table(dir / "sim" / "simulated.samples.csv", ',');
  EXPECT_EQ(sheet.header, (std::vector<std::string>{"sample", "group", "scale_factor"}));
  ASSERT_EQ(sheet.rows.size(), 7u);
  for (std::size_t i = 0; i < sheet.rows.size(); ++i) {
    EXPECT_EQ(sheet.rows[i][0], counts.samples[i]);
    // Rows 0 to 2 are the three control replicates of --reps 3,4, and rows 3 to 6 the four treated
    // ones.
    EXPECT_EQ(sheet.rows[i][1], i < 3 ? "control" : "treated");
    const long factor = std::stol(sheet.rows[i][2]);
    EXPECT_GE(factor, 800);
    EXPECT_LE(factor, 1200);
  }
  // A fifth of the units change, half of them up fourfold and half down; the rest do not.
  const Table truth = read_table(dir / "sim" / "simulated.truth.tsv");
  // The columns are read by position below: 1 and 2 are the rates, 3 the ratio and 4 the yes or
  // no.
  EXPECT_EQ(truth.header, (std::vector<std::string>{"id", "rate_control", "rate_treated",
                                                    "log2_ratio", "changed"}));
  ASSERT_EQ(truth.rows.size(), 300u);
  int up = 0, down = 0;
  for (std::size_t j = 0; j < truth.rows.size(); ++j) {
    const auto& row = truth.rows[j];
    EXPECT_EQ(row[0], counts.ids[j]);
    const double log2_ratio = number(row[3]);
    // Exact on purpose: the ratio is recomputed from the rates as read back, treated over control,
    // so the file has to carry enough digits for its numbers to agree to the last bit.
    EXPECT_EQ(log2_ratio, std::log2(number(row[2]) / number(row[1])));
    if (row[4] == "yes") {
      // A comparison adds 0 or 1. A changed unit whose ratio is neither 2 nor -2, that is not
      // fourfold either way, enters neither count, and the totals after the loop then fall short
      // of 30.
      up += log2_ratio == 2.0;
      down += log2_ratio == -2.0;
    } else {
      EXPECT_EQ(row[4], "no");
      // Log2 of a ratio of exactly 1, so an unchanged unit must have the same rate in both groups
      // and not merely a close one.
      EXPECT_EQ(log2_ratio, 0.0);
    }
  }
  // Half of the 60 changed units. The number is exact, so the simulator must choose a fixed count
  // of units and not draw each one with probability 0.2.
  EXPECT_EQ(up, 30);
  EXPECT_EQ(down, 30);

  // The same seed writes the same files; another seed other counts.
  ASSERT_EQ(
      run_program(simulate + std::vector<std::string>{"--outdir", "again"}, dir.path()).status, 0);
  for (const char* name :
       {"simulated.counts.tsv", "simulated.samples.csv", "simulated.truth.tsv"}) {
    // Compares whole files as text, so an output folder's name, a clock time or anything else that
    // varies between runs cannot go into them.
    EXPECT_EQ(read_file(dir / "again" / name), read_file(dir / "sim" / name)) << name;
  }
  // Spelled out in full instead of adding to the shared arguments, which already hold --seed 3:
  // the program refuses an option given twice.
  ASSERT_EQ(run_program({"simulate", "--units", "300", "--reps", "3,4", "--changed", "0.2",
                         "--seed", "4", "--outdir", "other"},
                        dir.path())
                .status,
            0);
  // Asked of the counts alone; the sheet and the truth table are not required to change with the
  // seed.
  EXPECT_NE(read_file(dir / "other" / "simulated.counts.tsv"),
            read_file(dir / "sim" / "simulated.counts.tsv"));

  // The paths are relative to the temporary folder given as the second argument. The simulated
  // files go in as they were written, so the formats of the writer and the reader are tested
  // against each other.
  const Outcome analysis = run_program(
      std::vector<std::string>{"analyze", "--quiet", "--counts", "sim/simulated.counts.tsv",
                               "--samples", "sim/simulated.samples.csv", "--truth",
                               "sim/simulated.truth.tsv", "--outdir", "out"} +
          short_chains(20, 300),
      dir.path());
  ASSERT_EQ(analysis.status, 0) << analysis;
  const json summary = read_json(dir / "out" / "discotune.summary.json");
  // The 30 up and 30 down counted above, now as the analysis reads them from the truth table.
  EXPECT_EQ(summary["truth"]["changed"], 60);
  // The sheet lists control first, and no option names the groups, so the analysis has to take it
  // as group 1.
  EXPECT_EQ(summary["groups"]["group1"]["label"], "control");
  // The factors must be taken from the sheet's scale_factor column and not estimated from the
  // counts; the loop below then compares the values one by one.
  EXPECT_EQ(summary["scale_factors"]["source"], "sample sheet");
  for (std::size_t i = 0; i < sheet.rows.size(); ++i) {
    // Pairs the summary's values with the sheet's rows by position, which works because the sheet
    // already lists the control samples before the treated ones.
    EXPECT_EQ(summary["scale_factors"]["values"][i].get<long>(), std::stol(sheet.rows[i][2]));
  }
  // The comparison with the truth has to reach standard output even though the run was given
  // --quiet.
  EXPECT_NE(analysis.out.find("against truth:   realised FDP"), std::string::npos) << analysis.out;
}

}  // namespace
}  // namespace discotune::cli_test
