// The fast engine's Gibbs chain of the Poisson-gamma model, for one or two groups: the two-group
// chain (a rate per unit and group, a dispersion per group) and the pooled chain (one group of
// all columns: one rate per unit, one dispersion). The model, the priors and the full
// conditionals are those of the library chains (chains/two_group_chain.hpp, the pooled
// sampler):
//   u = G(y + phi_g) / (phi_g / lambda / s + 1)                 per cell
//   theta = (theta_scale + sum_g phi_g) / G(theta_shape + n_groups)
//   phi_g: the dispersion update on the sums K_g, L_g, M_g, N_g (engine/dispersion_update.hpp)
//   beta_g = G(beta_shape + n_units) / (sum_j 1/lambda_jg + 1/beta_scale)
//   lambda = (beta_g + phi_g sum_k u/s) / G(1 + phi_g n_reps(g))  per unit
// with each conditional given the same values as there: a sweep's cell means, theta and the
// dispersion updates see the previous sweep's rates and dispersions, the rate scale sees the
// previous rates, the rates the new dispersion.
//
// Units are split into blocks of kUnitsPerBlock. A sweep s is one parallel pass over the blocks
// and one step on the calling thread:
//   pass s, per block: the rates of sweep s - 1 (from pass 2 on), then the cell means of
//     sweep s with those rates, and the block's partial sums K_g, L_g, sum ln lambda and
//     sum 1/lambda (the rates the cells saw); L_g and sum ln lambda as the logarithms of
//     products (log_product.hpp), one logarithm per block and group instead of one per cell;
//   then, on the caller's thread: the partial sums added in block order, theta, the dispersion
//     updates, the rate scales, the gamma set-ups of the next pass.
// A last pass draws the rates of the last sweep. M_g = n_reps(g) sum_j ln lambda_jg +
// n_units sum_k ln s_k. Every draw comes from the stream chain_streams.hpp names, so no number
// depends on the thread count. Every exp and log is the engine's portable one.
//
// The per-unit dispersion model (DispersionModel::per_unit, two groups) replaces the phi_g by one
// phi_j per unit, shared by its cells in both groups, with ln phi_j ~ N(alpha + gamma l_j, tau^2)
// and l_j = ln m_j (mean_chains.hpp). The cell means and rates of unit j use phi_j. In pass s,
// after its cell means of sweep s, a block updates the ln phi_j of its units: kUnitDispersionSteps
// random-walk Metropolis-Hastings steps on x_j = ln phi_j, whose target is the dispersion
// posterior of dispersion/posterior.hpp on the unit's own sums K_j, L_j, M_j over its n cells
// (prior shape 0 and 1/theta = 0: the likelihood alone) plus the normal prior, and whose step
// has sd kRandomWalkScale / sqrt(-l''(mu_j) + 1/tau^2), the curvature taken at the prior mean
// mu_j (free of x_j, so the walk stays symmetric); it adds sum x_j, sum x_j c_j and sum x_j^2
// (c_j = l_j - mean l) to its block's sums. On the caller's thread the sums are added in block
// order and tau^2, then alpha and gamma, are drawn from their normal-inverse-gamma conditional;
// theta and the phi_g updates are not made. Each sweep's phi_j updates see the previous sweep's
// trend. The rates have the prior lambda_jg ~ InvGamma(a, a m_j), a = kUnitRatePriorShape
// (mean_chains.hpp), fixed for the run, in place of the common model's InvGamma(1, beta_g), so
//   lambda = (a m_j + phi_j sum_k u/s) / G(a + phi_j n_reps(g))  per unit and group
// and no rate scale beta_g is drawn.
//
// With UnitSampler::joint the per-unit model's pass draws no cell means: per block and unit,
// the joint update of unit_joint_update.hpp moves (ln lambda_1, ln lambda_2, ln phi_j) under the
// negative binomial likelihood given the previous sweep's trend; after the trend's conjugate
// draw, kTrendInterweaveRounds rounds of random-walk steps on its centre, slope and ln tau hold
// every z_j = (ln phi_j - mu_j) / tau and move the ln phi_j with them (the non-centred
// parametrisation interwoven with the centred one), each step's log likelihood summed per block
// on the executor and added in block order. The step scales adapt in the burn-in only.
//
// With UnitSampler::marginal each unit takes kMarginalSteps steps of the update of
// unit_marginal.hpp per sweep, given the previous sweep's trend, and the trend is drawn each
// sweep from the normal approximation of its marginal posterior, whatever the units' values,
// so neither waits for the other. Chains start at the trend's mode and the units' proposal
// modes given it, a dispersed start at a draw from each unit's proposal. Since a unit's update
// reads only the trend and its block's stream, such a chain can also run a block of units at a
// time (run_trend_path, then run_unit_block per block): the trend's whole path first, then each
// block through every sweep on it, with every number of the sweep-by-sweep run and only that
// block's draws in memory.
//
// Several chains of one model differ in their stream index (ChainKey::index) and in their starts:
// a run with a dispersed start draws, from its own stream (chain_streams.hpp, sweep 0), a
// spread around the data-driven starts: ln phi_g (kept inside the start clamp), or the trend's
// centre and every ln phi_j, moved by kStartSpread times a normal draw, and every start ln lambda
// by kRateStartSpread times one. The spread is wider than the posterior of any
// dispersion the data pin down, so chains that have not forgotten their starts disagree and show
// it in their R-hat.
//
// Besides the sums the means need, a run records every sweep's value of each scalar parameter of
// its model (ChainParameter) and, when the layout asks, the kept ln phi_j of every unit.
//
// All working memory is made at construction, for the dimensions given; run() allocates
// nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chains/chains.hpp"
#include "engine/chain_starts.hpp"
#include "engine/executor.hpp"
#include "engine/gamma.hpp"
#include "engine/mean_chains.hpp"
#include "engine/unit_joint_update.hpp"
#include "engine/unit_marginal.hpp"

