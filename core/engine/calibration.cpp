// The fast calibration driver (see calibration.hpp). The search itself is the exact one
// (calibration::Search); what this file adds is its evaluation: an Evaluator that, asked for a
// candidate, serves it from what it ran ahead when it is among them, and otherwise runs the
// candidate with those that may follow it, each on its own slot:
//  - a coarse candidate: the blocks after it, up to the block at which the coarse search
//    switches in any case (the last block, or the step past the last rank);
//  - a walk candidate before any confirmation: the walk's next positions (by the tie rule);
//  - a candidate after confirmations: the confirmations still to come at its cut.
// The rest is discarded at the next miss. An outcome depends on its candidate only, so the search
// cannot tell how far ahead it ran.
//
// Running the walk's next positions together pays most, up to four of them (docs/benchmarks.md).
#include "engine/calibration.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/ranking.hpp"
#include "calibration/search.hpp"
#include "calibration/synthetic_data.hpp"
#include "chains/layout.hpp"
#include "engine/synthetic_counts.hpp"

namespace discotune::engine {
namespace {

namespace cal = calibration;

constexpr double kMaxCellMean = 1e12;

class Evaluator {
 public:
  Evaluator(const SyntheticModel& model, const CalibrationSettings& settings,
            CalibrationScorer score, Executor& executor)
      : model_(model),
        score_(score),
        executor_(executor),
        coarse_ahead_(std::clamp<std::size_t>(settings.coarse_lookahead, 1, settings.concurrency)),
        walk_ahead_(std::clamp<std::size_t>(settings.walk_lookahead, 1, settings.concurrency)),
        confirmations_ahead_(std::min<std::size_t>(cal::kConfirmations - 1, settings.concurrency)),
        slots_(std::max({coarse_ahead_, walk_ahead_, confirmations_ahead_})) {
    const std::size_t n_sim = chains::extent(model.data.n_sim);
    for (Slot& slot : slots_) {
      slot.counts.assign(n_sim * chains::extent(model.data.n_cols), 0);
      slot.scores.assign(n_sim, 0.0);
      slot.setups = cell_setups_for(model.data);
    }
  }

  cal::Outcome operator()(const cal::Candidate& candidate) {
    const std::uint64_t word = evaluation_word(candidate);
    for (std::size_t i = 0; i < ready_; ++i) {
      if (slots_[i].word == word) return slots_[i].outcome;
    }
    ready_ = plan(candidate);
    executor_.for_each(ready_, [this](std::size_t slot) { run(slot); });
    made_ += static_cast<std::int64_t>(ready_);
    return slots_[0].outcome;
  }

  std::int64_t made() const { return made_; }

 private:
  struct Slot {
    std::vector<std::int32_t> counts;
    std::vector<double> scores;
    CellSetups setups;
    cal::Candidate candidate{};
    std::uint64_t word = 0;
    cal::Outcome outcome{};
  };

  void assign(std::size_t k, const cal::Candidate& candidate) {
    slots_[k].candidate = candidate;
    slots_[k].word = evaluation_word(candidate);
  }

  // Fills the slots with `first` and the candidates that may follow it; returns how many.
  std::size_t plan(const cal::Candidate& first) {
    std::size_t k = 0;
    assign(k++, first);
    const std::int32_t n = model_.ranking.n;
    if (first.phase == cal::Phase::coarse) {
      // The blocks after it, while neither it nor they overshoot, up to the block at which the
      // coarse search switches in any case.
      bool switches = first.block >= cal::last_block(n) || cal::block_cut(n, first.block).past_end;
      for (std::int32_t b = first.block + 1; k < coarse_ahead_ && !switches; ++b) {
        const cal::BlockCut step = cal::block_cut(n, b);
        assign(k++, {cal::Phase::coarse, step.cut, b, 0, false});
        switches = b >= cal::last_block(n) || step.past_end;
      }
    } else if (first.confirmations > 0) {
      // The confirmations still to come at its cut, while its estimate and theirs are acceptable.
      for (std::int32_t c = first.confirmations + 1;
           k < confirmations_ahead_ && c < cal::kConfirmations; ++c) {
        assign(k++, {first.phase, first.cut, first.block, c, first.walked});
      }
    } else if (first.walked) {
      // The walk's next positions, while its estimate and theirs fail.
      std::int32_t w = cal::walk_step(model_.ranking, first.cut);
      for (; k < walk_ahead_ && w >= 1; w = cal::walk_step(model_.ranking, w)) {
        assign(k++, {cal::Phase::fine, w, first.block, 0, true});
      }
    }
    return k;
  }

  void run(std::size_t slot_index) {
    Slot& slot = slots_[slot_index];
    const cal::CalibrationData& data = model_.data;
    const cal::Split split =
        fill_synthetic_counts(model_, slot.candidate, executor_, slot.setups, slot.counts.data());
    if (data.n_sim > 0) {
      const chains::CountTable table{
          data.n_sim, {data.reps[0], data.reps[1]}, slot.counts.data(), data.scale_factors};
      score_(slot_index, table, slot.word, slot.scores.data());
    }
    slot.outcome = cal::count_reached(slot.scores.data(), data.n_sim,
                                      model_.ranking.score[slot.candidate.cut], split.n_flag);
  }

