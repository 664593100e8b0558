// The report's inputs read back: the summary JSON through typed accessors that tell a missing
// key (not available: an older run, the exact engine) from a malformed one, the results table
// and the draws table. Every failure is a bad-data Failure naming the file and what is wrong.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discotune::cli::report_inputs {

// One key of the summary with its dotted path (for messages). A key that is absent or null
// reads as not available; one of the wrong type fails.
class Field {
 public:
  Field(const nlohmann::json* value, std::string path, const std::string& file)
      : value_(value), path_(std::move(path)), file_(&file) {}

  // The member `key` of an object (absent when this is absent).
  Field operator[](std::string_view key) const;
  bool present() const { return value_ != nullptr && !value_->is_null(); }
  std::optional<double> number() const;
  std::optional<std::int64_t> whole() const;
  std::optional<std::string> text() const;
  // The elements of an array (none when absent).
  std::vector<Field> items() const;
  // The members of an object in the file's order of keys (sorted: nlohmann's object is a map).
  std::vector<std::pair<std::string, Field>> members() const;
  const nlohmann::json* value() const { return value_; }
  const std::string& path() const { return path_; }
  [[noreturn]] void fail(const std::string& what) const;

 private:
  const nlohmann::json* value_;
  std::string path_;
  const std::string* file_;
};

// A row of the results table. NaN stands for NA.
struct Unit {
  std::string id;
  std::int64_t rank = 0;  // 0: not fitted
  double score = 0.0;
  double log2_ratio = 0.0;
  double log2_ratio_sd = 0.0;
  double q_value = 0.0;
  double mean_count = 0.0;
  double phi = 0.0;  // the posterior mean of the unit's own dispersion (NaN: none)
  bool declared = false;
};

struct UnitTable {
  std::vector<Unit> units;  // in the file's order
  bool has_phi = false;     // the table has the unit_phi column
};

// The results table: its columns found by name (the rate columns are not needed), so that an
// older table without unit_phi reads as well.
UnitTable read_units(std::string_view text, const std::string& name);

// The draws table: "chain", "draw", then one numeric column per quantity.
struct DrawTable {
  std::vector<std::string> names;            // the quantities' column names
  std::vector<std::vector<double>> columns;  // by quantity, one value per row
  std::vector<std::int64_t> chains;          // the chain of each row
};
DrawTable read_draws(std::string_view text, const std::string& name);

}  // namespace discotune::cli::report_inputs
