// The sample-sheet reader on any bytes, and the design from every sheet it accepts on a fixed
// small matrix, with the groups in the sheet's order and then swapped. The reader and the design
// either fail with the program's own Failure or keep their promises: sheet rows with a sample
// and a group, samples unique, a positive 32-bit scale factor on every row exactly when the sheet
// has the column; a design of two groups of at least two distinct matrix columns each, with one
// scale factor (at least 1) and one library size per sample, and the swapped order giving the
// same groups swapped; and a design of the sheet's other columns (see check_models). A crash, a
// sanitizer report, another exception or a broken promise is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz_support.hpp"
#include "io/count_matrix.hpp"
#include "io/design.hpp"
#include "io/errors.hpp"

namespace discotune::fuzz {
namespace {

using cli::CountMatrix;
using cli::Design;
using cli::SampleSheet;

// Three units of the example's six samples and one sample that is zero in every unit.
CountMatrix fixed_matrix() {
  CountMatrix m;
  m.path = "fixed.counts.tsv";
  m.format = "tsv";
  m.unit_ids = {"unit000001", "unit000002", "unit000003"};
  m.samples = {"control_1", "control_2", "control_3", "treated_1",
               "treated_2", "treated_3", "empty_1"};
  m.counts = {33, 2, 33, 7, 1, 57, 16, 0, 98, 9, 10, 68, 8, 5, 45, 11, 1, 62, 0, 0, 0};
  return m;
}

void check_sheet(const SampleSheet& sheet) {
  require(!sheet.rows.empty(), "a sheet without rows");
  std::unordered_set<std::string> samples;
  for (const cli::SampleSheetRow& row : sheet.rows) {
    require(!row.sample.empty() && !row.group.empty(), "a row without a sample or a group");
    require(samples.insert(row.sample).second, "a repeated sample '" + row.sample + "'");
    require(row.line > 0, "a row without a line number");
    require(row.scale_factor.has_value() == sheet.has_scale_factors,
            "a scale factor on a row exactly when the sheet has none");
    if (row.scale_factor) {
      require(
          *row.scale_factor >= 1 && *row.scale_factor <= std::numeric_limits<std::int32_t>::max(),
          "a scale factor outside 1 .. 2^31 - 1");
    }
  }
}

void check_design(const CountMatrix& m, const Design& d) {
  require(d.group_labels[0] != d.group_labels[1], "one label for both groups");
  for (const auto& columns : d.columns) {
    require(columns.size() >= 2, "a group of fewer than two samples");
  }
  require(d.other_levels.size() == d.other_columns.size(), "an other sample without its level");
  std::unordered_set<std::size_t> used;
  for (const std::size_t c : cli::analysed_columns(d)) {
    require(c < m.samples.size(), "a column outside the matrix");
    require(used.insert(c).second, "a sample in the design twice");
  }
  require(d.scale_factors.size() == used.size() && d.library_sizes.size() == used.size(),
          "a design without one scale factor and one library size per sample");
  for (const std::int32_t s : d.scale_factors) require(s >= 1, "a scale factor below 1");
  for (const std::int64_t n : d.library_sizes) require(n > 0, "a library size of 0");
  require(d.unused_samples.size() + used.size() == m.samples.size(), "unused samples miscounted");
}

void check_designs(const CountMatrix& m, const SampleSheet& sheet) {
  Design d;
  try {
    d = cli::design_from_sheet(m, sheet, {});
  } catch (const cli::Failure&) {
    return;
  }
  check_design(m, d);
  Design swapped;
  try {
    swapped = cli::design_from_sheet(m, sheet, {d.group_labels[1], d.group_labels[0]});
  } catch (const cli::Failure& failure) {
    finding(std::string("the design fails with the groups swapped: ") + failure.what());
  }
  check_design(m, swapped);
  require(swapped.columns[0] == d.columns[1] && swapped.columns[1] == d.columns[0],
          "swapping the group order does not swap the groups");
}

// A design of every other column of the sheet beside the group column, `~ a + b + group`, and
// the same contrast the other way round: each either fails with the program's Failure or keeps
// the design's promises, with a finite nuisance row of every column for every analysed sample
// (the group column's other levels' too), and the reversed contrast's design swapped back is the
// usual one.
void check_models(const CountMatrix& m, const SampleSheet& sheet) {
  if (sheet.other_columns.empty() || sheet.group_column < 0) return;
  std::string formula = "~";
  for (const std::string& column : sheet.other_columns) formula += " " + column + " +";
  formula += " group";
  std::vector<std::string> warnings;
  Design d;
  try {
    d = cli::design_from_model(m, sheet, {formula, {}}, {}, warnings);
  } catch (const cli::Failure&) {
    return;
  }
  check_design(m, d);
  const std::size_t n = cli::analysed_columns(d).size();
  require(d.nuisance.size() == n * d.nuisance_names.size(), "nuisance rows of the wrong size");
  for (const double z : d.nuisance) require(std::isfinite(z), "a nuisance value not finite");
  require(!d.reversed, "the sheet's own order reversed");
  Design reversed;
  try {
    reversed = cli::design_from_model(
        m, sheet, {formula, {"group", d.group_labels[0], d.group_labels[1]}}, {}, warnings);
  } catch (const cli::Failure& failure) {
    finding(std::string("the design fails with the contrast reversed: ") + failure.what());
  }
  require(reversed.reversed, "a reversed contrast not marked so");
  const Design back = cli::with_groups_swapped(reversed);
  require(cli::analysed_columns(back) == cli::analysed_columns(d) && back.nuisance == d.nuisance &&
              back.scale_factors == d.scale_factors,
          "the reversed contrast swapped back is not the usual design");
}

}  // namespace
}  // namespace discotune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = discotune::fuzz;
  static fz::InputFile file;
  static const discotune::cli::CountMatrix matrix = fz::fixed_matrix();
  const std::string& path = file.write(data, size);
  try {
    const discotune::cli::SampleSheet sheet = discotune::cli::read_sample_sheet(path);
    fz::check_sheet(sheet);
    fz::check_designs(matrix, sheet);
    fz::check_models(matrix, sheet);
  } catch (const discotune::cli::Failure& failure) {
    fz::require(failure.what()[0] != '\0', "a failure without a message");
  } catch (const std::exception& e) {
    fz::finding(std::string("an exception other than a Failure: ") + e.what());
  }
  return 0;
}
