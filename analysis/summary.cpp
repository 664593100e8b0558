// The summary's schema, both ways (see summary.hpp). The writer gives each key the JSON type the
// summary has always had (whole numbers as integers, the rest as numbers or null); the reader
// takes a key that is absent or null as its empty value and fails on one of the wrong type.
#include "analysis/summary.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli {
namespace {

using nlohmann::json;
using namespace summary;

// A number the summary lacks is NaN in memory and null in the JSON: number() writes NaN as null,
// and Key::number() turns null or an absent key back into NaN. An infinity is written as null too,
// so it comes back as NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- writing -------------------------------------------------------------------------------

// A number, or null where it is not one.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Both arms of the conditional are spelled as json because an optional's value and nullptr have no
// common type of their own. The key stays in the output with null; the blocks that test an
// optional before assigning a key leave the key out instead.
template <class T>
json optional_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Also writes the pooled chain's entry in diagnostics_json, so both have the same keys;
// read_parameter looks them up by these names, and a renamed key would silently read back as
// empty.
json parameter_json(const Parameter& p) {
  // The JSON library turns a braced list into an object when each element is a pair that starts
  // with a string; otherwise it would make an array.
  return {{"name", p.name},
          {"mean", number(p.mean)},
          {"sd", number(p.sd)},
          {"rhat", number(p.rhat)},
          {"bulk_rhat", number(p.bulk_rhat)},
          {"folded_rhat", number(p.folded_rhat)},
          {"bulk_ess", number(p.bulk_ess)},
          {"tail_ess", number(p.tail_ess)}};
}

// The two counts go out as integers, since read_unit_quantity takes them with whole(). The worst
// unit is null when there is none, which reads back as an unset optional rather than an empty
// name.
json unit_quantity_json(const UnitQuantity& u) {
  return {{"max_rhat", number(u.max_rhat)},
          {"units_above_rhat", u.units_above_rhat},
          {"share_above_rhat", number(u.share_above_rhat)},
          {"min_bulk_ess", number(u.min_bulk_ess)},
          {"min_tail_ess", number(u.min_tail_ess)},
          {"not_computable", u.not_computable},
          {"worst_unit", optional_value(u.worst_unit)}};
}

// Builds the nested lists first and moves them into the object at the end, so long traces are not
// copied a second time.
json diagnostics_json(const Diagnostics& d) {
  // Starting from an explicit array or object matters when nothing is added: a default json would
  // be written as null, not as [] or {}.
  json parameters = json::array();
  for (const Parameter& p : d.parameters) parameters.push_back(parameter_json(p));
  json units = json::object();
  for (const auto& [name, u] : d.units) units[name] = unit_quantity_json(u);
  json traces = json::object();
  // Three levels: parameter name, then chain, then the chain's values in order. A value that is
  // not finite becomes null instead of being dropped, so the later points keep their positions.
  for (const auto& [name, chains] : d.traces.parameters) {
    json per_chain = json::array();
    for (const std::vector<double>& trace : chains) {
      json points = json::array();
      for (const double v : trace) points.push_back(number(v));
      per_chain.push_back(std::move(points));
    }
    traces[name] = std::move(per_chain);
  }
  json j = {{"chains", d.chains},
            {"draws_per_chain", d.draws_per_chain},
            {"burnin", d.burnin},
            {"thresholds", {{"rhat", number(d.rhat_threshold)}, {"ess", number(d.ess_threshold)}}},
            {"parameters", std::move(parameters)},
            {"units", std::move(units)},
            {"pooled", d.pooled ? parameter_json(*d.pooled) : json(nullptr)},
            {"traces", {{"sweeps", d.traces.sweeps}, {"parameters", std::move(traces)}}}};
  // Left out when there are none; the reader's texts() gives an empty list for an absent key, so
  // nothing is lost.
  if (!d.warnings.empty()) j["warnings"] = d.warnings;
  return j;
}

// Writes one of two shapes, chosen by whether the curve is set and not by the method's name. An
// empty curve that is set still takes the first shape and is written as [], which read_calibration
// also counts as present.
json calibration_json(const Calibration& c) {
  if (c.curve) {
    json points = json::array();
    for (const CurvePoint& p : *c.curve) {
      points.push_back({{"cut", p.cut},
                        {"evidence", number(p.evidence)},
                        {"null_reached", p.null_reached},
                        {"estimate", number(p.estimate)},
                        {"bound", number(p.bound)}});
    }
    // An effect prior that is not set is written with the values of a default-constructed one, so
    // the key is an object in this shape whether or not the prior was set.
    const EffectPrior prior = c.effect_prior.value_or(EffectPrior{});
    // Stays null when no tail was fitted. The model name below is a constant that read_calibration
    // does not read.
    json tail = nullptr;
    if (c.tail) {
      tail = {{"model", "weibull"},
              {"threshold", number(c.tail->threshold)},
              {"exceedances", c.tail->exceedances},
              {"shape", number(c.tail->shape)},
              {"scale", number(c.tail->scale)}};
    }
    // As with the effect prior, an unset spread is written as a default one, and reading it back
    // gives a spread that is set.
    const CutSpread spread = c.cut_spread.value_or(CutSpread{});
    return {{"method", c.method.value_or("null-curve")},
            {"cut", c.cut},
            {"estimate", number(c.estimate.value_or(kNaN))},
            {"null_units", c.null_units.value_or(0)},
            {"flagged_units", c.flagged_units.value_or(0)},
            {"effect_prior", {{"share", number(prior.share)}, {"sd_log2", number(prior.sd_log2)}}},
            {"tail", std::move(tail)},
            {"cut_spread",
             {{"per_table", spread.per_table},
              {"min", spread.min},
              {"max", spread.max},
              {"sd", number(spread.sd)}}},
            {"curve", std::move(points)}};
  }
  // The search shape has no curve key, which is how the reader recognises it. value_or returns a
  // vector by value, and the loop keeps that vector alive until it ends.
  json path = json::array();
  for (const SearchStep& e : c.path.value_or(std::vector<SearchStep>{})) {
    path.push_back({{"phase", e.phase},
                    {"cut", e.cut},
                    {"true_positives", e.true_positives},
                    {"false_positives", e.false_positives},
                    {"estimate", number(e.estimate)},
                    {"confirmations", e.confirmations}});
  }
  return {{"cut", c.cut},
          {"fdr_level_raised", number(c.fdr_level_raised.value_or(kNaN))},
          {"last_estimate", number(c.last_estimate.value_or(kNaN))},
          {"last_block", c.last_block.value_or(0)},
          {"simulations", c.simulations.value_or(0)},
          {"path", std::move(path)}};
}

// The start score is null when unset, while the four optional settings at the end have no key at
// all when unset. The reader treats both forms alike, but another consumer of the JSON sees the
// difference.
json settings_json(const summary::Settings& s) {
  json j = {{"engine", s.engine},
            {"fdr", number(s.fdr)},
            {"n_sim", s.n_sim},
            {"min_mean_count", number(s.min_mean_count)},
            {"burnin", s.burnin},
            {"keep", s.keep},
            {"calibration_burnin", s.calibration_burnin},
            {"calibration_keep", s.calibration_keep},
            {"priors",
             {{"beta_shape", number(s.priors.beta_shape)},
              {"beta_scale", number(s.priors.beta_scale)},
              {"theta_shape", number(s.priors.theta_shape)},
              {"theta_scale", number(s.priors.theta_scale)}}},
            {"start_score", s.start_score ? number(*s.start_score) : json(nullptr)},
            {"threads", s.threads},
            {"calibration", s.calibration}};
  // Tested one by one so that an unset setting leaves no key; a value of 0 is still written,
  // because the test is on the optional and not on its content.
  if (s.calibration_tables) j["calibration_tables"] = *s.calibration_tables;
  if (s.dispersion) j["dispersion"] = *s.dispersion;
  if (s.unit_sampler) j["unit_sampler"] = *s.unit_sampler;
  if (s.chains) j["chains"] = *s.chains;
  return j;
}

// The trend is added only when it is set, and read_dispersion uses the presence of that key to
// decide whether to build one.
json dispersion_json(const Dispersion& d) {
  json j = {{"group1", number(d.group1)},
            {"group2", number(d.group2)},
            {"pooled", number(d.pooled)},
            {"nb_dispersion_group1", number(d.nb_dispersion_group1)},
            {"nb_dispersion_group2", number(d.nb_dispersion_group2)},
            {"nb_dispersion_pooled", number(d.nb_dispersion_pooled)}};
  if (d.trend) {
    j["trend"] = {{"alpha", number(d.trend->alpha)},
                  {"gamma", number(d.trend->gamma)},
                  {"tau", number(d.trend->tau)}};
  }
  return j;
}

// The base seed is written unconditionally; each library seed has its key only when set, so an
// absent seed cannot be mistaken for a seed of 0.
json seeds_json(const Seeds& s) {
  json j = {{"seed", s.seed}};
  if (s.gibbsone) j["gibbsone"] = *s.gibbsone;
  if (s.gibbstwo) j["gibbstwo"] = *s.gibbstwo;
  if (s.discotune) j["discotune"] = *s.discotune;
  return j;
}

// The three file entries here are unconditional; the draws and the report are optional, and a
// missing key says that there is no such file.
json outputs_json(const Outputs& o) {
  json j = {{"results", o.results}, {"scale_factors", o.scale_factors}, {"summary", o.summary}};
  if (o.draws) j["draws"] = *o.draws;
  if (o.report) j["report"] = *o.report;
  return j;
}

// The counts are integers and the two proportions go through number(), so a proportion that is not
// finite, such as 0 / 0, is written as null.
json truth_json(const Truth& t) {
  return {{"file", t.file},
          {"changed", t.changed},
          {"declared", t.declared},
          {"false_discoveries", t.false_discoveries},
          {"realised_fdp", number(t.realised_fdp)},
          {"true_positive_rate", number(t.true_positive_rate)}};
}

// --- reading -------------------------------------------------------------------------------

// One key of the JSON value with its dotted path, for messages.
class Key {
 public:
  // Owns only its path. The JSON value and the file name are borrowed, so both must outlive the
  // Key and every Key derived from it. A null value pointer means that the key was not found.
  Key(const json* value, std::string path, const std::string& file)
      : value_(value), path_(std::move(path)), file_(&file) {}

