// The convergence diagnostics of several chains of the fast engine's models (diagnostics.hpp on
// each quantity): of each scalar parameter from its traces, and of one per-unit quantity over
// every unit, summarised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/diagnostics.hpp"
#include "engine/executor.hpp"
#include "engine/mean_chains.hpp"

namespace discotune::engine {

// The kept part (sweeps n_burnin + 1 .. n_burnin + n_keep) of each chain's trace of a parameter
// (every sweep, burn-in included); n_keep >= 4.
ParameterDiagnostics diagnose_parameter(ChainParameter parameter,
                                        const std::vector<const std::vector<double>*>& traces,
                                        chains::Schedule schedule);

// How diagnose_units shows its work, as units done of `total` through `report` (when set): a fit
// diagnosing several quantities counts the units of those before in `before`. The blocks report
// as they finish, from the executor's threads.
struct UnitsProgress {
  const chains::SweepProgress* report = nullptr;
  std::int64_t before = 0;
  std::int64_t total = 0;
};

// Every unit's draws: chain c holds kept sweep t of unit j at chains[c][t n_units + j];
// n_keep >= 4. Units are diagnosed block by block, and the blocks' summaries combined in block
// order, so the result does not depend on the thread count.
UnitDiagnostics diagnose_units(const std::vector<const double*>& chains, std::int32_t n_units,
                               std::int32_t n_keep, Executor& executor,
                               const UnitsProgress& progress = {});

// The same on the `count` units of one block, the first numbered `first_unit`: chain c holds kept
// sweep t of the block's unit i at chains[c][t stride + i]; `draws` holds one unit's draws of
// every chain (the diagnoser's chains times its draws). diagnose_units is these summaries of its
// blocks of kUnitsPerBlock units combined in block order by combine_unit_diagnostics, starting
// from empty_unit_diagnostics().
UnitDiagnostics diagnose_unit_block(const double* const* chains, std::size_t stride,
                                    std::size_t count, std::int32_t first_unit,
                                    ChainDiagnoser& diagnose, double* draws);
UnitDiagnostics empty_unit_diagnostics();
UnitDiagnostics combine_unit_diagnostics(const UnitDiagnostics& first, const UnitDiagnostics& next);

}  // namespace discotune::engine
