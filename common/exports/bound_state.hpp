// The state a loaded library binds its core to: the generator over the library's own exported
// block `zbql0001_`. Every library links its own copy of this, so each has its own stream.
#pragma once

#include "discotune/generator.hpp"

namespace discotune::exports {

randgen::Generator& bound_generator();

}  // namespace discotune::exports