  // Looking up a name in an absent value gives another absent Key instead of failing, so a chain
  // such as k["thresholds"]["rhat"].number() yields NaN when thresholds is missing. The path grows
  // with each step: "thresholds", then "thresholds.rhat". Only the root has an empty path, which
  // avoids a leading dot.
  Key operator[](std::string_view name) const {
    std::string child = path_.empty() ? std::string(name) : path_ + "." + std::string(name);
    if (!present()) return {nullptr, std::move(child), *file_};
    // Something present but of the wrong type is an error, unlike something absent: with "groups":
    // 3, asking for group1 fails and names 'groups'.
    if (!value_->is_object()) fail("is not an object");
    const auto it = value_->find(name);
    return {it == value_->end() ? nullptr : &*it, std::move(child), *file_};
  }
  // A JSON null counts as absent, which lets the readers treat a null and a missing key the same
  // way.
  bool present() const { return value_ != nullptr && !value_->is_null(); }

  // Accepts integers as well as fractions, so a 1 written where 1.0 was meant still reads as a
  // double.
  std::optional<double> maybe_number() const {
    if (!present()) return std::nullopt;
    if (!value_->is_number()) fail("is not a number");
    return value_->get<double>();
  }
  double number() const { return maybe_number().value_or(kNaN); }

