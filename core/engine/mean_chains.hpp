// The fast engine's Gibbs chains of the two-group Poisson-gamma model: the model, priors and
// full conditionals of the library samplers (see chains/two_group_chain.hpp), run on
// counter-based streams with the units split into fixed blocks, so that every number is the
// same for any thread count.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chains/chains.hpp"
#include "engine/diagnostics.hpp"
#include "engine/executor.hpp"
#include "engine/unit_design.hpp"

namespace discotune::engine {

// What names a chain's streams: the run's seed, the stage (which part of the analysis draws)
// and the chain or simulation index. The unit block and the sweep complete each stream's name.
struct ChainKey {
  std::uint64_t seed = 0;
  std::uint64_t stage = 0;
  std::uint64_t index = 0;
};

// The stages of the analysis, as stream names.
enum class Stage : std::uint64_t {
  two_group_means = 1,
  pooled_means = 2,
  calibration = 3,  // the search calibration's synthetic tables and their chains
  null_curve = 4,   // the null-curve calibration's synthetic tables and their chains
};

// How the two-group chain models the dispersion:
//   common    one phi_g per group, shared by every unit (the default);
//   per_unit  one phi_j per unit, shared by its cells in both groups, under the prior
//             ln phi_j ~ N(alpha + gamma ln m_j, tau^2), m_j the unit's mean normalised count
//             (sum of counts + 1/2) / sum of scale factors, with alpha, gamma flat and
//             tau^2 ~ InvGamma(kTrendPriorShape, kTrendPriorScale) drawn every sweep from their
//             conditional given the ln phi_j (engine/gibbs_chain.hpp); each rate
//             lambda_jg ~ InvGamma(kUnitRatePriorShape, kUnitRatePriorShape m_j), so that
//             1/lambda_jg has prior mean 1/m_j (the beta_shape and beta_scale priors are not
//             used).
enum class DispersionModel { common, per_unit };

// How the per-unit model's chain updates a unit. augmented: the cell means drawn, then the rates
// and ln phi_j given them (engine/gibbs_chain.hpp); joint: the cell means integrated out and
// (ln lambda_1, ln lambda_2, ln phi_j) updated together (engine/unit_joint_update.hpp), with
// non-centred steps of the trend after its draw; marginal: the trend drawn from its marginal
// posterior with the units integrated out, and each unit's joint update from a proposal fixed at
// the trend's mode (engine/unit_marginal.hpp). The common model has the augmented one only.
enum class UnitSampler { augmented, joint, marginal };

inline constexpr double kTrendPriorShape = 1.0;
inline constexpr double kTrendPriorScale = 0.1;

// The rates' prior at each unit's abundance: one per group biases low counts (docs/benchmarks.md).
inline constexpr double kUnitRatePriorShape = 0.5;

// The scalar parameters of the chains: of the common model phi_g, theta (the dispersions' mean)
// and the rate scales beta_g; of the per-unit model the dispersion at the mean ln m_j,
// exp(alpha + gamma mean ln m_j), and the trend's alpha, gamma and tau; of the pooled chain its
// one phi.
enum class ChainParameter {
  phi_group1,
  phi_group2,
  theta,
  beta_group1,
  beta_group2,
  phi_at_mean_abundance,
  trend_alpha,
  trend_gamma,
  trend_tau,
  phi_pooled,
};

// "phi_group1", "trend_alpha", ...: the names the summary and the draws file give them.
const char* parameter_name(ChainParameter parameter);

// The parameters of a model's two-group chain, in the order they are reported.
std::vector<ChainParameter> model_parameters(DispersionModel dispersion);

struct TwoGroupOptions {
  TwoGroupOptions() = default;
  explicit TwoGroupOptions(DispersionModel model) : dispersion(model) {}

