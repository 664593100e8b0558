// The request's checks and defaults (see settings.hpp), from the option table.
#include "analysis/settings.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <variant>

#include "engine/gibbs_chain.hpp"
#include "engine/mean_chains.hpp"
#include "engine/null_curve.hpp"
#include "io/delimited_text.hpp"
#include "io/errors.hpp"
#include "io/number_text.hpp"

namespace discotune::cli {
namespace {

[[noreturn]] void usage(const std::string& message) { throw Failure(ExitStatus::usage, message); }

void check_number(const OptionEntry& entry, double value) {
  if (std::isfinite(value) && value >= entry.low && value <= entry.high) return;
  usage(flag_name(entry) + ": " + format_double(value) + " is not a number in [" +
        format_double(entry.low) + ", " + format_double(entry.high) + "]");
}

void check_whole(const OptionEntry& entry, std::int64_t value) {
  if (value >= entry.min && value <= entry.max) return;
  usage(flag_name(entry) + ": " + std::to_string(value) + " is not a whole number in [" +
        std::to_string(entry.min) + ", " + std::to_string(entry.max) + "]");
}

void check_choice(const OptionEntry& entry, const std::string& value) {
  if (choice_index(entry, value)) return;
  std::string names;
  for (const Choice& c : entry.choices) names += (names.empty() ? "" : ", ") + std::string(c.name);
  usage(flag_name(entry) + ": '" + printable_text(value) + "' is not one of " + names);
}

// Whether the request gives the option.
bool given(const Request& r, const OptionEntry& entry) {
  return std::visit(
      [&r](auto field) -> bool {
        const auto& value = r.*field;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
          return value;
        } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                            std::vector<std::string>>) {
          return !value.empty();
        } else {
          return value.has_value();
        }
      },
      entry.field);
}

// Every given value inside its range or among its choices.
void check_ranges(const Request& r) {
  for (const OptionEntry& entry : analysis_options()) {
    if (!given(r, entry)) continue;
    if (entry.type == OptionType::real) {
      check_number(entry, *(r.*std::get<std::optional<double> Request::*>(entry.field)));
    } else if (entry.type == OptionType::whole) {
      check_whole(entry, *(r.*std::get<std::optional<std::int64_t> Request::*>(entry.field)));
    } else if (entry.type == OptionType::choice) {
      check_choice(entry, *(r.*std::get<std::optional<std::string> Request::*>(entry.field)));
    }
  }
}

// The exact engine refuses what only the fast one has: an option, or one value of a choice.
void check_engine(const Request& r) {
  for (const OptionEntry& entry : analysis_options()) {
    if (!given(r, entry)) continue;
    if (entry.fast_only) {
      usage(flag_name(entry) + " needs the fast engine: " + std::string(entry.reason));
    }
    if (entry.type == OptionType::choice) {
      const std::string& value = *(r.*std::get<std::optional<std::string> Request::*>(entry.field));
      if (entry.choices[*choice_index(entry, value)].fast_only) {
        usage(flag_name(entry) + " " + value + " needs the fast engine");
      }
    }
  }
}

double real_value(const Request& r, std::string_view name, Engine engine) {
  const OptionEntry& entry = option(name);
  return (r.*std::get<std::optional<double> Request::*>(entry.field))
      .value_or(default_value(entry, engine));
}

// A whole option's value as the settings hold it; its range is checked and fits the type.
template <class T>
T whole_value(const Request& r, std::string_view name, Engine engine) {
  const OptionEntry& entry = option(name);
  const std::optional<std::int64_t>& given_value =
      r.*std::get<std::optional<std::int64_t> Request::*>(entry.field);
  if (given_value) return static_cast<T>(*given_value);
  return static_cast<T>(default_value(entry, engine));
}

// The choice's position among its choices: the given one, or the engine's default.
std::size_t choice_value(const Request& r, std::string_view name, Engine engine) {
  const OptionEntry& entry = option(name);
  const std::optional<std::string>& value =
      r.*std::get<std::optional<std::string> Request::*>(entry.field);
  const Default& d = engine == Engine::fast ? entry.fast : entry.exact;
  return *choice_index(entry, value ? std::string_view(*value) : d.text);
}

void check_calibration_options(const Request& r, const Settings& s) {
  if (r.start_score && s.calibration != CalibrationMethod::search) {
    usage("--start-score steers the search calibration: give --calibration search too");
  }
  if (r.calibration_tables && s.calibration != CalibrationMethod::null_curve) {
    usage("--calibration-tables belongs to the null-curve calibration");
  }
}

