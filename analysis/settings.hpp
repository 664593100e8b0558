// From what a caller asks for to what a run does: resolve() is the one place where the
// options' ranges are checked, the engine's defaults applied, and the rules on which options go
// together enforced. The command line and the analysis library both build a Request (the
// option table's fields, options.hpp) and resolve it.
#pragma once

#include "analysis/options.hpp"
#include "analysis/run.hpp"

namespace discotune::cli {

// Every core for the fast engine; the exact one runs its stages on one thread unless asked.
int default_threads(Engine engine);

// The settings of the request, with the engine's defaults for what it leaves unset. Fails with
// a usage failure, naming the option as the command line spells it, when a value is outside its
// range or is not one of its choices, or when an option belongs to another engine or calibration.
Settings resolve(const Request& request);

// A design's nuisance terms (--design) are fitted by the fast engine's per-unit model with the
// marginal sampler and the null-curve calibration only: a usage failure naming the option that
// rules it out otherwise.
void check_design_settings(const Settings& settings);

}  // namespace discotune::cli