namespace discotune::engine {

// 256 units: pieces enough for many threads on small tables, no slower on one (docs/benchmarks.md).
inline constexpr std::int32_t kUnitsPerBlock = 256;

// Counts below this have their cell-draw set-up made once per sweep and group.
inline constexpr std::int32_t kCachedSetups = 256;

// The per-unit model's Metropolis-Hastings steps per unit and sweep, and their step scale.
inline constexpr int kUnitDispersionSteps = 2;
inline constexpr double kRandomWalkScale = 2.4;

// The joint per-unit sampler's non-centred trend steps (UnitSampler::joint): rounds per sweep,
// the first step's log scale and the acceptance the burn-in adapts the scales to.
// Three rounds per sweep, the setting the exploration measured best (docs/benchmarks.md).
inline constexpr int kTrendInterweaveRounds = 3;
// A small first step (e^-3 = 0.05), so that the burn-in's adaptation widens it.
inline constexpr double kTrendStepLogScale = -3.0;
// The optimal acceptance of a one-dimensional random walk.
inline constexpr double kTrendStepAcceptance = 0.44;
// The marginal sampler's steps per unit and sweep (UnitSampler::marginal): one leaves 3 % of the
// units' chains with an R-hat above 1.01 on 4 x 200 sweeps, two 1 % (docs/benchmarks.md).
inline constexpr int kMarginalSteps = 2;
// The marginal sampler's default burn-in sweeps: its chains start from a draw of the proposal.
inline constexpr std::int32_t kMarginalBurnin = 10;

// The spreads of a dispersed start, in ln phi and ln lambda.
inline constexpr double kStartSpread = 1.0;
inline constexpr double kRateStartSpread = 0.5;

struct ChainLayout {
  std::int32_t n_units;
  int n_groups;  // 1 (pooled) or 2
  std::array<GroupColumns, 2> groups;
  bool keep_log_ratios;  // two groups: d = ln lambda_2 - ln lambda_1 of every kept sweep
  DispersionModel dispersion;
  bool keep_unit_dispersions = false;  // the per-unit model: ln phi_j of every kept sweep
  UnitSampler unit_sampler = UnitSampler::augmented;  // the per-unit model's

  static ChainLayout two_group(std::int32_t n_units, std::array<std::int32_t, 2> reps,
                               DispersionModel dispersion = DispersionModel::common,
                               UnitSampler unit_sampler = UnitSampler::augmented);
  static ChainLayout pooled(std::int32_t n_units, std::array<std::int32_t, 2> reps);
};

class GibbsChain {
 public:
  // Where a block's kept draws go: those of kept sweep t and the block's unit i at t stride + i,
  // ln phi_j only when log_phi is set.
  struct KeptDraws {
    double* log_ratios = nullptr;
    double* log_phi = nullptr;
    std::size_t stride = 0;
  };

  GibbsChain(const ChainLayout& layout, chains::Schedule schedule);

