// When the chains' diagnostics raise a warning: the analysis words the warnings by these rules
// and the report marks the very figures that raised them, nothing else.
#pragma once

#include <cmath>
#include <cstdint>

namespace discotune::cli::convergence {

// The share of the units whose R-hat may pass the R-hat limit before the units' draws are said
// not to have converged: one R-hat per unit passes it now and then by chance (how often is
// measured in docs/benchmarks.md).
inline constexpr double kUnitsAboveRhat = 0.05;

// A parameter has not converged when its R-hat is not at or below the limit, or the smaller of
// its bulk and tail ESS (the one there is, when the other could not be computed) is not at or
// above the limit.
inline bool rhat_too_high(double rhat, double limit) { return !(rhat <= limit); }
inline bool ess_too_low(double bulk_ess, double tail_ess, double limit) {
  return !(std::fmin(bulk_ess, tail_ess) >= limit);
}

// The chains disagree on a per-unit quantity when more than kUnitsAboveRhat of the fitted units
// have an R-hat above the limit.
inline bool units_disagree(std::int64_t units_above, std::int64_t fitted) {
  return !(static_cast<double>(units_above) / static_cast<double>(fitted) <= kUnitsAboveRhat);
}

}  // namespace discotune::cli::convergence
