// Designs of the sample sheet (--design, --contrast): the sheet's other columns kept by name, the
// nuisance columns coded over the analysed samples (sum-to-zero factors in the sheet's level
// order, covariates centred and scaled), the contrast choosing and ordering the groups, the
// designs that cannot be fitted refused with the terms named; and a design of the condition
// alone giving the run without one, byte for byte. The program's bad designs, with their status
// and message and nothing written, are among the bad inputs of inputs_test.cpp.
#include "io/design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "io/count_matrix.hpp"
#include "io/errors.hpp"

namespace discotune::cli_test {
namespace {

// Seven samples in another order than the sheet's; every count positive.
const char kCounts[] =
    "id\ta1\ta2\ta3\tb1\tb2\tb3\tc1\n"
    "u1\t1\t2\t3\t4\t5\t6\t7\n"
    "u2\t9\t8\t7\t6\t5\t4\t3\n";

// Sample c1 is not in the sheet; lane and dose take one value.
const char kSheet[] =
    "sample, condition ,Batch,age,lane,dose\n"
    "a1,A,x,30,L1,5\n"
    "b1,B,y,40,L1,5\n"
    "a2,A,y,50,L1,5\n"
    "b2,B,z,20,L1,5\n"
    "a3,A,z,60,L1,5\n"
    "b3,B,x,40,L1,5\n";

struct Made {
  cli::CountMatrix matrix;
  cli::SampleSheet sheet;
};

Made made(const std::string& counts, const std::string& sheet) {
  return {cli::parse_count_matrix(counts, "counts.tsv"),
          cli::parse_sample_sheet(sheet, "samples.csv", false)};
}

// The failure's status and message of a design the sheet cannot have.
std::pair<cli::ExitStatus, std::string> refusal(const Made& m, const cli::ModelRequest& request) {
  std::vector<std::string> warnings;
  try {
    cli::design_from_model(m.matrix, m.sheet, request, {}, warnings);
  } catch (const cli::Failure& f) {
    return {f.status(), f.what()};
  }
  return {cli::ExitStatus::ok, ""};
}

TEST(SampleSheet, KeepsItsOtherColumnsByTheirHeaderNames) {
  const cli::SampleSheet sheet = cli::parse_sample_sheet(
      " sample ,Group, Batch ,scale_factor,Age\nA1,g, b1 ,10,3\nA2,h,b2,11, 4 \n", "s.csv");
  EXPECT_EQ(sheet.other_columns, (std::vector<std::string>{"Batch", "Age"}));
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows[0].values, (std::vector<std::string>{"b1", "3"}));
  EXPECT_EQ(sheet.rows[1].values, (std::vector<std::string>{"b2", "4"}));
  EXPECT_EQ(sheet.rows[1].group, "h");
  // Without a design the group column is needed, as it always was; a design may do without it.
  EXPECT_THROW(cli::parse_sample_sheet("sample,batch\na,b\n", "s.csv"), cli::Failure);
  EXPECT_TRUE(cli::parse_sample_sheet("sample,batch\na,b\n", "s.csv", false).rows[0].group.empty());
}

TEST(DesignFromModel, CodesFactorsToSumToZeroAndCentresCovariates) {
  const Made m = made(kCounts, kSheet);
  std::vector<std::string> warnings;
  const cli::Design d = cli::design_from_model(
      m.matrix, m.sheet, {"~ batch + AGE + lane + dose + condition", {}}, {}, warnings);
  // The condition's first two levels, the first as group 1; c1, not in the sheet, unused.
  EXPECT_EQ(d.group_labels[0], "A");
  EXPECT_EQ(d.group_labels[1], "B");
  EXPECT_EQ(d.columns[0], (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(d.columns[1], (std::vector<std::size_t>{3, 4, 5}));
  EXPECT_EQ(d.unused_samples, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(d.contrast_column, "condition");
  EXPECT_EQ(d.formula, "~ batch + AGE + lane + dose + condition");
  // Batch's levels in the sheet's order: x, y, z.
  EXPECT_EQ(d.nuisance_names, (std::vector<std::string>{"Batch[x]", "Batch[y]", "age"}));
  // Analysis order a1 a2 a3 b1 b2 b3: batches x y z y z x, ages 30 50 60 40 20 40 (mean 40,
  // sample sd sqrt(200)).
  const double sd = std::sqrt(200.0);
  const std::vector<double> expected{1, 0, -10 / sd, 0,  1,  10 / sd,  -1, -1, 20 / sd,
                                     0, 1, 0 / sd,   -1, -1, -20 / sd, 1,  0,  0 / sd};
  ASSERT_EQ(d.nuisance.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(d.nuisance[i], expected[i], 1e-15) << "entry " << i;
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "the design's term 'lane' has one level ('L1') among the analysed "
                          "samples: it is left out",
                          "the design's term 'dose' is the same number ('5') for every analysed "
                          "sample: it is left out"}));
}

// DESeq2's order, numerator first: the denominator's samples are group 1. Reversing the levels
// swaps the groups and moves each sample's nuisance row with it.
TEST(DesignFromModel, ContrastWithReversedLevelsSwapsTheGroups) {
  const Made m = made(kCounts, kSheet);
  std::vector<std::string> warnings;
  const cli::Design usual =
      cli::design_from_model(m.matrix, m.sheet, {"~ batch + age + condition", {}}, {}, warnings);
  const cli::Design reversed = cli::design_from_model(
      m.matrix, m.sheet, {"~ batch + age + condition", {"Condition", "A", "B"}}, {}, warnings);
  EXPECT_EQ(reversed.group_labels[0], "B");
  EXPECT_EQ(reversed.group_labels[1], "A");
  EXPECT_EQ(reversed.columns[0], usual.columns[1]);
  EXPECT_EQ(reversed.columns[1], usual.columns[0]);
  EXPECT_EQ(reversed.nuisance_names, usual.nuisance_names);
  // The fast engine fits a reversed contrast in the sheet's order: swapped back, it is the usual.
  EXPECT_FALSE(usual.reversed);
  EXPECT_TRUE(reversed.reversed);
  const cli::Design back = cli::with_groups_swapped(reversed);
  EXPECT_FALSE(back.reversed);
  EXPECT_EQ(back.columns[0], usual.columns[0]);
  EXPECT_EQ(back.scale_factors, usual.scale_factors);
  EXPECT_EQ(back.library_sizes, usual.library_sizes);
  EXPECT_EQ(back.nuisance, usual.nuisance);
  const std::size_t k = usual.nuisance_names.size();
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t j = (i + 3) % 6;  // the sample's row in the usual order
    for (std::size_t c = 0; c < k; ++c) {
      EXPECT_EQ(reversed.nuisance[i * k + c], usual.nuisance[j * k + c]) << i << "," << c;
    }
  }
  // Without --design, a contrast of the group column picks two of its three levels.
  const Made groups = made(kCounts, "sample,group\na1,A\nb1,B\nb2,B\nb3,C\nc1,C\na2,A\na3,A\n");
  const cli::Design other =
      cli::design_from_model(groups.matrix, groups.sheet, {"", {"group", "C", "B"}}, {}, warnings);
  EXPECT_EQ(other.group_labels[0], "B");
  EXPECT_EQ(other.columns[0], (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(other.columns[1], (std::vector<std::size_t>{5, 6}));
  EXPECT_EQ(other.unused_samples, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_TRUE(other.formula.empty());
  EXPECT_TRUE(other.nuisance_names.empty());
}

// A third level's samples are fitted too: after group 2's, in its block, with an indicator
// column of their level among the nuisance columns (not centred: group 2's rate stays its own),
// and they stay last when a reversed contrast swaps the groups.
TEST(DesignFromModel, FitsTheSamplesOfTheConditionsOtherLevels) {
  const Made m = made(kCounts,
                      "sample,condition,batch\n"
                      "a1,A,x\nb1,B,y\nc1,C,x\nb3,D,y\na2,A,y\nb2,B,x\na3,C,y\n");
  std::vector<std::string> warnings;
  const cli::Design d =
      cli::design_from_model(m.matrix, m.sheet, {"~ batch + condition", {}}, {}, warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(d.columns[0], (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(d.columns[1], (std::vector<std::size_t>{3, 4}));
  // The other levels' samples level by level, as the summary lists them.
  EXPECT_EQ(d.other_columns, (std::vector<std::size_t>{6, 2, 5}));
  EXPECT_EQ(d.other_levels, (std::vector<std::string>{"C", "C", "D"}));
  EXPECT_EQ(cli::analysed_columns(d), (std::vector<std::size_t>{0, 1, 3, 4, 6, 2, 5}));
  EXPECT_TRUE(d.unused_samples.empty());
  EXPECT_EQ(d.scale_factors.size(), 7u);
  // Batch (x against y), then the levels' indicators in the sheet's order of the levels.
  EXPECT_EQ(d.nuisance_names,
            (std::vector<std::string>{"batch[x]", "condition[C]", "condition[D]"}));
  const std::vector<double> expected{1, 0, 0, -1, 0,  0, -1, 0,  0, 1, 0,
                                     0, 1, 1, 0,  -1, 1, 0,  -1, 0, 1};
  EXPECT_EQ(d.nuisance, expected);
  EXPECT_EQ(cli::contrast_name(d), "B_vs_A");
  const cli::Design reversed = cli::design_from_model(
      m.matrix, m.sheet, {"~ batch + condition", {"condition", "A", "B"}}, {}, warnings);
  EXPECT_EQ(cli::analysed_columns(reversed), (std::vector<std::size_t>{3, 4, 0, 1, 6, 2, 5}));
  const cli::Design back = cli::with_groups_swapped(reversed);
  EXPECT_EQ(back.nuisance, d.nuisance);
  EXPECT_EQ(back.scale_factors, d.scale_factors);
  // Every pair of levels, the later over the earlier, the first the default contrast.
  EXPECT_EQ(cli::every_contrast(m.sheet, "~ batch + condition"),
            (std::vector<std::vector<std::string>>{{"condition", "B", "A"},
                                                   {"condition", "C", "A"},
                                                   {"condition", "D", "A"},
                                                   {"condition", "C", "B"},
                                                   {"condition", "D", "B"},
                                                   {"condition", "D", "C"}}));
  // A level of one sample is fitted, but a contrast still needs two in each group.
  EXPECT_EQ(refusal(m, {"~ batch + condition", {"condition", "D", "A"}}).first,
            cli::ExitStatus::bad_data);
}

TEST(DesignFromModel, RefusesDesignsItCannotFit) {
  // Site is batch under other names: confounded with batch, not with age.
  const Made m = made(kCounts,
                      "sample,condition,batch,age,site\n"
                      "a1,A,x,30,s1\na2,A,y,50,s2\na3,A,x,60,s1\n"
                      "b1,B,y,40,s2\nb2,B,x,20,s1\nb3,B,y,41,s2\nc1,C,x,1,s1\n");
  std::string plates = "sample,condition,plate\n";
  std::string many = "id";
  std::string counts = "\nu1";
  for (int i = 0; i < 130; ++i) {
    std::string name = "s";
    name += std::to_string(i);
    plates += name;
    plates += i % 2 == 0 ? ",A,p" : ",B,p";
    plates += std::to_string(i / 2);
    plates += "\n";
    many += "\t" + name;
    counts += "\t1";
  }
  const Made wide = made(many + counts + "\n", plates);
  struct Case {
    const char* name;
    const Made* made;
    cli::ModelRequest request;
    cli::ExitStatus status;
    std::string message;
  };
  const Case cases[] = {
      {"confounded terms",
       &m,
       {"~ batch + age + site + condition", {}},
       cli::ExitStatus::bad_data,
       "samples.csv: the design cannot separate 'site' from 'batch': over the analysed samples "
       "its values follow from theirs; drop one of them or add samples that tell them apart"},
      {"more nuisance columns than the solver holds",
       &wide,
       {"~ plate + condition", {}},
       cli::ExitStatus::bad_data,
       "samples.csv: the design '~ plate + condition' has 64 nuisance columns; at most 62 fit "
       "beside the condition's two, as the per-unit solver holds up to 64 coefficients"},
      {"a contrast of a column outside the formula",
       &m,
       {"~ condition", {"batch", "x", "y"}},
       cli::ExitStatus::usage,
       "--contrast names 'batch', which is no term of --design '~ condition'"},
      {"one level twice",
       &m,
       {"~ condition", {"condition", "A", "A"}},
       cli::ExitStatus::usage,
       "--contrast takes two different levels of 'condition'"},
      {"a term given twice",
       &m,
       {"~ batch + Batch + condition", {}},
       cli::ExitStatus::usage,
       "--design '~ batch + Batch + condition': the term 'Batch' is given twice"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(*c.made, c.request), std::make_pair(c.status, c.message)) << c.name;
  }
}

// '~ group' is the two-group analysis of the group column: the same tables byte for byte, and
// the same summary but for the design it names, the clock and the files; the short summary and
// the report name the design.
TEST(DesignOfTheConditionAlone, IsTheRunWithoutADesign) {
  const std::vector<std::string> base =
      example_analysis(kExamples / "example.counts.tsv", kExamples / "example.samples.csv") +
      std::vector<std::string>{"--quiet", "--threads", "2", "--outdir", "out"};
  const TempDir plain;
  const TempDir designed;
  const Outcome without = run_program(base, plain.path());
  ASSERT_EQ(without.status, 0) << without;
  const Outcome with = run_program(
      base + std::vector<std::string>{"--design", "~ group", "--report"}, designed.path());
  ASSERT_EQ(with.status, 0) << with;
  for (const char* name : {"discotune.results.tsv", "discotune.scale_factors.tsv"}) {
    EXPECT_EQ(read_file(designed / "out" / name), read_file(plain / "out" / name)) << name;
  }
  json a = json::parse(read_file(plain / "out" / "discotune.summary.json"));
  json b = json::parse(read_file(designed / "out" / "discotune.summary.json"));
  EXPECT_TRUE(a["design"].is_null());
  EXPECT_EQ(b["design"], "~ group");
  EXPECT_EQ(b["contrast"], json::parse(R"({"column": "group", "numerator": "treated",
                                           "denominator": "control"})"));
  EXPECT_EQ(b["nuisance_columns"], json::array());
  EXPECT_NE(read_file(designed / "out" / "discotune.report.html")
                .find("<p>design <code>~ group</code>, the groups being levels of group; nuisance "
                      "columns: none</p>"),
            std::string::npos);
  EXPECT_NE(with.out.find("design:          ~ group: log2 ratio treated / control of group, 0 "
                          "nuisance column(s)\n"),
            std::string::npos)
      << with.out;
  for (json* summary : {&a, &b}) {
    summary->erase("design");
    summary->erase("timings_seconds");
    summary->erase("outputs");  // the designed run wrote its report too
  }
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace discotune::cli_test
