// The request's defaults and checks (see settings.hpp).
#include "analysis/settings.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"
#include "io/number_text.hpp"

namespace discotune::cli {
namespace {

void check_number(const char* option, double value, double low, double high) {
  if (std::isfinite(value) && value >= low && value <= high) return;
  throw Failure(ExitStatus::usage, std::string(option) + ": " + format_double(value) +
                                       " is not a number in [" + format_double(low) + ", " +
                                       format_double(high) + "]");
}

void check_whole(const char* option, std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value >= low && value <= high) return;
  throw Failure(ExitStatus::usage, std::string(option) + ": " + std::to_string(value) +
                                       " is not a whole number in [" + std::to_string(low) + ", " +
                                       std::to_string(high) + "]");
}

// The ranges the command line checks while it parses.
void check_ranges(const AnalysisRequest& r) {
  check_number("--fdr", r.fdr, 0.0, 1.0);
  check_number("--min-mean-count", r.min_mean_count, 0.0, kMaxCount);
  if (r.n_sim != 0) check_whole("--n-sim", r.n_sim, 1, kMaxSimulatedUnits);
  if (r.calibration_tables) {
    check_whole("--calibration-tables", *r.calibration_tables, 1, kMaxCalibrationTables);
  }
  if (r.burnin) check_whole("--burnin", *r.burnin, 0, kMaxSweeps);
  check_whole("--keep", r.keep, kMinKeep, kMaxSweeps);
  if (r.calibration_burnin)
    check_whole("--calibration-burnin", *r.calibration_burnin, 0, kMaxSweeps);
  check_whole("--calibration-keep", r.calibration_keep, kMinKeep, kMaxSweeps);
  check_number("--beta-shape", r.priors.beta_shape, kMinPrior, kMaxPrior);
  check_number("--beta-scale", r.priors.beta_scale, kMinPrior, kMaxPrior);
  check_number("--theta-shape", r.priors.theta_shape, kMinPrior, kMaxPrior);
  check_number("--theta-scale", r.priors.theta_scale, kMinPrior, kMaxPrior);
  if (r.start_score) check_number("--start-score", *r.start_score, 0.0, 1.0);
  if (r.threads) check_whole("--threads", *r.threads, 1, kMaxThreads);
  if (r.chains) check_whole("--chains", *r.chains, 1, kMaxChains);
}

}  // namespace

// The cores this process may run on: its CPU affinity (a container's cpuset, a batch job's
// allocation, taskset), which the machine's core count ignores.
int default_threads(Engine engine) {
  if (engine == Engine::exact) return 1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int affinity =
      ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  const unsigned cores =
      affinity > 0 ? static_cast<unsigned>(affinity) : std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 1024u));
}

// The dispersion model and the calibration: the fast engine's defaults are the per-unit model and
// the null curve, the exact engine has only the common model and the search, and the start score
// steers the search only.
AnalysisSettings resolve_settings(const AnalysisRequest& r) {
  using engine::DispersionModel;
  check_ranges(r);
  AnalysisSettings s;
  s.engine = r.engine;
  const bool fast = r.engine == Engine::fast;
  if (!fast && r.dispersion == DispersionModel::per_unit) {
    throw Failure(ExitStatus::usage, "--dispersion per-unit needs the fast engine");
  }
  if (!fast && r.calibration == CalibrationMethod::null_curve) {
    throw Failure(ExitStatus::usage, "--calibration null-curve needs the fast engine");
  }
  s.dispersion = r.dispersion.value_or(fast ? DispersionModel::per_unit : DispersionModel::common);
  s.calibration =
      r.calibration.value_or(fast ? CalibrationMethod::null_curve : CalibrationMethod::search);
  if (r.start_score) {
    if (s.calibration != CalibrationMethod::search) {
      throw Failure(ExitStatus::usage,
                    "--start-score steers the search calibration: give --calibration search too");
    }
    s.start_score = r.start_score;
  }
  if (r.calibration_tables) {
    if (s.calibration != CalibrationMethod::null_curve) {
      throw Failure(ExitStatus::usage,
                    "--calibration-tables belongs to the null-curve calibration");
    }
    s.calibration_tables = *r.calibration_tables;
  }
  s.fdr = r.fdr;
  s.min_mean_count = r.min_mean_count;
  s.n_sim = r.n_sim;
  const std::int32_t burnin = fast ? kFastBurnin : AnalysisSettings{}.chain.n_burnin;
  s.chain = {r.burnin.value_or(burnin), r.keep};
  s.calibration_chain = {r.calibration_burnin.value_or(burnin), r.calibration_keep};
  s.priors = r.priors;
  s.seed = r.seed;
  s.threads = r.threads.value_or(default_threads(r.engine));
  if (!fast && (r.chains || !r.draw_units.empty())) {
    throw Failure(ExitStatus::usage, std::string(r.chains ? "--chains" : "--draws-units") +
                                         " needs the fast engine: the exact engine runs the "
                                         "libraries' one chain per stage");
  }
  s.chains = r.chains.value_or(fast ? kFastChains : 1);
  for (std::size_t i = 0; i < r.draw_units.size(); ++i) {
    if (std::find(r.draw_units.begin(), r.draw_units.begin() + static_cast<std::ptrdiff_t>(i),
                  r.draw_units[i]) != r.draw_units.begin() + static_cast<std::ptrdiff_t>(i)) {
      throw Failure(ExitStatus::usage,
                    "--draws-units names unit '" + printable_text(r.draw_units[i]) + "' twice");
    }
  }
  s.draw_units = r.draw_units;
  return s;
}

}  // namespace discotune::cli