  // An integer is taken directly, without passing through a double, which would lose digits above
  // 2^53. A number in floating form is accepted when it has no fraction: 12.0 gives 12, and 12.5
  // fails.
  std::optional<std::int64_t> maybe_whole() const {
    if (!present()) return std::nullopt;
    if (value_->is_number_integer()) return value_->get<std::int64_t>();
    // The optional is certain to hold a value here, as absence was handled above; a value that is
    // not a number fails inside maybe_number().
    const double value = *maybe_number();
    // The bound lies below 2^63, about 9.22e18, so the cast that follows cannot overflow. Writing
    // the test as a negated "less than" also rejects NaN, for which every such comparison is
    // false.
    if (!(std::fabs(value) < 9e18) || std::floor(value) != value) fail("is not a whole number");
    return static_cast<std::int64_t>(value);
  }
  std::int64_t whole() const { return maybe_whole().value_or(0); }

  std::optional<std::string> maybe_text() const {
    if (!present()) return std::nullopt;
    if (!value_->is_string()) fail("is not a string");
    return value_->get<std::string>();
  }
  std::string text() const { return maybe_text().value_or(""); }

  // Each element's path carries its index from 0, as in "scale_factors.values[2]". An absent array
  // gives no items, so callers can loop without testing for presence first.
  std::vector<Key> items() const {
    std::vector<Key> out;
    if (!present()) return out;
    if (!value_->is_array()) fail("is not an array");
    for (std::size_t i = 0; i < value_->size(); ++i) {
      out.emplace_back(&(*value_)[i], path_ + "[" + std::to_string(i) + "]", *file_);
    }
    return out;
  }
  // For objects whose names are data, such as the units and the traces, where the caller cannot
  // ask for a known key. The Key must point at the element inside the document, so value has to
  // stay a reference: the address of a copy would dangle after the iteration.
  std::vector<std::pair<std::string, Key>> members() const {
    std::vector<std::pair<std::string, Key>> out;
    if (!present()) return out;
    if (!value_->is_object()) fail("is not an object");
    for (const auto& [name, value] : value_->items()) {
      out.emplace_back(name, Key(&value, path_.empty() ? name : path_ + "." + name, *file_));
    }
    return out;
  }
  // A null element becomes an empty string and keeps its place; an element of another type fails
  // with its own index in the message.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Key& k : items()) out.push_back(k.text());
    return out;
  }

