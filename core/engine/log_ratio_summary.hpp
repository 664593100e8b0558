// The summary of the kept log ratios d_tj = ln lambda_j2 - ln lambda_j1 of a two-group chain:
// per unit their mean, their standard deviation (divisor n_keep - 1, about the mean, in two
// passes) and the score, the fraction of kept sweeps with |d| / sd > 2 (a NaN quotient does not
// count; the deviation is that of d from zero). Computed block by block, each block writing only
// its own units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/executor.hpp"

namespace discotune::engine {

// `log_ratios` holds d of kept sweep t and unit j at t n_units + j. `mean` may be null; `sd` is
// written (it is the scores' working memory too).
void summarize_log_ratios(const double* log_ratios, std::int32_t n_units, std::int32_t n_keep,
                          Executor& executor, double* mean, double* sd, double* scores);

// The same over the kept sweeps of several chains, each laid out as above: the sums run over the
// chains in order, then their sweeps, so one chain gives the numbers of the overload above.
void summarize_log_ratios(const double* const* log_ratios, std::int32_t n_chains,
                          std::int32_t n_units, std::int32_t n_keep, Executor& executor,
                          double* mean, double* sd, double* scores);

// The same for the `count` units of one block alone: chain c holds d of kept sweep t and the
// block's unit i at log_ratios[c][t stride + i], and the block's results go to mean[i], sd[i]
// and scores[i]. Each unit's numbers are those the overloads above give it.
void summarize_block_log_ratios(const double* const* log_ratios, std::int32_t n_chains,
                                std::size_t stride, std::int32_t n_keep, std::size_t count,
                                double* mean, double* sd, double* scores);

}  // namespace discotune::engine
