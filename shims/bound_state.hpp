// The state a loaded library binds its core to: the generator over the library's own exported
// block `zbql0001_`, and the dispersion state over its six dispersion blocks, each seen through
// the core's own struct for it (c_blocks.hpp). Every library links its own copy of this, so each
// has its own stream.
#pragma once

#include "dispersion/state.hpp"
#include "randgen/generator.hpp"

namespace discotune::shims {

randgen::Generator& bound_generator();

// The dispersion state over the library's own exported blocks.
const dispersion::DispersionState& bound_dispersion();

}  // namespace discotune::shims