  // Every type error ends here as a bad_data failure that names the file and the dotted path. It
  // does not return, which is why the readers above can use the value straight after their checks.
  [[noreturn]] void fail(const std::string& what) const {
    throw Failure(ExitStatus::bad_data, located(*file_, 0, 0, "'" + path_ + "' " + what));
  }

 private:
  const json* value_;
  std::string path_;
  const std::string* file_;
};

// The braces fill Parameter by position. All its fields after the name are numbers, so swapping
// two lines here would compile and silently exchange two statistics.
Parameter read_parameter(const Key& k) {
  return {k["name"].text(),       k["mean"].number(),      k["sd"].number(),
          k["rhat"].number(),     k["bulk_rhat"].number(), k["folded_rhat"].number(),
          k["bulk_ess"].number(), k["tail_ess"].number()};
}

// Positional too, with counts read by whole() and shares by number(): an absent count becomes 0,
// an absent share NaN.
UnitQuantity read_unit_quantity(const Key& k) {
  return {k["max_rhat"].number(),         k["units_above_rhat"].whole(),
          k["share_above_rhat"].number(), k["min_bulk_ess"].number(),
          k["min_tail_ess"].number(),     k["not_computable"].whole(),
          k["worst_unit"].maybe_text()};
}

Diagnostics read_diagnostics(const Key& k) {
  Diagnostics d;
  d.chains = k["chains"].whole();
  d.draws_per_chain = k["draws_per_chain"].whole();
  d.burnin = k["burnin"].whole();
  d.rhat_threshold = k["thresholds"]["rhat"].number();
  d.ess_threshold = k["thresholds"]["ess"].number();
  for (const Key& p : k["parameters"].items()) d.parameters.push_back(read_parameter(p));
  for (const auto& [name, u] : k["units"].members()) d.units[name] = read_unit_quantity(u);
  if (k["pooled"].present()) d.pooled = read_parameter(k["pooled"]);
  for (const Key& s : k["traces"]["sweeps"].items()) d.traces.sweeps.push_back(s.whole());
  for (const auto& [name, chains] : k["traces"]["parameters"].members()) {
    // Indexing creates the entry before any chain is read, so a parameter with an empty chain list
    // still keeps its name.
    std::vector<std::vector<double>>& traces = d.traces.parameters[name];
    for (const Key& chain : chains.items()) {
      // The reference is used only until the next emplace_back, which may move the vector's
      // elements.
      std::vector<double>& trace = traces.emplace_back();
      for (const Key& v : chain.items()) trace.push_back(v.number());
    }
  }
  d.warnings = k["warnings"].texts();
  return d;
}

