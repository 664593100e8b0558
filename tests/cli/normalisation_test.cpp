// The scale factors of each normalisation method on small tables worked out by hand (and, for
// the trimmed mean, from the formulas of the method's paper step by step), which of them a run
// uses, and the tables a method cannot work on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "io/count_matrix.hpp"
#include "io/design.hpp"
#include "io/errors.hpp"

namespace discotune::cli_test {
namespace {

using cli::Normalisation;

using Rows = std::vector<std::vector<std::int32_t>>;

// "u1", "u2", ... for row 0, 1, ...
std::string unit_id(std::size_t row) {
  std::string id = "u";
  id += std::to_string(row + 1);
  return id;
}

// The rows as a count table of samples a1, a2, b1 and b2.
std::string counts_text(const Rows& rows) {
  std::string text = "id\ta1\ta2\tb1\tb2\n";
  for (std::size_t j = 0; j < rows.size(); ++j) {
    text += unit_id(j);
    for (std::int32_t v : rows[j]) {
      text += '\t';
      text += std::to_string(v);
    }
    text += '\n';
  }
  return text;
}

// Samples a1, a2 (group 1) and b1, b2 (group 2), given as rows of units.
cli::CountMatrix matrix_of(const Rows& rows) {
  std::vector<std::string> ids;
  std::vector<std::int32_t> counts(rows.size() * 4);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    ids.push_back(unit_id(j));
    for (std::size_t c = 0; c < 4; ++c) counts[c * rows.size() + j] = rows[j][c];
  }
  return cli::count_matrix_from_columns("counts", ids, {"a1", "a2", "b1", "b2"}, counts);
}

std::vector<std::int32_t> factors(const Rows& rows, Normalisation method) {
  return cli::design_from_lists(matrix_of(rows), {"a1", "a2"}, {"b1", "b2"}, {}, {method, true})
      .scale_factors;
}

// Sequencing depths 1, 2, 1, 4 and unit u5 ten times higher in group 2. Every unit but u5 says
// the depths, and so do both ratio methods: 1000 x depth / 8^(1/4), 8^(1/4) the depths'
// geometric mean. The library sizes (150, 300, 600, 2400) charge u5's rise to every unit of b1
// and b2.
const Rows kOneUnitUp = {
    {10, 20, 10, 40}, {20, 40, 20, 80}, {30, 60, 30, 120}, {40, 80, 40, 160}, {50, 100, 500, 2000}};

// Twenty units, u1 .. u4 about six times higher in group 2, u15 zero in b1 (left out by the
// median ratio; by the trimmed mean where b1 meets the reference), u21 zero everywhere (out of
// the upper quartiles). Against the reference a1 (whose upper quartile is closest to their
// mean), 19 or 20 M values, 6 trimmed at each end (floor(0.3 n) + 1 is the lowest rank kept)
// and one A value at each end. Equal weights would give 875, 1220, 777, 1205; a 25 % trim 893,
// 1307, 801, 1071.
const Rows kFourUnitsUp = {{49, 87, 372, 609},     {151, 183, 410, 679}, {2, 4, 18, 32},
                           {566, 642, 2295, 2979}, {24, 36, 27, 37},     {2, 4, 2, 4},
                           {20, 27, 9, 26},        {7, 9, 5, 10},        {102, 226, 131, 210},
                           {694, 749, 335, 703},   {39, 44, 29, 36},     {226, 509, 270, 300},
                           {11, 13, 9, 9},         {32, 44, 23, 29},     {4, 5, 0, 3},
                           {25, 57, 26, 46},       {340, 296, 249, 454}, {71, 133, 37, 63},
                           {21, 17, 15, 14},       {331, 490, 252, 452}, {0, 0, 0, 0}};

const Rows kTwoUnits = {{10, 20, 30, 40}, {40, 30, 20, 10}};

struct FactorCase {
  const char* name;
  const Rows* rows;
  Normalisation method;
  std::vector<std::int32_t> expected;
};

void PrintTo(const FactorCase& c, std::ostream* os) { *os << c.name; }

class ScaleFactors : public testing::TestWithParam<FactorCase> {};

TEST_P(ScaleFactors, AreTheMethodsSizesRelativeToTheirGeometricMean) {
  const FactorCase& c = GetParam();
  EXPECT_EQ(factors(*c.rows, c.method), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ScaleFactors,
    testing::Values(
        FactorCase{"OneUnitUpMedianRatio",
                   &kOneUnitUp,
                   Normalisation::median_ratio,
                   {595, 1189, 595, 2378}},
        FactorCase{"OneUnitUpTmm", &kOneUnitUp, Normalisation::tmm, {595, 1189, 595, 2378}},
        // An even count of units: the geometric mean of the middle two ratios, 0.4518 and
        // 1.807 for a1 (their arithmetic mean would make every factor 1000).
        FactorCase{
            "TwoUnitsMedianRatio", &kTwoUnits, Normalisation::median_ratio, {904, 1107, 1107, 904}},
        FactorCase{"OneUnitUpLibrarySize",
                   &kOneUnitUp,
                   Normalisation::library_size,
                   {297, 595, 1189, 4757}},
        // Sizes 0.8978, 1.2531, 0.7927, 1.2731: the medians of 19 ratios.
        FactorCase{"FourUnitsUpMedianRatio",
                   &kFourUnitsUp,
                   Normalisation::median_ratio,
                   {870, 1214, 768, 1233}},
        FactorCase{"FourUnitsUpTmm", &kFourUnitsUp, Normalisation::tmm, {907, 1293, 780, 1093}},
        FactorCase{"FourUnitsUpLibrarySize",
                   &kFourUnitsUp,
                   Normalisation::library_size,
                   {656, 864, 1091, 1617}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the analysed samples enter: a sample in neither group, however deep, changes nothing.
TEST(ScaleFactors, OnlyTheAnalysedSamplesEnter) {
  std::vector<std::string> ids;
  std::vector<std::int32_t> counts;
  const std::vector<std::string> samples{"a1", "a2", "b1", "b2", "left_out"};
  for (std::size_t c = 0; c < 5; ++c) {
    for (std::size_t j = 0; j < kOneUnitUp.size(); ++j) {
      counts.push_back(c < 4 ? kOneUnitUp[j][c] : static_cast<std::int32_t>(1000 * (j + 1)));
    }
  }
  for (std::size_t j = 0; j < kOneUnitUp.size(); ++j) ids.push_back(unit_id(j));
  const cli::CountMatrix m = cli::count_matrix_from_columns("counts", ids, samples, counts);
  for (Normalisation method : {Normalisation::median_ratio, Normalisation::tmm}) {
    EXPECT_EQ(
        cli::design_from_lists(m, {"a1", "a2"}, {"b1", "b2"}, {}, {method, true}).scale_factors,
        (std::vector<std::int32_t>{595, 1189, 595, 2378}));
  }
}

// The program's factors and method on its outputs: the sheet's own factors win when no method
// is named, and a named one beside them is refused; the exact engine keeps the library sizes.
TEST(ScaleFactors, TheSheetsWinAndTheMethodIsWrittenWhereTheFactorsAre) {
  const TempDir dir;
  write_file(dir / "counts.tsv", counts_text(kOneUnitUp));
  write_file(dir / "plain.csv", "sample,group\na1,A\na2,A\nb1,B\nb2,B\n");
  write_file(dir / "given.csv", "sample,group,scale_factor\na1,A,7\na2,A,7\nb1,B,9\nb2,B,9\n");
  const auto run = [&](const std::string& sheet, const std::string& out,
                       std::vector<std::string> more) {
    return run_program(
        std::vector<std::string>{"analyze", "--quiet", "--counts", "counts.tsv", "--samples", sheet,
                                 "--outdir", out, "--min-mean-count", "0"} +
            more + short_chains(5, 20, calibration_of(more)),
        dir.path());
  };
  struct Expected {
    const char* out;
    const char* sheet;
    std::vector<std::string> args;
    const char* source;
    const char* method;
    std::vector<std::int64_t> values;
    const char* line;
  };
  const std::vector<Expected> cases = {
      {"fast",
       "plain.csv",
       {},
       "computed",
       "median-ratio",
       {595, 1189, 595, 2378},
       "scale factors:   median-ratio, computed from the analysed samples\n"},
      {"tmm",
       "plain.csv",
       {"--normalisation", "tmm"},
       "computed",
       "tmm",
       {595, 1189, 595, 2378},
       "scale factors:   tmm, computed from the analysed samples\n"},
      {"exact",
       "plain.csv",
       {"--engine", "exact"},
       "computed",
       "library-size",
       {297, 595, 1189, 4757},
       "scale factors:   library-size, computed from the analysed "
       "samples\n"},
      {"given",
       "given.csv",
       {},
       "sample sheet",
       "none",
       {7, 7, 9, 9},
       "scale factors:   from the sample sheet\n"},
  };
  for (const Expected& e : cases) {
    const Outcome o = run(e.sheet, e.out, e.args);
    ASSERT_EQ(o.status, 0) << e.out << o;
    EXPECT_NE(o.out.find(e.line), std::string::npos) << o.out;
    const json s = read_json(dir / e.out / "discotune.summary.json");
    EXPECT_EQ(s["scale_factors"]["source"], e.source) << e.out;
    EXPECT_EQ(s["scale_factors"]["method"], e.method) << e.out;
    EXPECT_EQ(s["scale_factors"]["values"].get<std::vector<std::int64_t>>(), e.values) << e.out;
    const Table table = read_table(dir / e.out / "discotune.scale_factors.tsv");
    for (const auto& row : table.rows) EXPECT_EQ(row[table.column("method")], e.method);
  }
  // The table of factors serves as the sheet of a later run, which takes them as they are.
  const Outcome again = run("fast/discotune.scale_factors.tsv", "again", {});
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_EQ(read_json(dir / "again" / "discotune.summary.json")["scale_factors"]["values"],
            read_json(dir / "fast" / "discotune.summary.json")["scale_factors"]["values"]);
}

struct Refusal {
  const char* name;
  Rows rows;
  std::string sheet;
  std::string method;
  int status;
  std::string message;  // the whole of standard error
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedNormalisation : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedNormalisation, SaysWhyWithItsStatusAndWritesNothing) {
  const Refusal& c = GetParam();
  const TempDir dir;
  write_file(dir / "counts.tsv", counts_text(c.rows));
  write_file(dir / "samples.csv", c.sheet);
  const std::set<std::string> before = files_under(dir.path());
  const Outcome o = run_program(
      std::vector<std::string>{"analyze", "--quiet", "--counts", "counts.tsv", "--samples",
                               "samples.csv", "--outdir", "out", "--normalisation", c.method} +
          short_chains(5, 20),
      dir.path());
  EXPECT_EQ(o.status, c.status) << o;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "discotune: error: " + c.message + "\n");
  EXPECT_EQ(files_under(dir.path()), before);
}

const std::string kPlainSheet = "sample,group\na1,A\na2,A\nb1,B\nb2,B\n";
const std::string kAdvice =
    "; choose another --normalisation or give the scale factors in the sample sheet's "
    "scale_factor column";

INSTANTIATE_TEST_SUITE_P(
    Tables, RefusedNormalisation,
    testing::Values(
        Refusal{
            "NoUnitPositiveEverywhere",
            {{5, 0, 3, 4}, {0, 6, 2, 1}, {3, 2, 0, 7}},
            kPlainSheet,
            "median-ratio",
            65,
            "--normalisation median-ratio: no unit is positive in every analysed sample" + kAdvice},
        Refusal{"NothingSharedWithTheReference",
                {{5, 6, 0, 4}, {4, 3, 0, 7}, {0, 0, 9, 0}},
                kPlainSheet,
                "tmm",
                65,
                "--normalisation tmm: sample 'b1' shares no unit positive in both with the "
                "reference sample" +
                    kAdvice},
        Refusal{"BesideTheSheetsFactors",
                {{5, 6, 3, 4}, {4, 3, 2, 7}},
                "sample,group,scale_factor\na1,A,7\na2,A,7\nb1,B,9\nb2,B,9\n",
                "median-ratio",
                64,
                "--normalisation: the sample sheet gives the scale factors (its scale_factor "
                "column), so no method computes them: drop the one or the other"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace discotune::cli_test
