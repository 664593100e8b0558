// How the fast engine's Gibbs chains name their streams. A chain's key (seed, stage, index)
// fills the Stream's seed, stage and index fields; the rest is
//
//   block       the unit block b = j / kUnitsPerBlock for the draws of a block's units (cell
//               means, rates), kGlobalBlock for the draws made once per sweep (theta, each
//               dispersion update, each rate scale), which no unit block can be;
//   sweep       the sweep number s from 1, the same for every draw that belongs to sweep s
//               whenever it is made (a block draws the rates of sweep s and then the cell means
//               of sweep s + 1 in one piece, each from its own sweep's stream);
//   first_call  the phase and the group, (2 phase + g) 2^40: the phase's stream of a block
//               starts at Philox call (2 phase + g) 2^40 and may read 2^42 words before it
//               would reach the next, far more than any block's cells draw (a gamma variate
//               reads about two words).
//
// The per-unit dispersion model adds two phases of group 0, whose first calls (10 and 12 times
// 2^40) no other phase and group reaches: unit_dispersion, per block and sweep, the random-walk
// steps of the block's ln phi_j, unit after unit; dispersion_trend, global per sweep, tau^2 then
// alpha and gamma.
//
// A dispersed start (gibbs_chain.hpp) draws from the global stream of sweep 0, phase chain_start:
// the phi_g (or the trend's centre), then every start rate, group by group, then every ln phi_j.
//
// So every draw of a run has its own word, named by what it is, and the numbers are the same
// for any thread count and any order in which the blocks run.
#pragma once

#include <cstdint>

#include "engine/mean_chains.hpp"
#include "engine/stream.hpp"

namespace discotune::engine {

enum class ChainPhase : std::uint64_t {
  cell_means = 0,        // per block and group
  rates = 1,             // per block and group
  dispersion_mean = 2,   // theta, global, group 0
  dispersion = 3,        // the update of phi_g, global
  rate_scale = 4,        // beta_g, global
  unit_dispersion = 5,   // the per-unit model's phi_j, per block, group 0
  dispersion_trend = 6,  // its alpha, gamma and tau^2, global, group 0
  chain_start = 7,       // a dispersed start, global, sweep 0, group 0
  unit_joint = 8,        // the joint per-unit update, per block, group 0
  trend_interweave = 9,  // its non-centred trend steps, global, group 0
  unit_marginal = 10,    // the marginal sampler's unit steps, per block, group 0 (sweep 0: start)
  trend_marginal = 11,   // its trend draws, global, group 0
};

inline constexpr std::uint64_t kGlobalBlock = ~std::uint64_t{0};
inline constexpr int kPhaseShift = 40;

inline Stream chain_stream(const ChainKey& key, std::uint64_t block, std::int64_t sweep,
                           ChainPhase phase, int group) {
  const std::uint64_t phase_group =
      2 * static_cast<std::uint64_t>(phase) + static_cast<std::uint64_t>(group);
  return Stream({key.seed, key.stage, key.index, block}, static_cast<std::uint64_t>(sweep),
                phase_group << kPhaseShift);
}

}  // namespace discotune::engine