// The counterpart of calibration_json: the curve key selects the shape, and the fields of the
// other shape stay unset.
Calibration read_calibration(const Key& k) {
  Calibration c;
  c.cut = k["cut"].whole();
  if (k["curve"].present()) {
    c.method = k["method"].maybe_text();
    c.estimate = k["estimate"].number();
    c.null_units = k["null_units"].whole();
    c.flagged_units = k["flagged_units"].whole();
    // Set even when the key is absent, in which case both numbers are NaN.
    c.effect_prior =
        EffectPrior{k["effect_prior"]["share"].number(), k["effect_prior"]["sd_log2"].number()};
    if (const Key t = k["tail"]; t.present()) {
      c.tail = NullTail{t["threshold"].number(), t["exceedances"].whole(), t["shape"].number(),
                        t["scale"].number()};
    }
    if (const Key spread_key = k["cut_spread"]; spread_key.present()) {
      CutSpread& spread = c.cut_spread.emplace();
      for (const Key& cut : spread_key["per_table"].items())
        spread.per_table.push_back(cut.whole());
      spread.min = spread_key["min"].whole();
      spread.max = spread_key["max"].whole();
      spread.sd = spread_key["sd"].number();
    }
    // Set before the loop so that an empty array still leaves the curve set; otherwise writing
    // this summary again would choose the search shape.
    std::vector<CurvePoint>& points = c.curve.emplace();
    for (const Key& p : k["curve"].items()) {
      points.push_back({p["cut"].whole(), p["evidence"].number(), p["null_reached"].whole(),
                        p["estimate"].number(), p["bound"].number()});
    }
    return c;
  }
  c.fdr_level_raised = k["fdr_level_raised"].number();
  c.last_estimate = k["last_estimate"].number();
  c.last_block = k["last_block"].whole();
  c.simulations = k["simulations"].whole();
  // Set for the search shape even when no path was given, so an absent path and an empty one end
  // up the same.
  std::vector<SearchStep>& path = c.path.emplace();
  for (const Key& e : k["path"].items()) {
    path.push_back({e["phase"].text(), e["cut"].whole(), e["true_positives"].whole(),
                    e["false_positives"].whole(), e["estimate"].number(),
                    e["confirmations"].whole()});
  }
  return c;
}

// Required-looking fields do not fail when missing: texts become empty, whole numbers 0 and other
// numbers NaN. Only the fields read with a maybe_ call keep "not given" apart from a value.
summary::Settings read_settings(const Key& k) {
  summary::Settings s;
  s.engine = k["engine"].text();
  s.fdr = k["fdr"].number();
  s.n_sim = k["n_sim"].whole();
  s.min_mean_count = k["min_mean_count"].number();
  s.burnin = k["burnin"].whole();
  s.keep = k["keep"].whole();
  s.calibration_burnin = k["calibration_burnin"].whole();
  s.calibration_keep = k["calibration_keep"].whole();
  const Key priors = k["priors"];
  s.priors = {priors["beta_shape"].number(), priors["beta_scale"].number(),
              priors["theta_shape"].number(), priors["theta_scale"].number()};
  s.start_score = k["start_score"].maybe_number();
  s.threads = k["threads"].whole();
  s.calibration = k["calibration"].text();
  s.calibration_tables = k["calibration_tables"].maybe_whole();
  s.dispersion = k["dispersion"].maybe_text();
  s.unit_sampler = k["unit_sampler"].maybe_text();
  s.chains = k["chains"].maybe_whole();
  return s;
}

// The trend starts unset and is filled only if its key is present; a trend with some numbers
// missing is still set, with NaN in their places.
Dispersion read_dispersion(const Key& k) {
  Dispersion d{k["group1"].number(),
               k["group2"].number(),
               k["pooled"].number(),
               k["nb_dispersion_group1"].number(),
               k["nb_dispersion_group2"].number(),
               k["nb_dispersion_pooled"].number(),
               std::nullopt};
  if (k["trend"].present()) {
    d.trend = Trend{k["trend"]["alpha"].number(), k["trend"]["gamma"].number(),
                    k["trend"]["tau"].number()};
  }
  return d;
}

// Filled by position in the order of the fields of Inputs, so a new field there needs its reader
// at the same place here.
Inputs read_inputs(const Key& k) {
  return {k["counts"].text(),
          k["format"].text(),
          k["samples"].maybe_text(),
          k["units_in_table"].whole(),
          k["summary_rows_set_aside"].texts(),
          k["unused_samples"].texts(),
          k["count_files"].texts(),
          k["counts_rounded"].whole()};
}

Group read_group(const Key& k) { return {k["label"].text(), k["samples"].texts()}; }

}  // namespace

