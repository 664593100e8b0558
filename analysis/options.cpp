// The table of the analysis's options (see options.hpp).
#include "analysis/options.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "engine/mean_chains.hpp"
#include "engine/null_curve.hpp"
#include "io/delimited_text.hpp"
#include "io/errors.hpp"
#include "io/number_text.hpp"

namespace discotune::cli {
namespace {

// The ranges.
//  - The four priors are gamma shapes and scales; 1e-6 .. 1e6 spans every prior that is weak or
//    strong on data of counts below 2^31, and keeps the chains' sums of rates, reciprocals and
//    dispersions far from overflow (a shape or scale of 1e308 makes the rate scale infinite).
//  - The minimum mean count stops at the largest count a cell holds.
//  - Sweeps, synthetic units and tables have their old bounds; the memory and the work a run
//    asks for are checked against the table once it is read (resources.hpp).
constexpr double kMinPrior = 1e-6;
constexpr double kMaxPrior = 1e6;
constexpr std::int64_t kMaxSweeps = 100000000;
constexpr std::int64_t kMaxSimulatedUnits = 100000000;
constexpr std::int64_t kMaxCalibrationTables = 1000;
constexpr std::int64_t kMaxThreads = 1024;
// The lower bound of both --keep and --calibration-keep; the burn-ins, by contrast, may be 0.
constexpr std::int64_t kMinKeep = 2;
constexpr std::int64_t kMaxChains = 256;

// The fast engine's chains start from the data, so they need a shorter burn-in than the
// library chains' 200 (see docs/benchmarks.md).
constexpr double kFastBurnin = 50.0;
// Held as a double, as every numeric default is, though --chains is a whole-number option.
constexpr double kFastChains = 4.0;

// The text stays empty, which is what makes one_default format the number itself.
constexpr Default number(double value) { return {value, {}, false}; }
// For a default that depends on the run: the help shows the words, and the value is NaN so that it
// cannot pass for a usable number. The text is handed on as a view, and the callers pass string
// literals, which outlive the table.
constexpr Default worked_out(std::string_view text) {
  return {std::numeric_limits<double>::quiet_NaN(), text, false};
}
// Sets the mark that one_default tests first, so the help text for this default is empty; the
// value is NaN here too.
constexpr Default no_default() { return {std::numeric_limits<double>::quiet_NaN(), {}, true}; }

// An option with its defaults and help; the range or the choices are the caller's to add.
OptionEntry spec_of(std::string_view name, OptionType type, RequestField field,
                    const Default& fast = {}, const Default& exact = {},
                    std::string_view help = {}) {
  // Value-initialised, so that the members an option has no use for, such as the range of a flag,
  // do not hold indeterminate values.
  OptionEntry entry{};
  entry.name = name;
  entry.type = type;
  // The member pointer held here has to be the one that goes with the type: set_option_text picks
  // the alternative to std::get by the type alone, and a mismatch would throw
  // std::bad_variant_access when the option is set.
  entry.field = field;
  entry.fast = fast;
  entry.exact = exact;
  entry.help = help;
  return entry;
}

// The order matters: engine_name takes index 0 for the fast engine and 1 for the other.
constexpr std::array kEngines{Choice{"fast"}, Choice{"exact"}};
// The true marks a choice whose help text says it is for the fast engine only, as null-curve
// below. The position counts as well: dispersion_model_name reads index 0 for the per-unit model.
constexpr std::array kDispersions{Choice{"per-unit", true}, Choice{"common"}};
// unit_sampler_name indexes this array with the enumerator's own value, so the order has to follow
// engine::UnitSampler.
constexpr std::array kUnitSamplers{Choice{"augmented"}, Choice{"joint"}, Choice{"marginal"}};
constexpr std::array kCalibrations{Choice{"null-curve", true}, Choice{"search"}};
// In the enumeration's order.
constexpr std::array kNormalisations{Choice{"median-ratio"}, Choice{"tmm"}, Choice{"library-size"}};

// The bounds are only recorded in the entry; set_option_text stores a number without comparing it
// with them.
OptionEntry real(std::string_view name, std::optional<double> Request::*field, double low,
                 double high, const Default& fast, const Default& exact, std::string_view help) {
  OptionEntry entry = spec_of(name, OptionType::real, field, fast, exact, help);
  entry.low = low;
  entry.high = high;
  return entry;
}

// The bounds are 64-bit integers, not doubles, because the seed may take the whole 64-bit range
// and a double holds every integer exactly only up to 2^53.
OptionEntry whole(std::string_view name, std::optional<std::int64_t> Request::*field,
                  std::int64_t min, std::int64_t max, const Default& fast, const Default& exact,
                  std::string_view help) {
  OptionEntry entry = spec_of(name, OptionType::whole, field, fast, exact, help);
  entry.min = min;
  entry.max = max;
  return entry;
}

// The entry keeps a span, not a copy, so the choices must live as long as the table; the arrays
// passed in are constants at namespace scope.
OptionEntry choice(std::string_view name, std::optional<std::string> Request::*field,
                   std::span<const Choice> choices, const Default& fast, const Default& exact,
                   std::string_view help) {
  OptionEntry entry = spec_of(name, OptionType::choice, field, fast, exact, help);
  entry.choices = choices;
  return entry;
}

// Wraps an entry that is already built, so it works for every option type. The mark also changes
// the help: default_text then leaves out the exact engine's default.
OptionEntry fast_only(OptionEntry entry, std::string_view reason) {
  entry.fast_only = true;
  entry.reason = reason;
  return entry;
}

// Builds the rows in the order analysis_options hands them out. In each row the first default is
// the fast engine's and the second the exact engine's.
std::vector<OptionEntry> make_table() {
  // Together with the highest value this leaves the seed unrestricted: any 64-bit integer,
  // negative ones included, is within its range.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  // Both engines work this out when they calibrate: a setting of n_sim that is not above 0 is
  // replaced by the number of packed units.
  const Default fitted = worked_out("the number of fitted units");
  // Flags and id lists have neither a range nor choices, so these two entries come straight from
  // spec_of.
  const OptionEntry save_draws =
      spec_of("save-draws", OptionType::flag, &Request::save_draws, no_default(), no_default(),
              "Write the kept draws of every chain's dispersion parameters and hyperparameters "
              "to PREFIX.draws.tsv (fast engine)");
  const OptionEntry draws_units =
      spec_of("draws-units", OptionType::ids, &Request::draws_units, no_default(), no_default(),
              "Fitted units (comma-separated ids; \\, in an id is a comma; may be repeated) "
              "whose log2 ratio (and dispersion) draws go into the draws file too; implies "
              "--save-draws");
  // The fast default of burnin is the one with both a number and words: the help prints the words,
  // while default_value returns 50, so the 10 for the marginal sampler stands in the text only.
  return {
      real("fdr", &Request::fdr, 0.0, 1.0, number(0.05), number(0.05),
           "False discovery level to calibrate the cut at"),
      // The fast engine fits units down to a mean of 5: on the simulated suite and on thinned real
      // tables that finds more at the same level than 10 (docs/benchmarks.md).
      real("min-mean-count", &Request::min_mean_count, 0.0, kMaxCount, number(5.0), number(10.0),
           "Fit only the units whose mean count per analysed sample reaches this; the others "
           "are listed with NA"),
      whole("n-sim", &Request::n_sim, 1, kMaxSimulatedUnits, fitted, fitted,
            "Synthetic units per calibration simulation, or per null-curve table"),
      whole("calibration-tables", &Request::calibration_tables, 1, kMaxCalibrationTables,
            worked_out("under the per-unit model's marginal sampler 16, and more (up to 1000) "
                       "until 1500 null synthetic units are expected at or above the cut; else 4"),
            number(engine::kNullCurveTables),
            "Synthetic tables of the null-curve calibration (the marginal sampler scores them "
            "without chains, so it takes more of them)"),
      whole("burnin", &Request::burnin, 0, kMaxSweeps,
            Default{kFastBurnin, "10 under the per-unit model's marginal sampler, else 50", false},
            number(200.0),
            "Burn-in sweeps of the mean chains (the fast engine's chains start from the data)"),
      whole("keep", &Request::keep, kMinKeep, kMaxSweeps, number(200.0), number(200.0),
            "Kept sweeps of the mean chains"),
      whole("calibration-burnin", &Request::calibration_burnin, 0, kMaxSweeps, number(kFastBurnin),
            number(200.0), "Burn-in sweeps of every calibration chain"),
      whole("calibration-keep", &Request::calibration_keep, kMinKeep, kMaxSweeps, number(200.0),
            number(200.0), "Kept sweeps of every calibration chain"),
      real("beta-shape", &Request::beta_shape, kMinPrior, kMaxPrior, number(1.0), number(1.0),
           "Prior shape of the rate scale (common dispersion model)"),
      real("beta-scale", &Request::beta_scale, kMinPrior, kMaxPrior, number(1.0), number(1.0),
           "Prior scale of the rate scale (common dispersion model)"),
      real("theta-shape", &Request::theta_shape, kMinPrior, kMaxPrior, number(1.0), number(1.0),
           "Prior shape of the dispersion mean"),
      real("theta-scale", &Request::theta_scale, kMinPrior, kMaxPrior, number(1.0), number(1.0),
           "Prior scale of the dispersion mean"),
      real("start-score", &Request::start_score, 0.0, 1.0, no_default(), no_default(),
           "Start the search calibration at the units scoring at least this"),
      whole("seed", &Request::seed, lowest, highest, number(20240101.0), number(20240101.0),
            "Seed. The exact engine's three stages use seed, seed+1 and seed+2 (wrapped into "
            "1..2147483647); the fast engine keys its streams by it"),
      choice("engine", &Request::engine, kEngines, worked_out("fast"), worked_out("fast"),
             "fast: the program's parallel engine; exact: the libraries' numbers, as a host of "
             "the three libraries gets them"),
      choice("dispersion", &Request::dispersion, kDispersions, worked_out("per-unit"),
             worked_out("common"),
             "per-unit: one dispersion per unit, around a trend in abundance (fast engine "
             "only); common: one per group (the exact engine's only model)"),
      fast_only(choice("unit-sampler", &Request::unit_sampler, kUnitSamplers,
                       worked_out("marginal"), worked_out("marginal"),
                       "How the per-unit model's chains update a unit. augmented: the cell means "
                       "drawn, then the rates and the dispersion given them; joint: the cell "
                       "means integrated out and the unit's two rates and dispersion moved "
                       "together, with non-centred steps of the dispersion trend (mixes better, "
                       "costs more per sweep); marginal: the trend drawn from its posterior with "
                       "the units integrated out, and each unit's rates and dispersion moved "
                       "together by a proposal made for the trend (converges at the default "
                       "lengths)"),
                "the exact engine has the common dispersion model only"),
      choice("calibration", &Request::calibration, kCalibrations, worked_out("null-curve"),
             worked_out("search"),
             "null-curve: the cut and q-values from the estimated false discovery curve of null "
             "synthetic tables (fast engine only); search: the libraries' search over cuts (the "
             "exact engine's only one)"),
      choice("normalisation", &Request::normalisation, kNormalisations, worked_out("median-ratio"),
             worked_out("library-size"),
             "How the scale factors are computed from the analysed samples when the sample sheet "
             "gives none. median-ratio: the median of each sample's ratios to the units' "
             "geometric means, over the units positive in every sample; tmm: the trimmed mean "
             "of M values against a reference sample, times the library size; library-size: "
             "the column sums. The ratio methods resist a share of units changing in one "
             "direction, which moves the column sums"),
      whole("threads", &Request::threads, 1, kMaxThreads,
            worked_out("every core the process may use"), number(1.0),
            "Threads (the numbers do not change); with the exact engine, 2 runs its two mean "
            "stages at once"),
      fast_only(whole("chains", &Request::chains, 1, kMaxChains, number(kFastChains), number(1.0),
                      "Two-group chains of the fast engine, run at once from dispersed starts "
                      "and pooled; their R-hat and effective sample sizes go into the summary"),
                "the exact engine runs the libraries' one chain per stage"),
      fast_only(save_draws, "the exact engine keeps no draws"),
      fast_only(draws_units, "the exact engine runs the libraries' one chain per stage"),
  };
}

// The order of the tests decides what is shown: no default gives an empty string, words win over a
// number, and only then is the value formatted. This keeps the NaN of the other two kinds out of
// the help.
std::string one_default(const Default& d) {
  if (d.none) return {};
  if (!d.text.empty()) return std::string(d.text);
  return format_double(d.value);
}

}  // namespace

// The table is built at the first call, which the language makes safe between threads, and is not
// changed afterwards. Pointers and references into it, as find_option and option return, therefore
// stay valid until the program's static objects are destroyed.
std::span<const OptionEntry> analysis_options() {
  static const std::vector<OptionEntry> table = make_table();
  return table;
}

// Looks a name up as a user may write it: an underscore matches a hyphen of the entry, so
// min_mean_count and min-mean_count both find min-mean-count. Case counts, and an unknown name
// gives null.
const OptionEntry* find_option(std::string_view name) {
  for (const OptionEntry& entry : analysis_options()) {
    // Equal lengths keep the indexing below within both names and stop a mere prefix, such as
    // calibration for calibration-keep, from matching.
    if (entry.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = entry.name[i] == name[i] || (entry.name[i] == '-' && name[i] == '_');
    }
    if (same) return &entry;
  }
  return nullptr;
}

// Parses the text by the option's type and writes it through the entry's member pointer. Malformed
// text throws before anything is written, so the request is then unchanged. Setting an option
// again replaces its value, except for id lists, which grow.
void set_option_text(Request& request, std::string_view name, std::string_view text) {
  const OptionEntry* entry = find_option(name);
  if (entry == nullptr) {
    throw Failure(ExitStatus::usage,
                  "no option '" + printable_text(std::string(name)) + "' (see discotune --help)");
  }
  // Always throws, so the code after a call to it runs only for well-formed text. The message
  // names the flag as the table spells it, even when the user wrote underscores.
  const auto refuse = [&](const char* kind) {
    throw Failure(ExitStatus::usage, flag_name(*entry) + ": '" + printable_text(std::string(text)) +
                                         "' is not " + kind);
  };
  switch (entry->type) {
    case OptionType::real: {
      // strtod needs a terminating null character, which a string_view does not promise.
      const std::string copy(text);
      char* end = nullptr;
      const double value = copy.empty() ? 0.0 : std::strtod(copy.c_str(), &end);
      // strtod skips leading white space by itself, so that has to be refused separately.
      // Comparing the end with the full length refuses trailing text: 0.05x stops after 4 of 5
      // characters. The cast is needed because isspace is undefined for negative char values.
      if (copy.empty() || std::isspace(static_cast<unsigned char>(copy[0])) != 0 ||
          end != copy.c_str() + copy.size()) {
        refuse("a number");
      }
      request.*std::get<std::optional<double> Request::*>(entry->field) = value;
      break;
    }
    case OptionType::whole: {
      std::string_view digits = text;
      // from_chars takes a minus sign but no plus sign, so one leading plus is dropped first and
      // +5 reads as 5.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      std::int64_t value = 0;
      const char* end = digits.data() + digits.size();
      const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
      // The whole text must be consumed, so 1e3 and 2.0 are refused although their values are
      // whole. A number past 64 bits, such as 9223372036854775808, sets ec and is refused too, not
      // clamped.
      if (digits.empty() || digits[0] == '+' || ec != std::errc{} || ptr != end) {
        refuse("a whole number");
      }
      request.*std::get<std::optional<std::int64_t> Request::*>(entry->field) = value;
      break;
    }
    case OptionType::choice:
      // Stored as written, without a look at the entry's choices; choice_index is what matches a
      // name against them.
      request.*std::get<std::optional<std::string> Request::*>(entry->field) = std::string(text);
      break;
    case OptionType::flag: {
      const bool yes = text == "true" || text == "yes" || text == "1";
      // Only these six lower-case words pass; True or an empty text is refused and does not count
      // as false.
      if (!yes && text != "false" && text != "no" && text != "0") refuse("true or false");
      request.*std::get<bool Request::*>(entry->field) = yes;
      break;
    }
    // Each call appends its text whole, commas and backslashes included, which is how a repeated
    // option adds to the earlier ones.
    case OptionType::ids:
      (request.*std::get<std::vector<std::string> Request::*>(entry->field)).emplace_back(text);
      break;
  }
}

// The strict lookup, for names written in the program: it accepts no underscores, and a miss is a
// programming error, hence a logic_error where set_option_text reports a usage failure.
const OptionEntry& option(std::string_view name) {
  for (const OptionEntry& entry : analysis_options()) {
    if (entry.name == name) return entry;
  }
  throw std::logic_error("no analysis option " + std::string(name));
}

std::string flag_name(const OptionEntry& entry) { return "--" + std::string(entry.name); }

// Compares the defaults as text, since the NaN of two worked-out defaults would never compare
// equal. So n-sim shows its words once, min-mean-count shows 5 and 10 with their engines, and
// chains shows only its 4.
std::string default_text(const OptionEntry& entry) {
  std::string fast = one_default(entry.fast);
  const std::string exact = one_default(entry.exact);
  if (fast == exact || entry.fast_only) return fast;
  return fast + " (fast), " + exact + " (exact)";
}

// Gives NaN for a default that is only described or does not exist, so test the result with
// std::isnan before using or converting it.
double default_value(const OptionEntry& entry, Engine engine) {
  return engine == Engine::fast ? entry.fast.value : entry.exact.value;
}

// Returning data() as a C string works because each name views a whole string literal, whose null
// character follows it; the same holds for the name functions below.
const char* engine_name(Engine engine) {
  return kEngines[engine == Engine::fast ? 0 : 1].name.data();
}

const char* dispersion_model_name(engine::DispersionModel model) {
  return kDispersions[model == engine::DispersionModel::per_unit ? 0 : 1].name.data();
}

// An enumerator added without a matching entry in kUnitSamplers would index past the end of the
// array.
const char* unit_sampler_name(engine::UnitSampler sampler) {
  return kUnitSamplers[static_cast<std::size_t>(sampler)].name.data();
}

const char* calibration_method_name(CalibrationMethod method) {
  return kCalibrations[method == CalibrationMethod::null_curve ? 0 : 1].name.data();
}

// Relies on the enumerators counting from 0 in the order of kNormalisations.
const char* normalisation_name(Normalisation method) {
  return kNormalisations[static_cast<std::size_t>(method)].name.data();
}

// The way back from a name to its position, so exact gives 1 in the engine option. The match is
// exact; an unknown name, or an option without choices, gives nullopt.
std::optional<std::size_t> choice_index(const OptionEntry& entry, std::string_view name) {
  for (std::size_t i = 0; i < entry.choices.size(); ++i) {
    if (entry.choices[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace discotune::cli
