// The fast engine's calibration of the cut: the search of the exact calibration (the raised
// level, the exchange ranking, the coarse blocks of 20 and the fine walk with its tie rule and
// five confirmations, every bound it keeps: see calibration/search.cpp), run on synthetic tables
// drawn from the engine's streams (engine/synthetic_counts.hpp) and scored by the caller.
//
// Every evaluation's numbers are named by the evaluation word of what it evaluates, so the
// search may run evaluations before it knows it needs them: up to `coarse_lookahead` coarse
// blocks at once (used in order; an overshoot, which ends the coarse search, discards the rest),
// up to `walk_lookahead` walk positions at once (an acceptable estimate, which holds the walk,
// discards those below it) and the confirmations still to come at one cut (a failed estimate,
// which moves the walk, discards those after it). The outcomes the search uses, their order and
// everything written are those of running every evaluation alone and in order, for any concurrency
// and thread count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/fault.hpp"
#include "base/function_ref.hpp"
#include "calibration/calibration.hpp"
#include "chains/chains.hpp"
#include "engine/executor.hpp"

namespace discotune::engine {

// Scores the n_sim units of a synthetic table into `scores`, on the slot's own working memory
// (slot < the concurrency asked for; no two evaluations at once share a slot). The scores must
// depend on the table and the evaluation word only (a chain keyed by scoring_chain_key).
using CalibrationScorer = FunctionRef<void(std::size_t slot, const chains::CountTable& table,
                                           std::uint64_t evaluation, double* scores)>;

// Measured (see engine/calibration.cpp).
inline constexpr std::size_t kCoarseLookahead = 4;
inline constexpr std::size_t kWalkLookahead = 4;

// Each look-ahead is capped by the concurrency.
struct CalibrationSettings {
  std::uint64_t seed = 0;
  std::size_t concurrency = 1;                      // evaluations at once: the scorer's slots
  std::size_t coarse_lookahead = kCoarseLookahead;  // coarse blocks at once
  std::size_t walk_lookahead = kWalkLookahead;      // walk positions at once
};

// Told after every evaluation the search uses.
struct CalibrationProgress {
  std::int64_t used;  // evaluations the search has used
  std::int64_t made;  // evaluations run, those run ahead and discarded included
  calibration::Phase phase;
  std::int32_t cut;
  double estimate;
  // The evaluations the search may be expected still to use (0 once it has ended): in the coarse
  // phase the blocks left, a walk through one block and five confirmations; from the switch on,
  // the ranks from the walk position down to the block below it and five confirmations; while
  // confirming, the confirmations still needed. An expectation, not a bound: a walk may go on
  // past the block below, and the expectation then starts again from the next block.
  std::int64_t remaining;
};
using CalibrationProgressFn = FunctionRef<void(const CalibrationProgress&)>;

// The seconds left at the rate of the evaluations used so far.
double remaining_seconds(const CalibrationProgress& progress, double elapsed_seconds);

// True when the synthetic counts are defined: the rates finite and >= 0, the three dispersions
// finite and > 0, the scale factors of the two groups' columns >= 0, and every cell mean
// (scale factor times rate) finite.
bool calibration_inputs_valid(const calibration::CalibrationData& data);

// Runs the search from the level and the start block and returns its variables, as the exact
// calibration returns them, with Fault::none, telling `observer` of every evaluation in search
// order and `progress` after it. Returns, scoring nothing, Fault::layout_rejected when the layout
// is rejected (n_groups != 2, a negative replicate count, fewer columns than replicates),
// Fault::bad_argument when the inputs are not valid (see above) or the concurrency is 0. Throws
// std::bad_alloc before scoring anything when the slots' memory cannot be had. With n_sim <= 0
// no table is scored and every estimate is 0.
calibration::Calibrated calibrate(const calibration::CalibrationData& data, double fdr_level,
                                  std::int32_t start_block, const CalibrationSettings& settings,
                                  CalibrationScorer score, Executor& executor,
                                  const calibration::Observer* observer = nullptr,
                                  const CalibrationProgressFn* progress = nullptr);

}  // namespace discotune::engine
