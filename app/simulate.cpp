// Rates are log-normal around mean_count / (library size), or with the real-like abundance a
// mixture that adds a low component; a chosen fraction of units, picked at random, have their
// group-2 rate multiplied (half of them) or divided (the other half) by the fold change. Each
// cell mean is gamma with shape phi (the group's, or with the trend model the unit's own) and
// mean s_c lambda, and each count is Poisson given it. Scale factors are drawn uniformly between
// 800 and 1200 (library sizes in relative units, as the analysis uses them by default).
#include "app/simulate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/run.hpp"
#include "chains/poisson_gamma_table.hpp"
#include "io/outputs.hpp"
#include "randgen/variates.hpp"

namespace discotune::cli {
namespace {

constexpr double kTypicalLibrarySize = 1000.0;

// The real-like abundance's low component: this share of the units has log-normal mean counts
// with this median and log-scale sd; the others follow mean_count and spread as usual.
constexpr double kLowShare = 0.3;
constexpr double kLowMedian = 1.5;
constexpr double kLowSpread = 1.0;

// Each unit's two rates, whether, and which way, it changed, and with the trend model its
// dispersion.
struct UnitTruth {
  std::vector<double> rate1, rate2;
  std::vector<int> direction;  // +1 up, -1 down, 0 unchanged
  std::vector<double> phi;     // empty with the common model
};

// The library sizes, rounded uniforms between 800 and 1200.
std::vector<double> draw_library_sizes(randgen::Generator& gen, std::int32_t cols) {
  std::vector<double> library(static_cast<std::size_t>(cols));
  for (double& l : library) l = std::round(randgen::uniform_between(gen, 800.0, 1200.0));
  return library;
}

// Each unit's dispersion around the trend in its mean count at a typical library size (the
// average of its two groups'), drawn unit by unit: a normal, a uniform, and for a unit in the
// tail an exponential.
void draw_dispersions(randgen::Generator& gen, const SimulationSettings& s, UnitTruth& t) {
  t.phi.resize(t.rate1.size());
  for (std::size_t j = 0; j < t.phi.size(); ++j) {
    const double mean = kTypicalLibrarySize * (t.rate1[j] + t.rate2[j]) / 2.0;
    double log_dispersion = std::log(s.trend_a + s.trend_b / mean) +
                            randgen::draw_normal(gen, 0.0, s.dispersion_spread);
    if (randgen::uniform(gen) < s.tail_share) {
      log_dispersion += randgen::draw_exponential(gen, s.tail_scale);
    }
    t.phi[j] = 1.0 / std::min(std::exp(log_dispersion), s.dispersion_max);
  }
}

// The rates of group 1, the units that change and the rates of group 2.
UnitTruth draw_truth(randgen::Generator& gen, const SimulationSettings& s) {
  const std::int32_t n = s.units;
  UnitTruth t{std::vector<double>(n), std::vector<double>(n), std::vector<int>(n, 0), {}};
  for (std::int32_t j = 0; j < n; ++j) {
    if (s.abundance == Abundance::lognormal) {
      t.rate1[j] =
          s.mean_count / kTypicalLibrarySize * std::exp(randgen::draw_normal(gen, 0.0, s.spread));
    } else {
      const bool low = randgen::uniform(gen) < kLowShare;
      const double median = low ? kLowMedian : s.mean_count;
      t.rate1[j] = median / kTypicalLibrarySize *
                   std::exp(randgen::draw_normal(gen, 0.0, low ? kLowSpread : s.spread));
    }
  }
  // Exactly round(changed * n) units, chosen by a partial Fisher-Yates shuffle.
  std::vector<std::int32_t> order(n);
  for (std::int32_t j = 0; j < n; ++j) order[j] = j;
  const std::int32_t n_changed = static_cast<std::int32_t>(std::lround(s.changed * n));
  for (std::int32_t i = 0; i < n_changed; ++i) {
    const std::int32_t k = i + static_cast<std::int32_t>(randgen::uniform(gen) * (n - i));
    std::swap(order[i], order[k]);
    t.direction[order[i]] = i % 2 == 0 ? 1 : -1;
  }
  for (std::int32_t j = 0; j < n; ++j) {
    t.rate2[j] = t.direction[j] > 0   ? t.rate1[j] * s.fold
                 : t.direction[j] < 0 ? t.rate1[j] / s.fold
                                      : t.rate1[j];
  }
  if (s.dispersion_model == SimulatedDispersion::trend) draw_dispersions(gen, s, t);
  return t;
}

std::string sample_name(int g, int k) {
  return std::string(g == 0 ? "control_" : "treated_") + std::to_string(k + 1);
}

std::string unit_id(std::int32_t j) {
  char id[32];
  std::snprintf(id, sizeof id, "unit%06d", j + 1);
  return id;
}

// The count table: per unit and sample a gamma cell mean, then a Poisson count given it.
std::string draw_count_table(randgen::Generator& gen, const SimulationSettings& s,
                             const std::vector<double>& library, const UnitTruth& t) {
  // The library sizes are whole numbers, so as scale factors they give the same cell means.
  const std::int32_t n_cols = s.reps[0] + s.reps[1];
  std::vector<std::int32_t> scale(static_cast<std::size_t>(n_cols));
  for (std::int32_t c = 0; c < n_cols; ++c) {
    scale[static_cast<std::size_t>(c)] =
        static_cast<std::int32_t>(library[static_cast<std::size_t>(c)]);
  }
  const chains::TableLayout layout{s.units, {s.reps[0], s.reps[1]}, n_cols};
  const auto rates = [&](std::int32_t j) { return chains::UnitRates{t.rate1[j], t.rate2[j]}; };
  const std::vector<std::int32_t> table =
      t.phi.empty()
          ? chains::poisson_gamma_table(gen, layout, {s.phi[0], s.phi[1]}, scale, rates)
          : chains::poisson_gamma_table_per_unit(gen, layout, scale, rates, [&](std::int32_t j) {
              return std::array<double, 2>{t.phi[j], t.phi[j]};
            });

  std::string counts = "id";
  for (int g = 0; g < 2; ++g) {
    for (int k = 0; k < s.reps[g]; ++k) counts += "\t" + sample_name(g, k);
  }
  counts += "\n";
  const auto n_units = static_cast<std::size_t>(s.units);
  for (std::int32_t j = 0; j < s.units; ++j) {
    counts += unit_id(j);
    for (std::int32_t c = 0; c < n_cols; ++c) {
      counts +=
          "\t" + std::to_string(
                     table[static_cast<std::size_t>(c) * n_units + static_cast<std::size_t>(j)]);
    }
    counts += "\n";
  }
  return counts;
}

std::string sample_sheet(const SimulationSettings& s, const std::vector<double>& library) {
  std::string samples = "sample,group,scale_factor\n";
  for (int g = 0, c = 0; g < 2; ++g) {
    for (int k = 0; k < s.reps[g]; ++k, ++c) {
      samples += sample_name(g, k) + (g == 0 ? ",control," : ",treated,") +
                 std::to_string(static_cast<std::int64_t>(library[c])) + "\n";
    }
  }
  return samples;
}

// With the trend model a last column holds each unit's dispersion phi_j.
std::string truth_table(const UnitTruth& t) {
  std::string truth = "id\trate_control\trate_treated\tlog2_ratio\tchanged";
  truth += t.phi.empty() ? "\n" : "\tphi\n";
  for (std::size_t j = 0; j < t.rate1.size(); ++j) {
    truth += unit_id(static_cast<std::int32_t>(j)) + "\t" + format_double(t.rate1[j]) + "\t" +
             format_double(t.rate2[j]) + "\t" + format_double(std::log2(t.rate2[j] / t.rate1[j])) +
             "\t" + (t.direction[j] != 0 ? "yes" : "no");
    truth += t.phi.empty() ? "\n" : "\t" + format_double(t.phi[j]) + "\n";
  }
  return truth;
}

}  // namespace

RunSize simulation_size(const SimulationSettings& settings) {
  const double units = settings.units;
  const double columns = static_cast<double>(settings.reps[0]) + settings.reps[1];
  // Per cell the count (4 bytes) and its text (up to 11 characters with the tab); per unit its
  // six doubles and the text of its truth.
  return {units * columns * (4.0 + 12.0) + units * (8.0 * 6.0 + 120.0), 0.0};
}

SimulationFiles simulate(const SimulationSettings& s) {
  randgen::StandaloneGenerator gen;
  randgen::initialize(gen, derive_seeds(s.seed).two_group_means);
  const std::vector<double> library = draw_library_sizes(gen, s.reps[0] + s.reps[1]);
  const UnitTruth truth = draw_truth(gen, s);
  SimulationFiles files;
  files.counts = draw_count_table(gen, s, library, truth);
  files.samples = sample_sheet(s, library);
  files.truth = truth_table(truth);
  return files;
}

}  // namespace discotune::cli
