// The count-matrix reader on any bytes. The reader either fails with the program's own Failure
// (a malformed table) or returns a matrix that keeps its documented promises: as many counts as
// units times samples, every count non-negative, ids and sample names unique and not empty. A
// crash, a sanitizer report, another exception or a broken promise is a finding. On a table with
// at least four samples the design from two lists of them is made too, and must keep the
// design's promises.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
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

void check_unique(const std::vector<std::string>& names, const char* what) {
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    require(!name.empty(), std::string("an empty ") + what);
    require(seen.insert(name).second, std::string("a repeated ") + what + " '" + name + "'");
  }
}

void check_matrix(const CountMatrix& m) {
  require(!m.samples.empty(), "a matrix without samples");
  require(m.n_units() > 0, "a matrix without units");
  require(m.counts.size() == m.n_units() * m.samples.size(),
          "counts for " + std::to_string(m.counts.size()) + " cells of " +
              std::to_string(m.n_units()) + " units x " + std::to_string(m.samples.size()) +
              " samples");
  for (const std::int32_t count : m.counts) require(count >= 0, "a negative count");
  check_unique(m.unit_ids, "unit id");
  check_unique(m.samples, "sample name");
}

// The first two samples against the next two, under each normalisation.
void check_design(const CountMatrix& m) {
  const std::vector<std::string> group1{m.samples[0], m.samples[1]};
  const std::vector<std::string> group2{m.samples[2], m.samples[3]};
  for (const cli::Normalisation method :
       {cli::Normalisation::library_size, cli::Normalisation::median_ratio,
        cli::Normalisation::tmm}) {
    try {
      const cli::Design d = cli::design_from_lists(m, group1, group2, {}, {method, true});
      require(d.columns[0] == std::vector<std::size_t>{0, 1} &&
                  d.columns[1] == std::vector<std::size_t>{2, 3},
              "the design's columns are not the named samples");
      require(d.scale_factors.size() == 4 && d.library_sizes.size() == 4,
              "a design without one scale factor and one library size per sample");
      for (std::size_t i = 0; i < 4; ++i) {
        require(d.scale_factors[i] >= 1, "a scale factor below 1");
        require(d.library_sizes[i] > 0, "a library size of 0");
      }
      require(d.normalisation == method, "the design does not name its method");
      require(d.unused_samples.size() == m.samples.size() - 4, "unused samples miscounted");
    } catch (const cli::Failure&) {  // a sample zero in every unit, a table the method refuses
    }
  }
}

}  // namespace
}  // namespace discotune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = discotune::fuzz;
  static fz::InputFile file;
  const std::string& path = file.write(data, size);
  std::optional<discotune::cli::CountMatrix> whole;
  try {
    whole = discotune::cli::read_count_matrix(path);
    fz::check_matrix(*whole);
    if (whole->samples.size() >= 4) fz::check_design(*whole);
  } catch (const discotune::cli::Failure& failure) {
    fz::require(failure.what()[0] != '\0', "a failure without a message");
  } catch (const std::exception& e) {
    fz::finding(std::string("an exception other than a Failure: ") + e.what());
  }
  // Rounding allowed: a table of whole numbers reads the same, nothing rounded.
  try {
    const discotune::cli::CountMatrix m =
        discotune::cli::read_count_matrix(path, discotune::cli::CountRounding::round);
    fz::check_matrix(m);
    if (whole) {
      fz::require(m.counts == whole->counts && m.rounded == 0,
                  "rounding changed a table of whole numbers");
    }
  } catch (const discotune::cli::Failure& failure) {
    fz::require(!whole, "a table of whole numbers refused when rounding is allowed");
    fz::require(failure.what()[0] != '\0', "a failure without a message");
  } catch (const std::exception& e) {
    fz::finding(std::string("an exception other than a Failure: ") + e.what());
  }
  return 0;
}
