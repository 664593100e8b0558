// The analysis's options, once: each one's name, type, range, default under each engine, the
// engines it belongs to and its help. The command line registers and documents them from this
// table, resolve() (settings.hpp) checks and defaults them from it, and the analysis library's
// dta_options_default (and through it the R and Python packages) takes its defaults from it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "io/normalisation.hpp"

namespace discotune::engine {
enum class DispersionModel;  // engine/mean_chains.hpp
enum class UnitSampler;      // engine/mean_chains.hpp
}  // namespace discotune::engine

namespace discotune::cli {

// Which implementation runs the analysis: `exact` calls the library cores with the derived seeds
// and gives the numbers of a host of the three libraries; `fast` is the program's own parallel
// engine (counter-based streams, data-driven starts), the same model on any thread count.
enum class Engine { fast, exact };

// How the cut is calibrated: `search`, the libraries' search over cuts on synthetic tables made
// for each candidate (the exact engine's only one, and the fast engine's on request); `null_curve`,
// the fast engine's default, the estimated false discovery curve of engine/null_curve.hpp, which
// also gives every ranked unit a q-value.
enum class CalibrationMethod { null_curve, search };

// What a caller asks for, under the options' names. An unset field is left to the engine: it
// takes the table's default for the engine that runs.
struct Request {
  std::optional<std::string> engine;
  std::optional<std::string> dispersion;
  std::optional<std::string> unit_sampler;
  std::optional<std::string> calibration;
  std::optional<std::string> normalisation;
  std::optional<std::int64_t> calibration_tables;
  std::optional<double> fdr;
  std::optional<double> min_mean_count;
  std::optional<std::int64_t> n_sim;
  std::optional<std::int64_t> burnin;
  std::optional<std::int64_t> keep;
  std::optional<std::int64_t> calibration_burnin;
  std::optional<std::int64_t> calibration_keep;
  std::optional<double> beta_shape;
  std::optional<double> beta_scale;
  std::optional<double> theta_shape;
  std::optional<double> theta_scale;
  std::optional<double> start_score;
  std::optional<std::int64_t> seed;
  std::optional<std::int64_t> threads;
  std::optional<std::int64_t> chains;
  bool save_draws = false;
  std::vector<std::string> draws_units;  // implies save_draws
};

enum class OptionType { real, whole, choice, flag, ids };

// A value an option may take, with the engines it may run under.
struct Choice {
  std::string_view name;
  bool fast_only = false;
};

// A default: a number (or a choice's name), or a text where the run works it out (every core,
// the number of fitted units). `none` where the option has no default at all.
struct Default {
  double value = std::numeric_limits<double>::quiet_NaN();
  std::string_view text;  // set: what the help says instead of a number
  bool none = false;
};

using RequestField =
    std::variant<std::optional<double> Request::*, std::optional<std::int64_t> Request::*,
                 std::optional<std::string> Request::*, bool Request::*,
                 std::vector<std::string> Request::*>;

struct OptionEntry {
  std::string_view name;  // "min-mean-count": --min-mean-count; min_mean_count in C, R and Python
  OptionType type;
  RequestField field;
  double low = 0.0;  // the range of a real option, both ends included
  double high = 0.0;
  std::int64_t min = 0;  // the range of a whole option, both ends included
  std::int64_t max = 0;
  Default fast;  // the default under each engine
  Default exact;
  bool fast_only = false;   // the exact engine refuses it (a choice may refuse single values)
  std::string_view reason;  // why the exact engine refuses it, as the message ends
  std::span<const Choice> choices;
  std::string_view help;
};

// Every option of the analysis, in the order --help lists them.
std::span<const OptionEntry> analysis_options();

// The option of that name; the name must be in the table.
const OptionEntry& option(std::string_view name);

// "--" + the name, as messages spell an option.
std::string flag_name(const OptionEntry& entry);

// The default's text as --help and the reference write it: "0.05", "fast", "50 (fast), 200
// (exact)", "every core the process may use (fast), 1 (exact)"; empty when there is none.
std::string default_text(const OptionEntry& entry);

// The default of a real or whole option under an engine (NaN where the run works it out).
double default_value(const OptionEntry& entry, Engine engine);

// The names of the choices, as the options, the summary and the messages spell them (the choice
// names are NUL-terminated literals).
const char* engine_name(Engine engine);
const char* dispersion_model_name(engine::DispersionModel model);
const char* unit_sampler_name(engine::UnitSampler sampler);
const char* calibration_method_name(CalibrationMethod method);
const char* normalisation_name(Normalisation method);

// The option of that name, the command line's spelling without its dashes ("min-mean-count"),
// '_' taken for '-' ("min_mean_count"); nothing for a name the table does not have.
const OptionEntry* find_option(std::string_view name);

// Sets an option of the request from its text, as the command line reads it: a number, a whole
// decimal number, a choice's name, for a flag "true" or "false" (also "yes"/"no", "1"/"0"), and
// for a list of ids one id more. Fails with a usage Failure naming the option for a name the
// table does not have or a text the option's type cannot read; the ranges and the rules are
// resolve()'s. The request is unchanged on failure.
void set_option_text(Request& request, std::string_view name, std::string_view text);

// Position of `name` among the choices of a choice option, or nothing.
std::optional<std::size_t> choice_index(const OptionEntry& entry, std::string_view name);

// The largest count a cell holds: the minimum mean count's upper end.
inline constexpr double kMaxCount = 2147483647.0;

}  // namespace discotune::cli