  DispersionModel dispersion = DispersionModel::common;
  UnitSampler unit_sampler = UnitSampler::augmented;  // the per-unit model's
  // Chains run at once, each its own stream (the key's index plus the chain's number): chain 0
  // from the data-driven starts, the others from dispersed ones. The posterior means pool the
  // kept sweeps of every chain, so one chain gives the numbers of one chain.
  std::int32_t chains = 1;
  // The convergence diagnostics of the chains (needs 4 kept sweeps or more).
  bool diagnose = false;
  // Units whose kept log ratios (and, per unit, ln phi_j) the fit hands back per chain.
  std::vector<std::int32_t> draw_units;
  // Shows the units' diagnostics as they go (units done of all the fit diagnoses), when set.
  const chains::SweepProgress* diagnostics_progress = nullptr;
  // The per-unit model's marginal sampler runs its chains a block of units at a time, keeping
  // only that block's draws (GibbsChain::run_unit_block), with the numbers of a sweep-by-sweep
  // run over all the units, which `false` chooses (it keeps every kept draw of every unit).
  bool unit_blocks = true;
  // The marginal sampler's design (unit_design.hpp): nuisance terms beside the groups' rates.
  UnitDesign design;
};

// The diagnostics of every unit's draws of one quantity, summarised: the largest R-hat, how
// many units are above a threshold, the smallest bulk and tail ESS, and the unit of the largest
// R-hat (the first of equals). NaN diagnostics (draws without spread) are counted apart and
// left out of the extremes.
struct UnitDiagnostics {
  double max_rhat = 0.0;
  std::int32_t units_above = 0;
  std::int32_t not_computable = 0;
  double min_bulk_ess = 0.0;
  double min_tail_ess = 0.0;
  std::int32_t worst_unit = -1;
};

struct ParameterDiagnostics {
  ChainParameter parameter{};
  double mean = 0.0;  // of the pooled kept draws
  double sd = 0.0;
  ChainDiagnostics chains;
};

inline constexpr double kRhatThreshold = 1.01;
inline constexpr std::int32_t kMinDiagnosedDraws = 4;  // kept sweeps per chain
inline constexpr double kEssThreshold = 400.0;

struct TwoGroupDiagnostics {
  std::vector<ParameterDiagnostics> parameters;
  UnitDiagnostics log_ratio;               // of the kept d_j
  std::optional<UnitDiagnostics> log_phi;  // the per-unit model's ln phi_j
};

// Posterior means of the per-unit model's trend: ln phi_j ~ N(alpha + gamma ln m_j, tau^2).
struct DispersionTrend {
  double alpha = 0.0;
  double gamma = 0.0;
  double tau = 0.0;  // the mean of tau, not of tau^2

