// The typed summary's schema on values made here: what is not a number is null in the file and
// NaN again when read; keys only some runs have stay absent; a key of the wrong type fails with
// its dotted path; a summary missing keys reads them as their empty values.
#include "analysis/summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "io/errors.hpp"

namespace discotune::cli {
namespace {

using nlohmann::json;

Summary exact_like() {
  Summary s;
  s.version = "9.9";
  s.inputs.counts = "counts.tsv";
  s.groups.group1 = {"a", {"s1", "s2"}};
  s.groups.group2 = {"b", {"s3", "s4"}};
  s.settings.engine = "exact";
  s.settings.fdr = 0.05;
  s.settings.calibration = "search";
  s.seeds = {7, 7, 8, 9};
  s.calibration.cut = 3;
  s.calibration.fdr_level_raised = 0.055;
  s.calibration.path = std::vector<summary::SearchStep>{{"coarse", 20, 5, 1, 1.0 / 6.0, 0}};
  s.truth = summary::Truth{"truth.tsv", 0, 3, 0, 0.0, std::numeric_limits<double>::quiet_NaN()};
  return s;
}

TEST(Summary, NotANumberIsNullInTheFileAndNaNWhenRead) {
  Summary s = exact_like();
  s.dispersion.pooled = std::numeric_limits<double>::infinity();
  const json j = summary_to_json(s);
  EXPECT_TRUE(j["truth"]["true_positive_rate"].is_null());
  EXPECT_TRUE(j["dispersion"]["pooled"].is_null());
  const Summary back = summary_from_text(summary_text(s), "s.json");
  EXPECT_TRUE(std::isnan(back.truth->true_positive_rate));
  EXPECT_TRUE(std::isnan(back.dispersion.pooled));
  EXPECT_EQ(back.calibration.path->at(0).estimate, 1.0 / 6.0);
  EXPECT_EQ(summary_text(back), summary_text(s));
}

TEST(Summary, KeysOnlySomeRunsHaveStayAbsent) {
  const json j = summary_to_json(exact_like());
  for (const char* key : {"dispersion", "unit_sampler", "chains", "calibration_tables"}) {
    EXPECT_FALSE(j["settings"].contains(key)) << key;
  }
  EXPECT_FALSE(j.contains("diagnostics"));
  EXPECT_FALSE(j["dispersion"].contains("trend"));
  EXPECT_FALSE(j["calibration"].contains("curve"));
  EXPECT_EQ(j["seeds"], (json{{"seed", 7}, {"gibbsone", 7}, {"gibbstwo", 8}, {"discotune", 9}}));
  const Summary back = summary_from_json(j, "s.json");
  EXPECT_FALSE(back.diagnostics);
  EXPECT_FALSE(back.settings.dispersion);
  EXPECT_FALSE(back.settings.unit_sampler);
  EXPECT_FALSE(back.calibration.curve);
}

TEST(Summary, TheJointSamplerIsWrittenAndRead) {
  Summary s = exact_like();
  s.settings.engine = "fast";
  s.settings.dispersion = "per-unit";
  s.settings.unit_sampler = "joint";
  const json j = summary_to_json(s);
  EXPECT_EQ(j["settings"]["unit_sampler"], "joint");
  const Summary back = summary_from_text(summary_text(s), "s.json");
  EXPECT_EQ(back.settings.unit_sampler, std::optional<std::string>("joint"));
  EXPECT_EQ(summary_text(back), summary_text(s));
}

TEST(Summary, AKeyOfTheWrongTypeNamesItsPath) {
  const struct {
    const char* what;
    json::json_pointer key;
    json value;
    const char* message;
  } cases[] = {
      {"text", json::json_pointer("/settings/fdr"), "5%", "s.json: 'settings.fdr' is not a number"},
      {"fraction", json::json_pointer("/units/declared"), 2.5,
       "s.json: 'units.declared' is not a whole number"},
      {"object", json::json_pointer("/calibration/path"), 3,
       "s.json: 'calibration.path' is not an array"},
      {"step", json::json_pointer("/calibration/path/0/phase"), 1,
       "s.json: 'calibration.path[0].phase' is not a string"},
  };
  for (const auto& c : cases) {
    json j = summary_to_json(exact_like());
    j[c.key] = c.value;
    try {
      summary_from_json(j, "s.json");
      ADD_FAILURE() << c.what << ": read";
    } catch (const Failure& f) {
      EXPECT_EQ(f.status(), ExitStatus::bad_data) << c.what;
      EXPECT_EQ(std::string(f.what()), c.message) << c.what;
    }
  }
}

// A value nested 300,000 arrays deep, where a number belongs and where no key is read, is
// refused without recursing (no stack overflow) and named as such.
TEST(Summary, AValueNestedTooDeeplyIsRefused) {
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  for (const std::string& text : {R"({"settings": {"burnin": )" + deep + "}}",
                                  R"({"units": {"fitted": 4}, "extra": )" + deep + "}"}) {
    try {
      summary_from_text(text, "s.json");
      ADD_FAILURE() << "read";
    } catch (const Failure& f) {
      EXPECT_EQ(f.status(), ExitStatus::bad_data);
      EXPECT_EQ(std::string(f.what()),
                "s.json: not a discotune summary: a value is nested too deeply (more than 64 "
                "levels)");
    }
  }
  // Up to the limit: 64 arrays inside the summary's object are read, 65 are not.
  const std::string limit = std::string(64, '[') + std::string(64, ']');
  EXPECT_THROW(summary_from_text(R"({"extra": [)" + limit + "]}", "s"), Failure);
  EXPECT_EQ(
      summary_from_text(R"({"units": {"fitted": 4}, "extra": )" + limit + "}", "s").units.fitted,
      4);
}

TEST(Summary, ANumberPastTheDoublesIsNotJson) {
  try {
    summary_from_text(R"({"settings": {"fdr": 1e400}})", "s.json");
    ADD_FAILURE() << "read";
  } catch (const Failure& f) {
    EXPECT_EQ(f.status(), ExitStatus::bad_data);
    EXPECT_EQ(std::string(f.what()).rfind("s.json: not a JSON summary: ", 0), 0u) << f.what();
  }
}

TEST(Summary, MissingKeysReadAsEmpty) {
  const Summary s = summary_from_text(R"({"program": "discotune", "units": {"fitted": 4}})", "s");
  EXPECT_EQ(s.units.fitted, 4);
  EXPECT_EQ(s.units.declared, 0);
  EXPECT_TRUE(std::isnan(s.settings.fdr));
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_FALSE(s.truth);
}

}  // namespace
}  // namespace discotune::cli
