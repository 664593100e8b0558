// Time per unit of the fast engine's convergence diagnostics (engine/diagnostics.hpp) at the
// defaults' size, 4 chains of 200 kept sweeps: one diagnoser made once, as diagnose_units uses
// it, over 256 draw sets of AR(1) chains (phi 0.7), continuous or on a grid of 0.1 with three
// draws in ten repeating the one before (the ties of rejected moves); and diagnose_chains on one
// draw set, its rank scores and working memory made per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/diagnostics.hpp"
#include "generator_support.hpp"
#include "randgen/generator.hpp"
#include "randgen/variates.hpp"

namespace {

namespace en = discotune::engine;
namespace rg = discotune::randgen;

constexpr std::int32_t kChains = 4;
constexpr std::int32_t kDraws = 200;
constexpr std::size_t kSets = 256;
constexpr std::size_t kSetSize = static_cast<std::size_t>(kChains) * kDraws;

std::vector<double> draw_sets(bool tied) {
  rg::StandaloneGenerator gen = discotune::test::seeded(2027);
  std::vector<double> draws(kSets * kSetSize);
  for (std::size_t s = 0; s < kSets * kChains; ++s) {
    double x = rg::draw_normal(gen, 0.0, 1.4);
    for (std::size_t n = 0; n < kDraws; ++n) {
      const std::size_t at = s * kDraws + n;
      if (n > 0) x = 0.7 * x + rg::draw_normal(gen, 0.0, 1.0);
      draws[at] = tied ? 0.1 * std::round(x / 0.1) : x;
      if (tied && n > 0 && rg::uniform(gen) < 0.3) draws[at] = draws[at - 1];
    }
  }
  return draws;
}

void BM_ChainDiagnoser(benchmark::State& state, bool tied) {
  const std::vector<double> draws = draw_sets(tied);
  const en::RankScores scores(2 * kChains * (kDraws / 2));
  en::ChainDiagnoser diagnose(kChains, kDraws, scores);
  std::size_t set = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(diagnose(draws.data() + set * kSetSize));
    set = (set + 1) % kSets;
  }
}
BENCHMARK_CAPTURE(BM_ChainDiagnoser, continuous, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ChainDiagnoser, tied, true)->Unit(benchmark::kMicrosecond);

void BM_DiagnoseChainsPerCall(benchmark::State& state) {
  const std::vector<double> draws = draw_sets(false);
  for (auto _ : state) benchmark::DoNotOptimize(en::diagnose_chains(draws.data(), kChains, kDraws));
}
BENCHMARK(BM_DiagnoseChainsPerCall)->Unit(benchmark::kMicrosecond);

}  // namespace