  const SyntheticModel& model_;
  CalibrationScorer score_;
  Executor& executor_;
  std::size_t coarse_ahead_;
  std::size_t walk_ahead_;
  std::size_t confirmations_ahead_;
  std::vector<Slot> slots_;
  std::size_t ready_ = 0;  // the slots run for the last plan
  std::int64_t made_ = 0;
};

// See CalibrationProgress::remaining. The coarse evaluation at which the search switches (an
// overshoot past block 1, the last block, or the last rank) counts as the walk's.
std::int64_t expected_remaining(const cal::Evaluation& e, std::int32_t n,
                                const cal::Levels& levels) {
  if (e.confirmations == cal::kConfirmations || (e.chosen_cut == e.walk && e.chosen_cut > 0)) {
    return 0;
  }
  if (e.confirmations > 0) return cal::kConfirmations - e.confirmations;
  const bool switched =
      (e.estimate > levels.overshoot && e.block > 1) || e.block >= cal::last_block(n) || e.cut == n;
  if (e.phase == cal::Phase::coarse && !switched) {
    return std::max(cal::last_block(n) - e.block, 0) + (cal::kBlockSize - 1) + cal::kConfirmations;
  }
  const std::int32_t below = cal::kBlockSize * ((e.walk - 1) / cal::kBlockSize);
  return std::max(e.walk - below - 1, 0) + cal::kConfirmations;
}

bool finite_at_least(double x, double low) { return std::isfinite(x) && x >= low; }

}  // namespace

double remaining_seconds(const CalibrationProgress& progress, double elapsed_seconds) {
  if (progress.used <= 0) return 0.0;
  return elapsed_seconds / static_cast<double>(progress.used) *
         static_cast<double>(progress.remaining);
}

bool calibration_inputs_valid(const cal::CalibrationData& data) {
  const std::size_t n = chains::extent(data.n_units);
  double max_rate = 0.0;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    if (!finite_at_least(data.group_rates[i], 0.0)) return false;
    max_rate = std::max(max_rate, data.group_rates[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite_at_least(data.null_rates[i], 0.0)) return false;
    max_rate = std::max(max_rate, data.null_rates[i]);
  }
  const bool phi_valid = finite_at_least(data.group_phi[0], 0.0) && data.group_phi[0] > 0.0 &&
                         finite_at_least(data.group_phi[1], 0.0) && data.group_phi[1] > 0.0 &&
                         finite_at_least(data.null_phi, 0.0) && data.null_phi > 0.0;
  if (!phi_valid) return false;
  for (std::int32_t c = 0; c < data.reps[0] + data.reps[1]; ++c) {
    const double s = static_cast<double>(data.scale_factors[c]);
    if (s < 0.0 || s * max_rate > kMaxCellMean) return false;
  }
  return true;
}

cal::Calibrated calibrate(const cal::CalibrationData& data, double fdr_level,
                          std::int32_t start_block, const CalibrationSettings& settings,
                          CalibrationScorer score, Executor& executor,
                          const cal::Observer* observer, const CalibrationProgressFn* progress) {
  cal::Calibrated out{Fault::none, {fdr_level, start_block, 0, 0.0}};
  if (!chains::valid_layout(data.n_groups, data.reps, data.n_cols, false)) {
    out.fault = Fault::layout_rejected;
    return out;
  }
  if (settings.concurrency == 0 || !calibration_inputs_valid(data)) {
    out.fault = Fault::bad_argument;
    return out;
  }
  cal::CalibrationState& state = out.state;
  const std::int32_t n = data.n_units > 0 ? data.n_units : 0;
  cal::Ranking ranking(n);  // every work array, before any output
  const SyntheticModel model{data, ranking, settings.seed};
  Evaluator evaluator(model, settings, score, executor);

  const cal::Levels levels = cal::raise_level(state.fdr_level);
  ranking.rank(data.scores, data.group_rates, data.null_rates);
  cal::set_up_search(ranking, data, state);
  if (n == 0) return out;

  std::int64_t used = 0;
  auto observe = [&](const cal::Evaluation& e) {
    if (observer != nullptr) (*observer)(e);
    ++used;
    if (progress != nullptr) {
      (*progress)(CalibrationProgress{used, evaluator.made(), e.phase, e.cut, e.estimate,
                                      expected_remaining(e, n, levels)});
    }
  };
  const cal::Observer told(observe);
  auto evaluate = [&evaluator](const cal::Candidate& c) { return evaluator(c); };
  cal::Search search(evaluate, ranking, state, levels, &told);
  if (!search.coarse_search()) search.fine_walk();
  return out;
}

}  // namespace discotune::engine