  // The trend's centre of ln phi at l = ln m.
  double centre(double log_mean) const { return alpha + gamma * log_mean; }
};

// l_j = ln m_j of every unit of the table, m_j = (sum of its counts + 1/2) / sum of scale factors
// over the columns of both groups (the abundance the per-unit model's trend follows), into
// out[0 .. n_units).
void log_mean_counts(const chains::CountTable& table, double* out);

struct TwoGroupFit {
  std::vector<double> rates;                     // n_units x 2, column-major: posterior means
  std::array<double, 2> phi{};                   // posterior means
  std::vector<double> log_ratio_mean;            // of ln(lambda_2 / lambda_1), per unit
  std::vector<double> log_ratio_sd;              // divisor n_keep - 1
  std::vector<double> scores;                    // fraction of kept sweeps with |d| / sd > 2
  std::array<std::vector<double>, 2> phi_trace;  // phi_g of every sweep, burn-in included
  // The per-unit model only (empty, zero under the common one). There phi and phi_trace hold,
  // for both groups, the trend's dispersion at the mean ln m_j: exp(alpha + gamma mean ln m_j).
  std::vector<double> unit_phi;  // posterior means of phi_j
  DispersionTrend trend;
  // Per parameter of the model (model_parameters order), per chain, every sweep.
  std::vector<std::vector<std::vector<double>>> traces;
  std::optional<TwoGroupDiagnostics> diagnostics;
  // Per chain, the kept draws of the draw units: unit k of draw_units, kept sweep t at
  // k n_keep + t; the ln phi_j under the per-unit model only.
  std::vector<std::vector<double>> unit_log_ratio_draws;
  std::vector<std::vector<double>> unit_log_phi_draws;
  // With a design: each unit's nuisance coefficients at its anchor (n_units x terms, by unit)
  // and its rate where the groups do not differ, exp of its anchor's log rates averaged with
  // the groups' replicates as weights: what the calibration's null units copy.
  std::vector<double> nuisance;
  std::vector<double> null_rates;
};

// The two-group chain from data-driven starts (engine/chain_starts.hpp), run as
// engine/gibbs_chain.hpp describes. Throws std::invalid_argument when n_keep < 2, n_burnin < 0
// or the layout has no replicate in a group; counts must not be negative and scale factors
// must be positive.
TwoGroupFit fit_two_group(const chains::CountTable& table, const chains::Priors& priors,
                          chains::Schedule schedule, const ChainKey& key, Executor& executor,
                          const chains::SweepProgress* progress = nullptr);

// The same under a chosen dispersion model; the common model gives what the overload above
// gives, bit for bit.
TwoGroupFit fit_two_group(const chains::CountTable& table, const chains::Priors& priors,
                          chains::Schedule schedule, const ChainKey& key, Executor& executor,
                          const TwoGroupOptions& options,
                          const chains::SweepProgress* progress = nullptr);

struct PooledFit {
  std::vector<double> rates;  // n_units: posterior means of the one rate per unit
  double phi = 0.0;           // posterior mean of the one dispersion
  std::vector<double> phi_trace;
};

// The pooled chain (one rate per unit over both groups, one dispersion for all cells), from
// data-driven starts. Throws std::invalid_argument when n_keep < 1, n_burnin < 0 or there is no
// replicate.
PooledFit fit_pooled(const chains::CountTable& table, const chains::Priors& priors,
                     chains::Schedule schedule, const ChainKey& key, Executor& executor,
                     const chains::SweepProgress* progress = nullptr);

// The scores of many tables of one size (the calibration's synthetic tables): the working
// memory is made once (under the marginal sampler, a thread's block of draws at its first
// score()), and score() allocates nothing more. The marginal sampler's chain runs a block of
// units at a time and keeps no draws of all the units.
class TwoGroupScorer {
 public:
  TwoGroupScorer(std::int32_t n_units, std::array<std::int32_t, 2> reps, chains::Schedule schedule,
                 DispersionModel dispersion = DispersionModel::common,
                 UnitSampler unit_sampler = UnitSampler::augmented);
  ~TwoGroupScorer();
  TwoGroupScorer(TwoGroupScorer&&) noexcept;
  TwoGroupScorer& operator=(TwoGroupScorer&&) noexcept;

  // The scores of a table of the constructor's dimensions (std::invalid_argument otherwise):
  // those fit_two_group gives for the same key and dispersion model; with `log_ratio_mean` given,
  // also the mean of each unit's log ratio, and with `log_ratio_sd`, its sd.
  void score(const chains::CountTable& table, const chains::Priors& priors, const ChainKey& key,
             Executor& executor, double* scores, double* log_ratio_mean = nullptr,
             double* log_ratio_sd = nullptr);

  // The mean and sd of each unit's log ratio, those fit_two_group gives for the same key and
  // model: under the marginal sampler by quadrature (unit_marginal.hpp) without running a chain,
  // otherwise from the chain's draws.
  void log_ratios(const chains::CountTable& table, const chains::Priors& priors,
                  const ChainKey& key, Executor& executor, double* log_ratio_mean,
                  double* log_ratio_sd);

  // The tables' design under the marginal sampler (its z must outlive the scorer's use).
  void use_design(const UnitDesign& design);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

}  // namespace discotune::engine