// The unit sampler is the per-unit model's: the common model has the augmented one only.
void check_unit_sampler(const Request& r, const Settings& s) {
  if (r.unit_sampler && s.dispersion != engine::DispersionModel::per_unit) {
    usage(
        "--unit-sampler chooses the per-unit dispersion model's sampler: not with "
        "--dispersion common");
  }
}

void check_draw_units(const std::vector<std::string>& ids) {
  for (auto i = ids.begin(); i != ids.end(); ++i) {
    if (std::find(ids.begin(), i, *i) != i) {
      usage("--draws-units names unit '" + printable_text(*i) + "' twice");
    }
  }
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

Settings resolve(const Request& r) {
  check_ranges(r);
  const Engine e = choice_value(r, "engine", Engine::fast) == 0 ? Engine::fast : Engine::exact;
  if (e == Engine::exact) check_engine(r);
  Settings s;
  s.engine = e;
  s.dispersion = choice_value(r, "dispersion", e) == 0 ? engine::DispersionModel::per_unit
                                                       : engine::DispersionModel::common;
  check_unit_sampler(r, s);
  // The choices in the enumeration's order.
  s.unit_sampler = static_cast<engine::UnitSampler>(choice_value(r, "unit-sampler", e));
  s.calibration = choice_value(r, "calibration", e) == 0 ? CalibrationMethod::null_curve
                                                         : CalibrationMethod::search;
  check_calibration_options(r, s);
  s.normalisation = {static_cast<Normalisation>(choice_value(r, "normalisation", e)),
                     r.normalisation.has_value()};
  s.start_score = r.start_score;
  // The marginal sampler scores a synthetic table without chains: more of them, for the same
  // time, make the cut's Monte Carlo error small, and it takes as many as the cut asks for.
  const bool marginal = s.dispersion == engine::DispersionModel::per_unit &&
                        s.unit_sampler == engine::UnitSampler::marginal;
  s.calibration_tables = static_cast<std::int32_t>(r.calibration_tables.value_or(
      marginal ? engine::kMarginalCurveTables : engine::kNullCurveTables));
  s.more_tables = marginal && !r.calibration_tables;
  s.fdr = real_value(r, "fdr", e);
  s.min_mean_count = real_value(r, "min-mean-count", e);
  s.n_sim = static_cast<std::int32_t>(r.n_sim.value_or(0));  // 0: the number of fitted units
  // The marginal sampler's chains start from a draw of the proposal its steps use, so they are
  // at home from the first sweep: a short burn-in does (docs/benchmarks.md).
  s.chain = {
      marginal && !r.burnin ? engine::kMarginalBurnin : whole_value<std::int32_t>(r, "burnin", e),
      whole_value<std::int32_t>(r, "keep", e)};
  s.calibration_chain = {whole_value<std::int32_t>(r, "calibration-burnin", e),
                         whole_value<std::int32_t>(r, "calibration-keep", e)};
  s.priors = {real_value(r, "beta-shape", e), real_value(r, "beta-scale", e),
              real_value(r, "theta-shape", e), real_value(r, "theta-scale", e)};
  s.seed = whole_value<std::int64_t>(r, "seed", e);
  s.threads = r.threads ? static_cast<int>(*r.threads) : default_threads(e);
  s.chains = whole_value<std::int32_t>(r, "chains", e);
  check_draw_units(r.draws_units);
  s.draw_units = r.draws_units;
  s.save_draws = r.save_draws || !r.draws_units.empty();
  return s;
}

void check_design_settings(const Settings& settings) {
  using discotune::engine::DispersionModel;
  using discotune::engine::UnitSampler;
  const bool marginal_per_unit = settings.engine == Engine::fast &&
                                 settings.dispersion == DispersionModel::per_unit &&
                                 settings.unit_sampler == UnitSampler::marginal &&
                                 settings.calibration == CalibrationMethod::null_curve;
  if (marginal_per_unit) return;
  throw Failure(ExitStatus::usage,
                std::string("--design: only the fast engine's per-unit model with the "
                            "marginal sampler and the null-curve calibration fits the nuisance "
                            "terms; this run has ") +
                    (settings.engine == Engine::exact                   ? "--engine exact"
                     : settings.dispersion != DispersionModel::per_unit ? "--dispersion common"
                     : settings.unit_sampler != UnitSampler::marginal
                         ? std::string("--unit-sampler ") + unit_sampler_name(settings.unit_sampler)
                         : "--calibration search"));
}

}  // namespace discotune::cli