json summary_to_json(const Summary& s) {
  const auto group = [](const Group& g) {
    return json{{"label", g.label}, {"samples", g.samples}};
  };
  // The library's default object keeps its keys sorted, so the text lists them alphabetically, not
  // in the order below; moving a line here does not change the output.
  json j = {
      {"program", s.program},
      {"version", s.version},
      {"inputs",
       {{"counts", s.inputs.counts},
        {"format", s.inputs.format},
        {"samples", optional_value(s.inputs.samples)},
        {"units_in_table", s.inputs.units_in_table},
        {"summary_rows_set_aside", s.inputs.summary_rows_set_aside},
        {"unused_samples", s.inputs.unused_samples},
        {"count_files", s.inputs.count_files},
        {"counts_rounded", s.inputs.counts_rounded}}},
      {"groups",
       {{"group1", group(s.groups.group1)},
        {"group2", group(s.groups.group2)},
        {"ratio", s.groups.ratio}}},
      {"design", optional_value(s.design)},
      {"contrast",
       {{"column", s.contrast.column},
        {"numerator", s.contrast.numerator},
        {"denominator", s.contrast.denominator}}},
      {"nuisance_columns", s.nuisance_columns},
      {"scale_factors",
       {{"source", s.scale_factors.source},
        {"method", s.scale_factors.method},
        {"values", s.scale_factors.values}}},
      {"settings", settings_json(s.settings)},
      {"seeds", seeds_json(s.seeds)},
      {"units",
       {{"fitted", s.units.fitted},
        {"all_zero", s.units.all_zero},
        {"low_count", s.units.low_count},
        {"declared", s.units.declared}}},
      {"dispersion", dispersion_json(s.dispersion)},
      {"calibration", calibration_json(s.calibration)},
      {"timings_seconds",
       {{"reading", number(s.timings_seconds.reading)},
        {"two_group_means", number(s.timings_seconds.two_group_means)},
        {"pooled_means", number(s.timings_seconds.pooled_means)},
        {"calibration", number(s.timings_seconds.calibration)},
        {"total", number(s.timings_seconds.total)}}},
      {"outputs", outputs_json(s.outputs)},
      {"warnings", s.warnings},
  };
  // Added after the object is built so that the key appears only when there are other groups.
  if (!s.groups.others.empty()) {
    json others = json::array();
    for (const Group& g : s.groups.others) others.push_back(group(g));
    j["groups"]["others"] = std::move(others);
  }
  if (s.diagnostics) j["diagnostics"] = diagnostics_json(*s.diagnostics);
  if (s.truth) j["truth"] = truth_json(*s.truth);
  return j;
}

// The inverse of summary_to_json. The Keys only borrow value and file, but every field of the
// result is a copy, so the Summary can outlive both.
Summary summary_from_json(const json& value, const std::string& file) {
  const Key k(&value, "", file);
  Summary s;
  s.program = k["program"].text();
  s.version = k["version"].text();
  s.inputs = read_inputs(k["inputs"]);
  // The last field, the other groups, starts empty and is filled by the loop below, which adds
  // nothing when the key is absent.
  s.groups = {read_group(k["groups"]["group1"]),
              read_group(k["groups"]["group2"]),
              k["groups"]["ratio"].text(),
              {}};
  for (const Key& g : k["groups"]["others"].items()) s.groups.others.push_back(read_group(g));
  s.design = k["design"].maybe_text();
  s.contrast = {k["contrast"]["column"].text(), k["contrast"]["numerator"].text(),
                k["contrast"]["denominator"].text()};
  s.nuisance_columns = k["nuisance_columns"].texts();
  s.scale_factors.source = k["scale_factors"]["source"].text();
  s.scale_factors.method = k["scale_factors"]["method"].text();
  // Scale factors are read as whole numbers: 1000000.0 is accepted, while 1.5 fails with the
  // element's path.
  for (const Key& v : k["scale_factors"]["values"].items()) {
    s.scale_factors.values.push_back(v.whole());
  }
  s.settings = read_settings(k["settings"]);
  const Key seeds = k["seeds"];
  s.seeds = {seeds["seed"].whole(), seeds["gibbsone"].maybe_whole(),
             seeds["gibbstwo"].maybe_whole(), seeds["discotune"].maybe_whole()};
  const Key units = k["units"];
  s.units = {units["fitted"].whole(), units["all_zero"].whole(), units["low_count"].whole(),
             units["declared"].whole()};
  s.dispersion = read_dispersion(k["dispersion"]);
  s.calibration = read_calibration(k["calibration"]);
  const Key t = k["timings_seconds"];
  s.timings_seconds = {t["reading"].number(), t["two_group_means"].number(),
                       t["pooled_means"].number(), t["calibration"].number(), t["total"].number()};
  const Key o = k["outputs"];
  s.outputs = {o["results"].text(), o["scale_factors"].text(), o["summary"].text(),
               o["draws"].maybe_text(), o["report"].maybe_text()};
  s.warnings = k["warnings"].texts();
  // Tested first because the reader would otherwise turn an absent block into a set one full of
  // zeros and NaN.
  if (k["diagnostics"].present()) s.diagnostics = read_diagnostics(k["diagnostics"]);
  if (k["truth"].present()) {
    const Key truth = k["truth"];
    s.truth = Truth{truth["file"].text(),           truth["changed"].whole(),
                    truth["declared"].whole(),      truth["false_discoveries"].whole(),
                    truth["realised_fdp"].number(), truth["true_positive_rate"].number()};
  }
  return s;
}

