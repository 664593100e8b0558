// The calibration called by name in a freshly loaded libdiscotune.so, every argument by address,
// against the core on a standalone generator and dispersion state that start where the library
// starts: the same cut, estimate, block and level bit for bit, and the library's generator and
// dispersion blocks left where the core's are.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "calibration/calibration.hpp"
#include "discotune/discotune.h"
#include "dispersion/state.hpp"
#include "host_support.hpp"
#include "randgen/generator.hpp"

namespace discotune::host {
namespace {

namespace rg = randgen;

using Fdrcal = decltype(fdrcal_);

// Sixty units with moderate rates, the first twelve changed fourfold up and down in turn and
// scored near 1, the others below 0.5, in tied pairs: the synthetic counts are real negative
// binomial draws and the estimates come from the chains.
struct Inputs {
  int32_t n_burnin = 50;
  int32_t n_keep = 50;
  int32_t n_units = 60;
  int32_t n_groups = 2;
  int32_t n_cols = 5;  // one more than the replicates
  std::array<int32_t, 2> n_reps = {2, 2};
  double beta_shape = 1.0;
  double beta_scale = 1.0;
  double theta_shape = 1.0;
  double theta_scale = 1.0;
  int32_t n_sim = 60;
  std::vector<double> scores;
  std::vector<int32_t> scale_factors = {1, 2, 1, 2, 3};
  std::vector<double> group_rates;
  std::vector<double> null_rates;
  std::array<double, 2> group_phi = {3.0, 4.0};
  double null_phi = 3.5;
  double start_score = 0.0;
  int32_t start_mode = 0;

