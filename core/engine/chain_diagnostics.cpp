#include "engine/chain_diagnostics.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/gibbs_chain.hpp"

namespace discotune::engine {
namespace {

// Combines two summaries: the first's units come before the second's.
UnitDiagnostics combine(UnitDiagnostics into, const UnitDiagnostics& next) {
  if (next.worst_unit >= 0 && (into.worst_unit < 0 || next.max_rhat > into.max_rhat)) {
    into.max_rhat = next.max_rhat;
    into.worst_unit = next.worst_unit;
  }
  into.units_above += next.units_above;
  into.not_computable += next.not_computable;
  into.min_bulk_ess = std::fmin(into.min_bulk_ess, next.min_bulk_ess);
  into.min_tail_ess = std::fmin(into.min_tail_ess, next.min_tail_ess);
  return into;
}

UnitDiagnostics empty_summary() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  return {std::numeric_limits<double>::quiet_NaN(), 0, 0, kInf, kInf, -1};
}

}  // namespace

ParameterDiagnostics diagnose_parameter(ChainParameter parameter,
                                        const std::vector<const std::vector<double>*>& traces,
                                        chains::Schedule schedule) {
  const auto n_chains = static_cast<std::int32_t>(traces.size());
  const std::size_t keep = chains::extent(schedule.n_keep);
  const std::size_t first = chains::extent(schedule.n_burnin);
  std::vector<double> draws;
  draws.reserve(traces.size() * keep);
  for (const std::vector<double>* trace : traces) {
    draws.insert(draws.end(), trace->begin() + static_cast<std::ptrdiff_t>(first),
                 trace->begin() + static_cast<std::ptrdiff_t>(first + keep));
  }
  ParameterDiagnostics result;
  result.parameter = parameter;
  double sum = 0.0;
  for (const double x : draws) sum += x;
  result.mean = sum / static_cast<double>(draws.size());
  double squares = 0.0;
  for (const double x : draws) squares += (x - result.mean) * (x - result.mean);
  result.sd = std::sqrt(squares / static_cast<double>(draws.size() - 1));
  result.chains = diagnose_chains(draws.data(), n_chains, schedule.n_keep);
  return result;
}

UnitDiagnostics empty_unit_diagnostics() { return empty_summary(); }

UnitDiagnostics combine_unit_diagnostics(const UnitDiagnostics& first,
                                         const UnitDiagnostics& next) {
  return combine(first, next);
}

UnitDiagnostics diagnose_unit_block(const double* const* chains, std::size_t stride,
                                    std::size_t count, std::int32_t first_unit,
                                    ChainDiagnoser& diagnose, double* draws) {
  const std::size_t keep = chains::extent(diagnose.n_draws());
  const std::size_t n_chains = chains::extent(diagnose.n_chains());
  UnitDiagnostics summary = empty_summary();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < n_chains; ++c) {
      for (std::size_t t = 0; t < keep; ++t) draws[c * keep + t] = chains[c][t * stride + i];
    }
    const ChainDiagnostics d = diagnose(draws);
    if (std::isnan(d.rhat) || std::isnan(d.bulk_ess) || std::isnan(d.tail_ess)) {
      ++summary.not_computable;
      continue;
    }
    if (summary.worst_unit < 0 || d.rhat > summary.max_rhat) {
      summary.max_rhat = d.rhat;
      summary.worst_unit = first_unit + static_cast<std::int32_t>(i);
    }
    if (d.rhat > kRhatThreshold) ++summary.units_above;
    summary.min_bulk_ess = std::fmin(summary.min_bulk_ess, d.bulk_ess);
    summary.min_tail_ess = std::fmin(summary.min_tail_ess, d.tail_ess);
  }
  return summary;
}

UnitDiagnostics diagnose_units(const std::vector<const double*>& chains, std::int32_t n_units,
                               std::int32_t n_keep, Executor& executor,
                               const UnitsProgress& progress) {
  const std::size_t units = chains::extent(n_units);
  const std::size_t keep = chains::extent(n_keep);
  const auto n_chains = static_cast<std::int32_t>(chains.size());
  const std::size_t blocks = (units + kUnitsPerBlock - 1) / kUnitsPerBlock;
  std::vector<UnitDiagnostics> summaries(blocks, empty_summary());
  std::atomic<std::int64_t> done{0};
  // One unit's draws, the block's chains and the diagnoser's working memory, per thread; the
  // scores of the ranks shared by all.
  const RankScores scores(2 * static_cast<std::int64_t>(n_chains) * (n_keep / 2));
  struct Scratch {
    std::vector<double> draws;
    std::vector<const double*> block;
    ChainDiagnoser diagnose;
  };
  PerThread<Scratch> scratch([&] {
    return Scratch{std::vector<double>(chains.size() * keep),
                   std::vector<const double*>(chains.size()),
                   {n_chains, n_keep, scores}};
  });
  executor.for_each(blocks, [&](std::size_t b) {
    const std::size_t begin = b * kUnitsPerBlock;
    const std::size_t end = std::min(units, begin + kUnitsPerBlock);
    Scratch& local = scratch.local();
    for (std::size_t c = 0; c < chains.size(); ++c) local.block[c] = chains[c] + begin;
    summaries[b] =
        diagnose_unit_block(local.block.data(), units, end - begin,
                            static_cast<std::int32_t>(begin), local.diagnose, local.draws.data());
    if (progress.report != nullptr) {
      const auto block_units = static_cast<std::int64_t>(end - begin);
      (*progress.report)(progress.before + done.fetch_add(block_units) + block_units,
                         progress.total);
    }
  });
  return reduce_in_order(summaries, empty_summary(), combine);
}

}  // namespace discotune::engine
