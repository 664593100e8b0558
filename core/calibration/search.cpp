// The coarse search and the fine walk over the ranking (ranks count from 1, so a cut Z declares
// the units at ranks 1 .. Z). Each evaluation sets the estimate at once; the coarse
// search sets each block it reaches. After the estimate that ends the coarse
// search and after every estimate of the walk, the confirmation step counts consecutive
// acceptable estimates at one cut, and sets the cut at the fifth.
//
// Bounds the search keeps, so that it always ends and reads only inside the ranking:
//  - five consecutive acceptable estimates end the search as soon as they set the cut: a switch
//    at the last block with an acceptable estimate simulates the same cut again without moving
//    the walk, and would otherwise go on for as long as its estimates stay acceptable;
//  - a negative start block starts from block 0, and a coarse step whose cut 20 * block passes
//    the last rank evaluates the last rank instead and counts as the last block, so that every
//    coarse cut lies in 1 .. n_units;
//  - the walk's tie test reads the two ranks below the walk position, so it is made only from
//    rank 3 down; a walk that passes rank 1 without acceptance has no cut left to evaluate and
//    ends the search with the cut it has.
#include "calibration/search.hpp"

namespace discotune::calibration {
namespace {

constexpr double kLevelRaise = 0.005;
constexpr double kOvershootMargin = 0.01;

}  // namespace

BlockCut block_cut(std::int32_t n, std::int32_t block) {
  const std::int64_t cut = static_cast<std::int64_t>(kBlockSize) * block;
  const bool past_end = cut > n;
  return {past_end ? n : static_cast<std::int32_t>(cut), past_end};
}

Levels raise_level(double& fdr_level) {
  fdr_level = fdr_level + kLevelRaise;
  const double accept = fdr_level;
  return {accept, accept + kOvershootMargin};
}

void set_up_search(const Ranking& ranking, const CalibrationData& data, CalibrationState& state) {
  const std::int32_t n = ranking.n;
  state.cut = 0;
  // The start is the highest rank whose score reaches the start score; with none, the block
  // the caller gave.
  if (n > 0 && data.start_mode == 1) {
    for (std::int32_t j = n; j >= 1; --j) {
      if (ranking.score[j] >= data.start_score) {
        state.block = j;
        break;
      }
    }
  }
  state.block = state.block / kBlockSize;
  if (state.block < 0) state.block = 0;
  state.fdp = 0.0;
}

Search::Search(Evaluate evaluate, const Ranking& ranking, CalibrationState& state, Levels levels,
               const Observer* observer)
    : evaluate_(evaluate),
      ranking_(ranking),
      state_(state),
      levels_(levels),
      observer_(observer),
      n_(ranking.n),
      last_block_(last_block(ranking.n)),
      walk_(ranking.n) {}

bool Search::coarse_search() {
  for (;;) {
    if (last_block_ < state_.block) return true;
    state_.block = state_.block + 1;
    const BlockCut step = block_cut(n_, state_.block);
    const bool past_end = step.past_end;
    z_ = step.cut;
    const Outcome out = evaluate();
    const bool overshot = out.estimate > levels_.overshoot;
    if (overshot && walk_ == n_) walk_ = z_;
    // An overshoot at block 1 only records the walk position.
    if ((overshot && state_.block > 1) || state_.block == last_block_ || past_end) {
      const bool done = confirm(out.estimate);
      observe(out);
      return done;
    }
    observe(out);
  }
}

void Search::fine_walk() {
  phase_ = Phase::fine;
  for (;;) {
    // A failed estimate moves the walk on; an acceptable one simulates the same cut again.
    if (confirmations_ == 0) {
      if (!step_walk()) return;
      walked_ = true;
      z_ = walk_;
    }
    const Outcome out = evaluate();
    const bool done = confirm(out.estimate);
    observe(out);
    if (done) return;
  }
}

Outcome Search::evaluate() {
  const Outcome out = evaluate_(Candidate{phase_, z_, state_.block, confirmations_, walked_});
  state_.fdp = out.estimate;
  return out;
}

// True when the search ends: the cut has reached the walk position, or five confirmations have
// set it.
bool Search::confirm(double estimate) {
  if (estimate <= levels_.accept) {
    ++confirmations_;
    if (confirmations_ == kConfirmations) state_.cut = z_;
  } else {
    confirmations_ = 0;
    // A block cut that five earlier confirmations set fails when the walk reaches it: it moves
    // a block lower, and the walk goes on.
    if (state_.cut == walk_ && walk_ % kBlockSize == 0) state_.cut = walk_ - kBlockSize;
  }
  return state_.cut == walk_ || confirmations_ == kConfirmations;
}

void Search::observe(const Outcome& out) const {
  if (observer_ != nullptr) {
    (*observer_)(Evaluation{phase_, z_, out.true_positives, out.false_positives, out.estimate,
                            state_.block, walk_, confirmations_, state_.cut});
  }
}

// Down a rank, or two when the two ranks below the walk position tie; false when the walk has
// passed rank 1.
bool Search::step_walk() {
  walk_ = walk_step(ranking_, walk_);
  return walk_ >= 1;
}

std::int32_t walk_step(const Ranking& ranking, std::int32_t walk) {
  if (walk >= 3 && ranking.score[walk - 1] == ranking.score[walk - 2]) return walk - 2;
  return walk - 1;
}

}  // namespace discotune::calibration