  Inputs() {
    group_rates.resize(2 * static_cast<std::size_t>(n_units));
    for (int32_t j = 0; j < n_units; ++j) {
      const double x1 = 2.0 + j % 7;
      const double x2 = j >= 12 ? x1 * (1.0 + 0.01 * (j % 3)) : (j % 2 == 0 ? 4.0 * x1 : x1 / 4.0);
      group_rates[j] = x1;
      group_rates[n_units + j] = x2;
      null_rates.push_back(0.5 * (x1 + x2));
      scores.push_back(j < 12 ? 1.0 - (j / 2) * 0.02 : 0.5 - (j / 2) * 0.01);
    }
  }
};

struct Outputs {
  double fdr_level = 0.05;
  int32_t block = 0;
  int32_t cut = -1;
  double fdp = -1.0;
};

struct Case {
  std::string name;
  std::optional<int32_t> seed;  // none: the built-in table
  int32_t block;
  int32_t start_mode;
  double start_score;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A library's exported block against the core's struct for it, byte for byte.
template <typename Exported, typename Core>
void expect_same_bytes(const Exported& library, const Core& core, const char* name) {
  static_assert(sizeof(Exported) == sizeof(Core));
  EXPECT_EQ(std::memcmp(&library, &core, sizeof(Core)), 0) << name;
}

class CalibrationByName : public testing::TestWithParam<Case> {};

TEST_P(CalibrationByName, MatchesTheCoreBitForBit) {
  const Case& c = GetParam();
  run_in_child(c.name, [&] {
    void* handle = open_library(kLibraries[0], RTLD_NOW | RTLD_LOCAL);
    rg::StandaloneGenerator core;
    if (c.seed) {
      symbol<void(const int32_t*)>(handle, "zbqlini_")(&*c.seed);
      rg::initialize(core, *c.seed);
    }
    Inputs in;
    in.start_mode = c.start_mode;
    in.start_score = c.start_score;

    Outputs lib;
    lib.block = c.block;
    symbol<Fdrcal>(handle, "fdrcal_")(
        nullptr, &in.n_burnin, &in.n_keep, &lib.fdr_level, &in.n_units, &in.n_groups, &in.n_cols,
        in.n_reps.data(), &in.beta_shape, &in.beta_scale, &in.theta_shape, &in.theta_scale,
        &in.n_sim, in.scores.data(), &lib.block, &lib.cut, in.scale_factors.data(),
        in.group_rates.data(), in.null_rates.data(), in.group_phi.data(), &in.null_phi, &lib.fdp,
        &in.start_score, &in.start_mode);

    dispersion::StandaloneDispersion disp;
    Outputs own;
    own.block = c.block;
    const calibration::CalibrationData data{
        in.n_units,
        in.n_groups,
        in.n_cols,
        in.n_reps.data(),
        in.scores.data(),
        in.scale_factors.data(),
        in.group_rates.data(),
        in.null_rates.data(),
        in.group_phi.data(),
        in.null_phi,
        {in.beta_shape, in.beta_scale, in.theta_shape, in.theta_scale},
        {in.n_burnin, in.n_keep},
        in.n_sim,
        in.start_score,
        in.start_mode};
    int evaluations = 0;
    auto count = [&evaluations](const calibration::Evaluation&) { ++evaluations; };
    const calibration::Observer observer(count);
    const calibration::Calibrated calibrated =
        calibration::calibrate(core, disp, data, own.fdr_level, own.block, &observer);
    ASSERT_EQ(calibrated.fault, Fault::none);
    own.fdr_level = calibrated.state.fdr_level;
    own.block = calibrated.state.block;
    own.cut = calibrated.state.cut;
    own.fdp = calibrated.state.fdp;

    EXPECT_EQ(lib.fdr_level, own.fdr_level);
    EXPECT_EQ(lib.block, own.block);
    EXPECT_EQ(lib.cut, own.cut);
    EXPECT_EQ(lib.fdp, own.fdp);
    std::printf("%s: cut %d, fdp %.4f, block %d after %d simulations\n", c.name.c_str(), lib.cut,
                lib.fdp, lib.block, evaluations);

    expect_same_bytes(*symbol<discotune_generator_block>(handle, "zbql0001_"), core.block(),
                      "zbql0001_");
    const dispersion::DispersionState& state = disp.get();
    expect_same_bytes(*symbol<discotune_parphi_block>(handle, "parphi_"), *state.prior, "parphi_");
    expect_same_bytes(*symbol<discotune_vtconst1_block>(handle, "vtconst1_"), *state.sums,
                      "vtconst1_");
    expect_same_bytes(*symbol<discotune_tmdsizev_block>(handle, "tmdsizev_"), *state.cells,
                      "tmdsizev_");
    expect_same_bytes(*symbol<discotune_tphi_block>(handle, "tphi_"), *state.current, "tphi_");
    expect_same_bytes(*symbol<discotune_optvphi_block>(handle, "optvphi_"), *state.mode,
                      "optvphi_");
    expect_same_bytes(*symbol<discotune_varvphi_block>(handle, "varvphi_"), *state.variance,
                      "varvphi_");
  });
}

INSTANTIATE_TEST_SUITE_P(Discotune, CalibrationByName,
                         testing::Values(Case{"Unseeded", std::nullopt, 0, 0, 0.0},
                                         Case{"SeededFromStartScore", 12345, 0, 1, 0.4},
                                         Case{"SeededFromBlock45", -7, 45, 0, 0.0},
                                         Case{"StartBeyondTheLastBlock", 99, 200, 0, 0.0}),
                         [](const auto& info) { return info.param.name; });

// A layout the core rejects (not two groups, a negative replicate count, fewer columns than
// replicates) reaches the caller as outputs left as given: no level raised, no block, cut or
// estimate written, and the library's generator and dispersion blocks untouched.
TEST(CalibrationByName, RejectedLayoutTouchesNothing) {
  struct Layout {
    const char* name;
    int32_t n_groups;
    std::array<int32_t, 2> n_reps;
    int32_t n_cols;
  };
  for (const Layout& layout :
       {Layout{"ThreeGroups", 3, {2, 2}, 5}, Layout{"NegativeReplicates", 2, {-1, 2}, 5},
        Layout{"TooFewColumns", 2, {2, 2}, 3}}) {
    run_in_child(layout.name, [&] {
      void* handle = open_library(kLibraries[0], RTLD_NOW | RTLD_LOCAL);
      const int32_t seed = 4321;
      symbol<void(const int32_t*)>(handle, "zbqlini_")(&seed);
      rg::StandaloneGenerator core;
      rg::initialize(core, seed);
      dispersion::StandaloneDispersion disp;
      Inputs in;
      in.n_groups = layout.n_groups;
      in.n_reps = layout.n_reps;
      in.n_cols = layout.n_cols;
      Outputs lib;
      lib.block = 45;
      symbol<Fdrcal>(handle, "fdrcal_")(
          nullptr, &in.n_burnin, &in.n_keep, &lib.fdr_level, &in.n_units, &in.n_groups, &in.n_cols,
          in.n_reps.data(), &in.beta_shape, &in.beta_scale, &in.theta_shape, &in.theta_scale,
          &in.n_sim, in.scores.data(), &lib.block, &lib.cut, in.scale_factors.data(),
          in.group_rates.data(), in.null_rates.data(), in.group_phi.data(), &in.null_phi, &lib.fdp,
          &in.start_score, &in.start_mode);

      EXPECT_EQ(lib.fdr_level, 0.05);
      EXPECT_EQ(lib.block, 45);
      EXPECT_EQ(lib.cut, -1);
      EXPECT_EQ(lib.fdp, -1.0);
      expect_same_bytes(*symbol<discotune_generator_block>(handle, "zbql0001_"), core.block(),
                        "zbql0001_");
      const dispersion::DispersionState& state = disp.get();
      expect_same_bytes(*symbol<discotune_parphi_block>(handle, "parphi_"), *state.prior,
                        "parphi_");
      expect_same_bytes(*symbol<discotune_vtconst1_block>(handle, "vtconst1_"), *state.sums,
                        "vtconst1_");
      expect_same_bytes(*symbol<discotune_tphi_block>(handle, "tphi_"), *state.current, "tphi_");
    });
  }
}

}  // namespace
}  // namespace discotune::host