  // The marginal sampler's set-up for the table the next run() is given (UnitSampler::marginal
  // needs one; prepare_marginal fills it). It must outlive the run.
  void use_marginal(const MarginalSetup* setup) { marginal_setup_ = setup; }
  // Runs every sweep from the data-driven starts, or from a dispersed start around them, on a
  // table of the layout's dimensions.
  void run(const chains::CountTable& table, const chains::Priors& priors, const ChainKey& key,
           Executor& executor, const chains::SweepProgress* progress, bool dispersed_start = false);

  // The marginal sampler's run a block of units at a time (UnitSampler::marginal): its trend
  // does not depend on the units, so run_trend_path starts the chain as run() does and draws the
  // trend of every sweep; then run_unit_block runs block b of the units (0 .. n_blocks()) through
  // every sweep on that path, giving each unit the numbers run() gives it. The blocks may run in
  // any order and at once; each unit's kept draws go to `kept`, not to log_ratios() and
  // unit_log_dispersions(), and the sums below are complete when every block has run. The table
  // and the priors must outlive the blocks' runs.
  void run_trend_path(const chains::CountTable& table, const chains::Priors& priors,
                      const ChainKey& key, Executor& executor, bool dispersed_start = false);
  void run_unit_block(std::size_t b, const KeptDraws& kept);

  const ChainLayout& layout() const { return layout_; }
  chains::Schedule schedule() const { return schedule_; }
  // Sums over the kept sweeps of each rate (n_units per group, groups one after the other) and
  // each dispersion.
  const std::vector<double>& rate_sums() const { return rate_sums_; }
  double dispersion_sum(int g) const { return phi_sum_[g]; }
  // phi_g of every sweep.
  const std::vector<double>& dispersion_trace(int g) const { return phi_trace_[g]; }
  // d of kept sweep t (from 0) and unit j at t n_units + j.
  const std::vector<double>& log_ratios() const { return log_ratios_; }
  std::size_t n_blocks() const { return block_sums_.size(); }
  // The per-unit model: sums over the kept sweeps of each phi_j, and of alpha, gamma and tau.
  const std::vector<double>& unit_dispersion_sums() const { return unit_phi_sum_; }
  DispersionTrend trend_sums() const { return trend_sum_; }
  // The value of a parameter of the chain's model at every sweep, burn-in included.
  const std::vector<double>& trace(ChainParameter parameter) const;
  // The per-unit model with keep_unit_dispersions: ln phi_j of kept sweep t at t n_units + j.
  const std::vector<double>& unit_log_dispersions() const { return unit_log_phi_draws_; }

 private:
  struct BlockSums {
    std::array<double, 2> scaled{};      // K_g
    std::array<double, 2> log_means{};   // L_g
    std::array<double, 2> log_rates{};   // sum ln lambda
    std::array<double, 2> reciprocal{};  // sum 1/lambda
    // The per-unit model: sum x_j, sum x_j c_j, sum x_j^2 after the block's phi_j updates.
    double x = 0.0, xc = 0.0, xx = 0.0;
  };
  // The per-unit model's trend as the units' updates read it: the centre alpha + gamma mean l,
  // the slope gamma and tau^2.
  struct TrendState {
    double centre = 0.0;
    double slope = 0.0;
    double variance = 1.0;
  };
  // What the blocks of one pass read, set on the calling thread before it.
  struct PassInputs {
    std::int64_t rate_sweep = 0;  // the sweep whose rates the pass draws, 0: none
    std::int64_t cell_sweep = 0;  // the sweep whose cell means it draws, 0: none
    std::array<double, 2> phi{};
    std::array<double, 2> beta{};
    std::array<GammaSetup, 2> rate_setup{};
    std::int64_t kept_index = -1;  // of rate_sweep, -1 when it is not kept
  };

  void start(const chains::CountTable& table, bool dispersed);
  void disperse_start();
  void run_block(std::size_t b);
  template <bool PerUnit>
  void draw_block_rates(std::size_t b, std::int32_t begin, std::int32_t end);
  template <bool PerUnit>
  void draw_block_cells(std::size_t b, std::int32_t begin, std::int32_t end);
  void update_block_dispersions(std::size_t b, std::int32_t begin, std::int32_t end);
  // Sweep `sweep` of the joint or the marginal update of a block's units, given the previous
  // sweep's trend.
  void update_block_joint(std::size_t b, std::int32_t begin, std::int32_t end, std::int64_t sweep,
                          const TrendState& trend, const KeptDraws& kept);
  TrendState current_trend() const { return {trend_centre_, trend_slope_, trend_variance_}; }
  void start_joint();
  void start_marginal(bool dispersed);
  JointUnit marginal_unit(double trend_variance) const;
  void draw_marginal_trend(std::int64_t sweep, bool kept);
  void configure_joint();
  void start_per_unit(const chains::CountTable& table);
  void global_step(std::int64_t sweep);
  void draw_trend(std::int64_t sweep, bool kept, const BlockSums& total);
  void record_trend(std::int64_t sweep, bool kept);
  void interweave_trend(std::int64_t sweep);
  void interweave_step(Stream& stream, int k, std::int64_t sweep, std::array<double, 3>& trend,
                       double& current);
  double noncentred_log_likelihood(const std::array<double, 3>& trend, bool set_z);
  bool per_unit() const { return layout_.dispersion == DispersionModel::per_unit; }
  double* group_slot(std::vector<double>& v, int g) {
    return v.data() + static_cast<std::size_t>(g) * units_;
  }

