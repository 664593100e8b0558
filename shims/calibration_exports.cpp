// The calibration driver of libdiscotune.so, bound to this library's generator and dispersion
// blocks. The routine has no fault output: a rejected layout, which the core reports before it
// touches anything, and a failed allocation, which it raises before then, both leave every
// output untouched; nothing is thrown across the boundary.
#include "bound_state.hpp"
#include "calibration/calibration.hpp"
#include "export.hpp"
#include "guard.hpp"

using discotune::shims::guarded;

extern "C" DT_EXPORT void fdrcal_(
    void* /*reserved*/, const int32_t* n_burnin, const int32_t* n_keep, double* fdr_level,
    const int32_t* n_units, const int32_t* n_groups, const int32_t* n_cols, const int32_t* n_reps,
    const double* beta_shape, const double* beta_scale, const double* theta_shape,
    const double* theta_scale, const int32_t* n_sim, const double* scores, int32_t* block,
    int32_t* cut, const int32_t* scale_factors, const double* group_rates, const double* null_rates,
    const double* group_phi, const double* null_phi, double* fdp, const double* start_score,
    const int32_t* start_mode) noexcept {
  guarded([&] {
    const discotune::calibration::CalibrationData data{
        *n_units,
        *n_groups,
        *n_cols,
        n_reps,
        scores,
        scale_factors,
        group_rates,
        null_rates,
        group_phi,
        *null_phi,
        {*beta_shape, *beta_scale, *theta_shape, *theta_scale},
        {*n_burnin, *n_keep},
        *n_sim,
        *start_score,
        *start_mode};
    // The one translation of the fault: Fault::layout_rejected is the caller's outputs as given.
    // Otherwise the search's variables are the outputs: the raised level, the last block, the
    // cut and the last estimate.
    const discotune::calibration::Calibrated c = discotune::calibration::calibrate(
        discotune::shims::bound_generator(), discotune::shims::bound_dispersion(), data, *fdr_level,
        *block);
    if (c.fault != discotune::Fault::none) return;
    *fdr_level = c.state.fdr_level;
    *block = c.state.block;
    *cut = c.state.cut;
    *fdp = c.state.fdp;
  });
}
