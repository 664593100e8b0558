// The random-variate routines every library exports: thin shims that bind the core to this
// library's own generator block and forward. Nothing here throws.
#include <bit>

#include "bound_state.hpp"
#include "c_blocks.hpp"
#include "discotune/discotune.h"
#include "export.hpp"
#include "guard.hpp"
#include "randgen/variates.hpp"

using discotune::shims::guarded;

// The exported block starts as the core's built-in table, copied bit for bit (c_blocks.hpp
// checks that the two types have one layout).
extern "C" {
DT_EXPORT constinit discotune_generator_block zbql0001_ =
    std::bit_cast<discotune_generator_block>(discotune::randgen::kBuiltinBlock);
DT_EXPORT double zbqlbd01_ = 0.0;
}
static_assert(sizeof(zbql0001_) == 45 * sizeof(double));

namespace discotune::shims {
namespace {
// Bound when the library is loaded, before any of its routines can be called: the cast to the
// core's type is no constant expression, so this (like the dispersion state's binding) is
// initialized dynamically.
randgen::Generator g_generator{core_block(&zbql0001_)};
}  // namespace

randgen::Generator& bound_generator() { return g_generator; }

}  // namespace discotune::shims

namespace rg = discotune::randgen;
using discotune::shims::bound_generator;

extern "C" {

DT_EXPORT void zbqlini_(const int32_t* seed) noexcept {
  guarded([&] { rg::initialize(bound_generator(), *seed); });
}

DT_EXPORT double zbqlu01_(const double* /*dummy*/) noexcept {
  return guarded(0.0, [&] { return rg::uniform(bound_generator()); });
}

DT_EXPORT double zbqluab_(const double* lower, const double* upper) noexcept {
  return guarded(0.0, [&] { return rg::uniform_between(bound_generator(), *lower, *upper); });
}

DT_EXPORT double zbqlexp_(const double* mean) noexcept {
  return guarded(0.0, [&] { return rg::draw_exponential(bound_generator(), *mean); });
}

DT_EXPORT double zbqlnor_(const double* mean, const double* sd) noexcept {
  return guarded(0.0, [&] { return rg::draw_normal(bound_generator(), *mean, *sd); });
}

DT_EXPORT double zbqlgam_(const double* shape, const double* rate) noexcept {
  return guarded(0.0, [&] { return rg::draw_gamma(bound_generator(), *shape, *rate); });
}

DT_EXPORT double zbqlbet1_(const double* shape1, const double* shape2) noexcept {
  return guarded(0.0, [&] { return rg::draw_beta(bound_generator(), *shape1, *shape2); });
}

DT_EXPORT double zbqlwei_(const double* shape, const double* scale) noexcept {
  return guarded(0.0, [&] { return rg::draw_weibull(bound_generator(), *shape, *scale); });
}

DT_EXPORT double zbqlpar_(const double* shape, const double* scale) noexcept {
  return guarded(0.0, [&] { return rg::draw_pareto(bound_generator(), *shape, *scale); });
}

DT_EXPORT int32_t zbqlpoi_(const double* mean) noexcept {
  return guarded(0, [&] { return rg::draw_poisson(bound_generator(), *mean); });
}

DT_EXPORT int32_t zbqlbin_(const int32_t* trials, const double* prob) noexcept {
  return guarded(0, [&] { return rg::draw_binomial(bound_generator(), *trials, *prob); });
}

DT_EXPORT int32_t zbqlgeo_(const double* prob) noexcept {
  return guarded(0, [&] { return rg::draw_geometric(bound_generator(), *prob); });
}

DT_EXPORT int32_t zbqlnb_(const double* size, const double* prob) noexcept {
  return guarded(0, [&] { return rg::draw_negative_binomial(bound_generator(), *size, *prob); });
}

DT_EXPORT double zbqllg_(const double* x) noexcept {
  return guarded(0.0, [&] { return rg::log_gamma(*x); });
}

}  // extern "C"
