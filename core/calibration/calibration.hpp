// The calibration of a cut: how many top-ranked units can be declared different while a
// simulated false discovery proportion stays at or below a level.
//
// A candidate cut Z is judged by a synthetic data set of n_sim units that mimic the units
// ranked above Z (split into up and down units by their two rate estimates) and below Z (no
// difference), scored by the scoring sampler; the estimate is FP / (TP + FP) among synthetic
// units whose score reaches the observed score at rank Z. The search steps the cut up in
// blocks of 20 ranks until an estimate overshoots, then walks down rank by rank (two across a
// tie) until five estimates in a row at one cut are acceptable.
//
// The pieces, each in its own file: the ranking (ranking.hpp), the synthetic data set of a cut
// and its estimate (synthetic_data.hpp), the coarse search and the fine walk (search.hpp);
// calibrate() composes them.
#pragma once

#include <cstdint>

#include "base/fault.hpp"
#include "base/function_ref.hpp"
#include "calibration/ranking.hpp"  // IWYU pragma: export
#include "chains/chains.hpp"
#include "dispersion/state.hpp"
#include "randgen/generator.hpp"

namespace discotune::calibration {

struct CalibrationData {
  std::int32_t n_units;
  std::int32_t n_groups;
  std::int32_t n_cols;
  const std::int32_t* reps;           // n_groups
  const double* scores;               // n_units, the observed scores
  const std::int32_t* scale_factors;  // n_cols
  const double* group_rates;          // n_units x 2, column-major
  const double* null_rates;           // n_units
  const double* group_phi;            // 2
  double null_phi;
  chains::Priors priors;
  chains::Schedule schedule;  // of every scoring chain
  std::int32_t n_sim;
  double start_score;
  std::int32_t start_mode;  // 1: the start block comes from start_score
};

// The search's variables: the level, raised by 0.005 on entry; the coarse block (the start block
// on entry); the cut, 0 until one is chosen; the last estimate, 0 before the first.
struct CalibrationState {
  double fdr_level;
  std::int32_t block;
  std::int32_t cut;
  double fdp;
};

// What a calibration ends with: its fault and, when there is none, the search's variables.
struct Calibrated {
  Fault fault;
  CalibrationState state;
};

enum class Phase { coarse, fine };

// One evaluation of a candidate cut, as the search made it.
struct Evaluation {
  Phase phase;
  std::int32_t cut;  // the candidate Z
  std::int32_t true_positives;
  std::int32_t false_positives;
  double estimate;
  std::int32_t block;          // the coarse block number at the time
  std::int32_t walk;           // the walk position W after the evaluation's confirmation step
  std::int32_t confirmations;  // consecutive acceptable estimates at this cut, after it
  std::int32_t chosen_cut;     // the cut chosen so far
};

using Observer = FunctionRef<void(const Evaluation&)>;

// Runs the search from the level and the start block (replaced when the start mode is 1) and
// returns its variables with Fault::none. Returns Fault::layout_rejected, drawing nothing, when
// the layout is rejected (n_groups != 2, a negative replicate count, fewer columns than
// replicates). Throws std::bad_alloc before drawing anything when the work arrays cannot be had.
Calibrated calibrate(randgen::Generator& gen, const dispersion::DispersionState& disp,
                     const CalibrationData& data, double fdr_level, std::int32_t start_block,
                     const Observer* observer = nullptr);

}  // namespace discotune::calibration
