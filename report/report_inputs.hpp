// The report's tables read back: the results table and the draws table (the summary is read by
// analysis/summary.hpp). Every failure is a bad-data Failure naming the file and what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discotune::cli::report_inputs {

// A row of the results table. NaN stands for NA.
struct Unit {
  std::string id;
  std::int64_t rank = 0;  // 0: not fitted
  double score = 0.0;
  double log2_ratio = 0.0;
  double log2_ratio_sd = 0.0;
  double q_value = 0.0;
  double mean_count = 0.0;
  double phi = 0.0;      // the posterior mean of the unit's own dispersion (NaN: none)
  double p_value = 0.0;  // the tail probability under the fitted null (NaN: none)
  bool declared = false;
};

struct UnitTable {
  std::vector<Unit> units;  // in the file's order
  bool has_phi = false;     // the table has the unit_phi column
  bool has_p = false;       // the table has the p_value column
};

// The results table: its columns found by name (the rate columns are not needed), so that an
// older table without unit_phi or p_value reads as well.
UnitTable read_units(std::string_view text, const std::string& name);

// The draws table: "chain", "draw", then one numeric column per quantity.
struct DrawTable {
  std::vector<std::string> names;            // the quantities' column names
  std::vector<std::vector<double>> columns;  // by quantity, one value per row
  std::vector<std::int64_t> chains;          // the chain of each row
};
DrawTable read_draws(std::string_view text, const std::string& name);

}  // namespace discotune::cli::report_inputs
