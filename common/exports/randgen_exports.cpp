// The random-variate routines every library exports: thin shims that bind the core to this
// library's own generator block and forward. Nothing here throws.
#include "discotune/discotune.h"
#include "discotune/variates.hpp"
#include "exports/bound_state.hpp"
#include "exports/export.hpp"

using discotune::randgen::GeneratorBlock;
using discotune::randgen::kBuiltinBlock;

extern "C" {
DT_EXPORT GeneratorBlock zbql0001_ = kBuiltinBlock;
DT_EXPORT double zbqlbd01_ = 0.0;
}
// The block is visible to other code by its symbol name, so its size is part of the interface: a
// member added to GeneratorBlock stops the build here.
static_assert(sizeof(zbql0001_) == 45 * sizeof(double));

namespace discotune::exports {
namespace {
// Bound to the block by address, and constinit makes the compiler reject any initialization at
// load time, so no other static initializer can see it unbound.
constinit randgen::Generator g_generator{&zbql0001_};
}  // namespace

// Every draw below goes through this one object, so the order of calls decides which values each
// caller gets.
randgen::Generator& bound_generator() { return g_generator; }

}  // namespace discotune::exports

namespace rg = discotune::randgen;
using discotune::exports::bound_generator;

extern "C" {

// Arguments come by pointer and are read unchecked here and in the shims below, so they must not
// be null; zbqlu01_ is the exception.
DT_EXPORT void zbqlini_(const int32_t* seed) {
  try {
    // An exception must not leave a C function into a caller that cannot handle it.
    rg::initialize(bound_generator(), *seed);
  } catch (...) {  // the clock seeding's strings could fail to allocate; the stream stays as it was
  }
}

// The argument is never read, so a null pointer will do.
DT_EXPORT double zbqlu01_(const double* /*dummy*/) { return rg::uniform(bound_generator()); }

DT_EXPORT double zbqluab_(const double* lower, const double* upper) {
  return rg::uniform_between(bound_generator(), *lower, *upper);
}

DT_EXPORT double zbqlexp_(const double* mean) {
  return rg::draw_exponential(bound_generator(), *mean);
}

DT_EXPORT double zbqlnor_(const double* mean, const double* sd) {
  return rg::draw_normal(bound_generator(), *mean, *sd);
}

DT_EXPORT double zbqlgam_(const double* shape, const double* rate) {
  return rg::draw_gamma(bound_generator(), *shape, *rate);
}

DT_EXPORT double zbqlbet1_(const double* shape1, const double* shape2) {
  return rg::draw_beta(bound_generator(), *shape1, *shape2);
}

DT_EXPORT double zbqlwei_(const double* shape, const double* scale) {
  return rg::draw_weibull(bound_generator(), *shape, *scale);
}

DT_EXPORT double zbqlpar_(const double* shape, const double* scale) {
  return rg::draw_pareto(bound_generator(), *shape, *scale);
}

DT_EXPORT int32_t zbqlpoi_(const double* mean) {
  return rg::draw_poisson(bound_generator(), *mean);
}

DT_EXPORT int32_t zbqlbin_(const int32_t* trials, const double* prob) {
  return rg::draw_binomial(bound_generator(), *trials, *prob);
}

DT_EXPORT int32_t zbqlgeo_(const double* prob) {
  return rg::draw_geometric(bound_generator(), *prob);
}

DT_EXPORT int32_t zbqlnb_(const double* size, const double* prob) {
  return rg::draw_negative_binomial(bound_generator(), *size, *prob);
}

// Takes no generator, so calling it does not advance the stream.
DT_EXPORT double zbqllg_(const double* x) { return rg::log_gamma(*x); }

}  // extern "C"