  ChainLayout layout_;
  chains::Schedule schedule_;
  std::size_t units_;
  // The run's inputs, while it runs.
  const chains::CountTable* table_ = nullptr;
  const chains::Priors* priors_ = nullptr;
  ChainKey key_{};
  // State.
  std::vector<double> rates_;              // per group
  std::vector<double> log_rates_;          // per group
  std::vector<double> scaled_;             // per group: sum_k u / s of the last cell means
  std::vector<double> inverse_scale_;      // per column
  std::array<double, 2> log_scale_sum_{};  // sum_k ln s_k
  std::array<double, 2> log_phi_{};
  std::array<double, 2> phi_{};
  std::vector<BlockSums> block_sums_;
  std::vector<double> gamma_scratch_;  // a pass's cell gamma draws, per group unit-major
  std::array<std::size_t, 2> scratch_first_{};
  std::array<std::vector<GammaSetup>, 2> cell_setups_;  // shapes c + phi_g, c < kCachedSetups
  PassInputs pass_;
  // The per-unit model's state (empty under the common one).
  std::vector<double> unit_log_phi_;      // x_j
  std::vector<double> unit_phi_;          // phi_j
  std::vector<double> abundance_;         // c_j = l_j - mean l
  std::vector<double> rate_prior_scale_;  // b_j = kUnitRatePriorShape m_j
  std::vector<double> unit_k_;            // per group: the unit's K of the last cell means
  std::vector<double> unit_l_;            // per group: its L
  std::vector<double> unit_m_;            // per group: its M
  double abundance_squares_ = 0.0;        // sum c_j^2
  double mean_abundance_ = 0.0;           // mean l
  double trend_centre_ = 0.0;             // alpha + gamma mean l
  double trend_slope_ = 0.0;              // gamma
  double trend_variance_ = 1.0;           // tau^2
  // Kept.
  std::vector<double> unit_phi_sum_;
  DispersionTrend trend_sum_;
  std::vector<double> rate_sums_;
  std::array<double, 2> phi_sum_{};
  std::array<std::vector<double>, 2> phi_trace_;
  std::vector<double> theta_trace_;
  std::array<std::vector<double>, 2> beta_trace_;
  std::array<std::vector<double>, 3> trend_trace_;  // alpha, gamma, tau
  std::vector<double> log_ratios_;
  std::vector<double> unit_log_phi_draws_;
  // The joint update (UnitSampler::joint, the per-unit model only): each unit's
  // (ln lambda_1, ln lambda_2) in log_rates_ and ln phi_j in unit_log_phi_, the last mode of
  // each unit, the columns' scale factors and their logarithms.
  bool joint_ = false;
  JointSettings joint_settings_;
  GammaSetup t_setup_{};
  std::vector<double> joint_mode_;  // 3 per unit
  std::vector<double> column_scale_;
  std::vector<double> column_log_scale_;
  // Its non-centred trend steps: z_j = (x_j - mu_j) / tau held while (centre, slope, ln tau)
  // take random-walk steps, each block's log likelihood and the steps' log scales (adapted in
  // the burn-in).
  Executor* executor_ = nullptr;
  std::vector<double> noncentred_z_;
  std::vector<double> noncentred_block_;
  std::array<double, 3> noncentred_log_scale_{};
  // The marginal sampler (UnitSampler::marginal): its set-up, its proposal's t's and each
  // unit's state.
  bool marginal_ = false;
  const MarginalSetup* marginal_setup_ = nullptr;
  MarginalMixture marginal_mixture_;
  std::vector<MarginalUnitState> marginal_state_;
  // The trend after each sweep, the start's first (run_trend_path).
  std::vector<TrendState> trend_path_;
};

}  // namespace discotune::engine