// No summary nests deeper than a handful of levels. The parser and the destructor do not
// recurse, but a depth limit keeps a hostile text from ever building a deep value.
constexpr int kMaxSummaryDepth = 64;

namespace {

// Gives its callers a value that is certainly an object, or fails with bad_data.
json parse_summary(std::string_view text, const std::string& file) {
  json value;
  // The parser calls this as it goes, so the limit stops the parse before the rest is built. A
  // depth of 64 passes and 65 throws. Returning true keeps the value; false would drop it from the
  // result.
  const auto limit_depth = [&file](int depth, json::parse_event_t, const json&) {
    if (depth > kMaxSummaryDepth) {
      throw Failure(ExitStatus::bad_data,
                    located(file, 0, 0,
                            "not a discotune summary: a value is nested too deeply (more than " +
                                std::to_string(kMaxSummaryDepth) + " levels)"));
    }
    return true;
  };
  try {
    value = json::parse(text, limit_depth);
  } catch (const json::exception& e) {  // a syntax error, or a number past the doubles
    throw Failure(ExitStatus::bad_data,
                  located(file, 0, 0, std::string("not a JSON summary: ") + e.what()));
  }
  // Valid JSON such as [] or 3 gets past the parser and is refused here.
  if (!value.is_object()) {
    throw Failure(ExitStatus::bad_data,
                  located(file, 0, 0, "not a discotune summary: the JSON text is not an object"));
  }
  return value;
}

// Indents by two spaces and leaves UTF-8 unescaped. Bytes that are not valid UTF-8, possible in a
// file name or a label, become the replacement character; with the default handler dump would
// throw instead.
std::string json_text(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

// Reads the top level as one summary and does not look for contrasts; summaries_from_text handles
// both forms.
Summary summary_from_text(std::string_view text, const std::string& file) {
  return summary_from_json(parse_summary(text, file), file);
}

std::vector<Summary> summaries_from_text(std::string_view text, const std::string& file) {
  const json value = parse_summary(text, file);
  const auto contrasts = value.find("contrasts");
  // A text without the key is a single summary, so callers get a list of one and need no separate
  // case.
  if (contrasts == value.end()) return {summary_from_json(value, file)};
  // Looked up directly and not through a Key, so a contrasts of null is refused here, not taken as
  // absent. An empty list is refused too, so the returned list has at least one summary.
  if (!contrasts->is_array() || contrasts->empty()) {
    throw Failure(ExitStatus::bad_data,
                  located(file, 0, 0, "not a discotune summary: contrasts is not a list of them"));
  }
  std::vector<Summary> out;
  for (const json& one : *contrasts) {
    // Needed because a Key over null counts as absent: a null in the list would otherwise read as
    // a summary with every field empty.
    if (!one.is_object()) {
      throw Failure(ExitStatus::bad_data,
                    located(file, 0, 0, "not a discotune summary: a contrast's is not an object"));
    }
    out.push_back(summary_from_json(one, file));
  }
  return out;
}

std::string summary_text(const Summary& summary) { return json_text(summary_to_json(summary)); }

// The list must not be empty, since front() needs an element. The program and version at the top
// are the first summary's; each contrast also carries its own, which lets summary_from_json read
// it alone.
std::string contrasts_summary_text(const std::vector<Summary>& summaries) {
  json contrasts = json::array();
  for (const Summary& s : summaries) contrasts.push_back(summary_to_json(s));
  const Summary& first = summaries.front();
  return json_text(
      json{{"program", first.program}, {"version", first.version}, {"contrasts", contrasts}});
}

}  // namespace discotune::cli
