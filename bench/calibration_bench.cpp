// Wall time of one calibration of 2,000 units with 2,000 synthetic units per simulation and
// 200 + 200 sweeps per chain, on counts simulated from the model (every tenth unit changed
// fourfold), with scores and rates from the posterior-means sampler and null rates from the
// pooled sampler. Besides the time: the simulations the search ran, and the share of the time
// spent outside the scoring chains, estimated from one standalone chain on a table of the
// synthetic size timed after the search.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calibration/calibration.hpp"
#include "chains/poisson_gamma_table.hpp"
#include "chains/two_group_chain.hpp"
#include "dispersion/state.hpp"
#include "randgen/generator.hpp"
#include "randgen/variates.hpp"
#include "samplers/pooled_sampler.hpp"
#include "samplers/posterior_means.hpp"
#include "samplers/scoring_sampler.hpp"

namespace {

namespace cal = discotune::calibration;
namespace ch = discotune::chains;
namespace ds = discotune::dispersion;
namespace rg = discotune::randgen;
namespace sm = discotune::samplers;

constexpr std::int32_t kUnits = 2000;
constexpr std::int32_t kSynthetic = 2000;
constexpr std::array<std::int32_t, 2> kReps = {3, 3};
constexpr std::int32_t kCols = 6;
constexpr ch::Priors kPriors{1.0, 1.0, 1.0, 1.0};
constexpr ch::Schedule kSchedule{200, 200};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

rg::StandaloneGenerator seeded(std::int32_t seed) {
  rg::StandaloneGenerator gen;
  gen.get().sink = nullptr;
  rg::initialize(gen, seed);
  return gen;
}

struct Inputs {
  std::vector<std::int32_t> counts;  // column-major, kUnits x kCols
  std::vector<std::int32_t> scale_factors{2, 3, 2, 3, 2, 2};
  std::vector<double> scores, group_rates, group_phi, null_rates, null_phi;

  sm::TwoGroupData table() const {
    return {{kUnits, {kReps[0], kReps[1]}, counts.data(), scale_factors.data()},
            2,
            kCols,
            kPriors,
            kSchedule};
  }
};

// Expected counts from 20 to 2,000 per cell, dispersions 5 and 8; then the two samplers, each on
// a generator of its own.
Inputs prepare() {
  Inputs in;
  rg::StandaloneGenerator gen = seeded(20250102);
  // Each unit's base rate is drawn just before its cells.
  in.counts = discotune::chains::poisson_gamma_table(
      gen, {kUnits, kReps, kCols}, {5.0, 8.0}, in.scale_factors, [&](std::int32_t j) {
        const double base = std::exp(rg::uniform_between(gen, std::log(10.0), std::log(1000.0)));
        const double fold = j % 10 != 0 ? 1.0 : (j % 20 == 0 ? 4.0 : 0.25);
        return discotune::chains::UnitRates{base, base * fold};
      });
  const sm::TwoGroupData data = in.table();
  in.scores.resize(kUnits);
  in.group_rates.resize(2 * kUnits);
  in.group_phi.resize(2);
  std::vector<double> mean(kUnits), sd(kUnits);
  rg::StandaloneGenerator gen1 = seeded(1101);
  ds::StandaloneDispersion disp1;
  sm::posterior_means(
      gen1, disp1, data, true,
      {in.group_rates.data(), in.group_phi.data(), mean.data(), sd.data(), in.scores.data()});
  in.null_rates.resize(kUnits);
  in.null_phi.resize(1);
  rg::StandaloneGenerator gen2 = seeded(2202);
  ds::StandaloneDispersion disp2;
  sm::pooled_posterior_means(gen2, disp2, data, in.null_rates.data(), in.null_phi.data());
  return in;
}

// One scoring chain on a table of the synthetic size, on a workspace made once as the
// calibration makes its own: the observed counts stand in for the synthetic ones.
double seconds_per_chain(const Inputs& in, int repeats) {
  const sm::TwoGroupData data = in.table();
  ch::TwoGroupWorkspace work(data.table, data.schedule, true);
  std::vector<double> scores(kSynthetic), rates(2 * kSynthetic), phi(2);
  rg::StandaloneGenerator gen = seeded(4404);
  ds::StandaloneDispersion disp;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    work.load_counts(data.table);
    sm::score_units(gen, disp, data, scores.data(), rates.data(), phi.data(), work);
  }
  return seconds_since(start) / repeats;
}

void BM_Calibration(benchmark::State& state) {
  const Inputs in = prepare();
  const cal::CalibrationData data{kUnits,
                                  2,
                                  kCols,
                                  kReps.data(),
                                  in.scores.data(),
                                  in.scale_factors.data(),
                                  in.group_rates.data(),
                                  in.null_rates.data(),
                                  in.group_phi.data(),
                                  in.null_phi[0],
                                  kPriors,
                                  kSchedule,
                                  kSynthetic,
                                  0.0,
                                  0};
  int evaluations = 0;
  std::int32_t cut = 0;
  double fdp = 0.0;
  double total = 0.0;
  for (auto _ : state) {
    rg::StandaloneGenerator gen = seeded(3303);
    ds::StandaloneDispersion disp;
    evaluations = 0;
    auto count = [&evaluations](const cal::Evaluation&) { ++evaluations; };
    const cal::Observer observer(count);
    const Clock::time_point start = Clock::now();
    const cal::Calibrated c = cal::calibrate(gen, disp, data, 0.05, 0, &observer);
    total = seconds_since(start);
    cut = c.state.cut;
    fdp = c.state.fdp;
  }
  const double chain = seconds_per_chain(in, 2);
  state.counters["simulations"] = evaluations;
  state.counters["cut"] = cut;
  state.counters["fdp"] = fdp;
  state.counters["s_per_simulation"] = evaluations > 0 ? total / evaluations : 0.0;
  state.counters["s_per_chain"] = chain;
  state.counters["outside_chains"] = 1.0 - chain * evaluations / total;
}
BENCHMARK(BM_Calibration)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
