// The dispersion routines every library exports, bound to this library's own six blocks.
#include "bound_state.hpp"
#include "c_blocks.hpp"
#include "discotune/discotune.h"
#include "dispersion/posterior.hpp"
#include "dispersion/state.hpp"
#include "dispersion/update.hpp"
#include "export.hpp"
#include "guard.hpp"

using discotune::shims::guarded;

extern "C" {
DT_EXPORT discotune_parphi_block parphi_ = {0.0, 0.0};
DT_EXPORT discotune_vtconst1_block vtconst1_ = {0.0, 0.0, 0.0};
DT_EXPORT discotune_tmdsizev_block tmdsizev_ = {0.0};
DT_EXPORT discotune_tphi_block tphi_ = {0.0};
DT_EXPORT discotune_optvphi_block optvphi_ = {0.0};
DT_EXPORT discotune_varvphi_block varvphi_ = {0.0};
}
static_assert(sizeof(parphi_) == 2 * sizeof(double) && sizeof(vtconst1_) == 3 * sizeof(double));
static_assert(sizeof(tmdsizev_) == sizeof(double) && sizeof(tphi_) == sizeof(double) &&
              sizeof(optvphi_) == sizeof(double) && sizeof(varvphi_) == sizeof(double));

namespace dsp = discotune::dispersion;

namespace discotune::shims {
namespace {
// Bound when the library is loaded, as the generator is (randgen_exports.cpp).
const dsp::DispersionState g_dispersion{core_block(&parphi_),   core_block(&vtconst1_),
                                        core_block(&tmdsizev_), core_block(&tphi_),
                                        core_block(&optvphi_),  core_block(&varvphi_)};
}  // namespace

const dsp::DispersionState& bound_dispersion() { return g_dispersion; }

}  // namespace discotune::shims

using discotune::shims::bound_dispersion;
using discotune::shims::bound_generator;

extern "C" {

DT_EXPORT double alikephi_(double* log_phi) noexcept {
  return guarded(0.0, [&] { return dsp::negative_log_posterior(bound_dispersion(), *log_phi); });
}

DT_EXPORT void varphi_(void) noexcept {
  guarded([&] { dsp::set_proposal_variance(bound_dispersion()); });
}

DT_EXPORT void updatephi_(void* /*reserved*/, const double* prior_shape,
                          const double* dispersion_mean, const double* scaled_mean_sum,
                          const double* log_mean_sum, const double* log_expectation_sum,
                          const double* cell_count, const int32_t* sweep,
                          double* log_phi) noexcept {
  guarded([&] {
    dsp::update_dispersion(bound_generator(), bound_dispersion(),
                           {*prior_shape, *dispersion_mean, *scaled_mean_sum, *log_mean_sum,
                            *log_expectation_sum, *cell_count},
                           *sweep, *log_phi);
  });
}

DT_EXPORT void optphi_(void) noexcept {
  guarded([&] { dsp::refresh_mode(bound_dispersion()); });
}

}  // extern "C"
