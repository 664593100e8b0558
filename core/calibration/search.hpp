// The search for the cut: a coarse search that steps the cut up a block of 20 ranks at a time
// until an estimate overshoots, then a fine walk down a rank at a time (two across a tie) until
// five estimates in a row at one cut are acceptable. The search keeps its variables
// (calibration.hpp) as it goes and tells the observer of every evaluation. What an evaluation is (a
// synthetic data set scored by a chain) is the caller's: the search asks for the outcome of each
// candidate cut in turn, and its decisions read only those outcomes.
#pragma once

#include <cstdint>

#include "base/function_ref.hpp"
#include "calibration/calibration.hpp"
#include "calibration/ranking.hpp"
#include "calibration/synthetic_data.hpp"

namespace discotune::calibration {

inline constexpr std::int32_t kBlockSize = 20;
inline constexpr std::int32_t kConfirmations = 5;

// The last block number of n ranks.
inline std::int32_t last_block(std::int32_t n) { return n / kBlockSize; }

// The cut a coarse step to `block` evaluates: 20 * block, or the last rank when that passes it.
struct BlockCut {
  std::int32_t cut;
  bool past_end;
};
BlockCut block_cut(std::int32_t n, std::int32_t block);

// The walk position after `walk`: a rank down, or two when the two ranks below it tie (a test made
// only from rank 3 up). Below 1 when the walk has passed rank 1.
std::int32_t walk_step(const Ranking& ranking, std::int32_t walk);

// A cut the search asks to have evaluated, with what tells its evaluations apart: no two
// evaluations of one search share (phase, cut, walked, confirmations).
struct Candidate {
  Phase phase;
  std::int32_t cut;
  std::int32_t block;          // the coarse block number at the time
  std::int32_t confirmations;  // consecutive acceptable estimates at this cut before it
  // The walk has stepped: false in the coarse phase and for the repeats of the cut that ended
  // it (which the walk may reach again later), true from the walk's first step on.
  bool walked;
};

using Evaluate = FunctionRef<Outcome(const Candidate&)>;

struct Levels {
  double accept;     // an estimate at or below it is acceptable
  double overshoot;  // an estimate above it ends the coarse search past block 1
};

// Raises the level by 0.005, in place; the raised level accepts and a further 0.01 overshoots.
Levels raise_level(double& fdr_level);

// Sets the cut to 0, the block to the start block (from the start score when the
// start mode is 1) over 20, at least 0, and the estimate to 0.
void set_up_search(const Ranking& ranking, const CalibrationData& data, CalibrationState& state);

class Search {
 public:
  // On a ranking of at least one unit, after set_up_search. `evaluate` is called once per
  // evaluation, in search order.
  Search(Evaluate evaluate, const Ranking& ranking, CalibrationState& state, Levels levels,
         const Observer* observer);

  // Steps the block up and evaluates its cut until the coarse search switches to the walk;
  // true when the search ended instead (past the last block, or confirmed at the switch).
  bool coarse_search();
  // Walks the cut down from the walk position until the search ends.
  void fine_walk();

 private:
  Outcome evaluate();
  bool confirm(double estimate);
  void observe(const Outcome& out) const;
  bool step_walk();

  Evaluate evaluate_;
  const Ranking& ranking_;
  CalibrationState& state_;
  Levels levels_;
  const Observer* observer_;
  std::int32_t n_;
  std::int32_t last_block_;
  std::int32_t walk_;  // W: the first cut whose estimate overshot, then the walk position
  std::int32_t confirmations_ = 0;
  std::int32_t z_ = 0;
  Phase phase_ = Phase::coarse;
  bool walked_ = false;
};

}  // namespace discotune::calibration
