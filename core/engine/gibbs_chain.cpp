// The fast engine's blocked Gibbs chain (see gibbs_chain.hpp).
#include "engine/gibbs_chain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/chain_streams.hpp"
#include "engine/dispersion_update.hpp"
#include "engine/log_product.hpp"
#include "engine/portable_math.hpp"
#include "engine/unit_marginal.hpp"

namespace discotune::engine {

ChainLayout ChainLayout::two_group(std::int32_t n_units, std::array<std::int32_t, 2> reps,
                                   DispersionModel dispersion, UnitSampler unit_sampler) {
  return {n_units,     2,          {GroupColumns{0, reps[0]}, GroupColumns{reps[0], reps[1]}},
          true,        dispersion, false,
          unit_sampler};
}

ChainLayout ChainLayout::pooled(std::int32_t n_units, std::array<std::int32_t, 2> reps) {
  return {n_units,
          1,
          {GroupColumns{0, reps[0] + reps[1]}, GroupColumns{0, 0}},
          false,
          DispersionModel::common};
}

GibbsChain::GibbsChain(const ChainLayout& layout, chains::Schedule schedule)
    : layout_(layout), schedule_(schedule), units_(chains::extent(layout.n_units)) {
  const auto groups = static_cast<std::size_t>(layout_.n_groups);
  // The joint and the marginal updates draw no cell means: no cell draws, no unit sums of them.
  const bool cell_means = !per_unit() || layout_.unit_sampler == UnitSampler::augmented;
  rates_.assign(groups * units_, 0.0);
  log_rates_.assign(groups * units_, 0.0);
  if (cell_means) scaled_.assign(groups * units_, 0.0);
  rate_sums_.assign(groups * units_, 0.0);
  inverse_scale_.assign(static_cast<std::size_t>(layout_.groups[0].reps) +
                            static_cast<std::size_t>(layout_.groups[1].reps),
                        0.0);
  for (int g = 0; g < layout_.n_groups && cell_means; ++g) {
    scratch_first_[g] = gamma_scratch_.size();
    gamma_scratch_.resize(gamma_scratch_.size() +
                          units_ * static_cast<std::size_t>(layout_.groups[g].reps));
  }
  const std::size_t blocks = (units_ + kUnitsPerBlock - 1) / kUnitsPerBlock;
  block_sums_.assign(blocks, BlockSums{});
  const std::size_t sweeps = chains::extent(schedule_.sweeps());
  for (std::size_t g = 0; g < groups; ++g) {
    cell_setups_[g].assign(kCachedSetups, GammaSetup{});
    phi_trace_[g].assign(sweeps, 0.0);
    if (!per_unit()) beta_trace_[g].assign(sweeps, 0.0);
  }
  const std::size_t keep = chains::extent(schedule_.n_keep);
  if (layout_.keep_log_ratios) log_ratios_.assign(keep * units_, 0.0);
  if (!per_unit()) theta_trace_.assign(sweeps, 0.0);
  if (per_unit()) {
    for (auto& trace : trend_trace_) trace.assign(sweeps, 0.0);
    if (layout_.keep_unit_dispersions) unit_log_phi_draws_.assign(keep * units_, 0.0);
    unit_log_phi_.assign(units_, 0.0);
    unit_phi_.assign(units_, 0.0);
    abundance_.assign(units_, 0.0);
    if (cell_means) {
      unit_k_.assign(groups * units_, 0.0);
      unit_l_.assign(groups * units_, 0.0);
      unit_m_.assign(groups * units_, 0.0);
    }
    unit_phi_sum_.assign(units_, 0.0);
    rate_prior_scale_.assign(units_, 0.0);
    configure_joint();
  }
}

// The joint update's working memory: the per-unit model only.
void GibbsChain::configure_joint() {
  marginal_ = layout_.unit_sampler == UnitSampler::marginal;
  if (marginal_) {
    marginal_mixture_ = marginal_mixture();
    marginal_state_.assign(units_, MarginalUnitState{});
    trend_path_.assign(chains::extent(schedule_.sweeps()) + 1, TrendState{});
    return;
  }
  joint_ = layout_.unit_sampler == UnitSampler::joint;
  if (!joint_) return;
  t_setup_ = gamma_setup(0.5 * joint_settings_.degrees_of_freedom);
  noncentred_z_.assign(units_, 0.0);
  noncentred_block_.assign(block_sums_.size(), 0.0);
  joint_mode_.assign(3 * units_, 0.0);
  column_scale_.assign(inverse_scale_.size(), 0.0);
  column_log_scale_.assign(inverse_scale_.size(), 0.0);
}

const std::vector<double>& GibbsChain::trace(ChainParameter parameter) const {
  switch (parameter) {
    case ChainParameter::phi_group2:
      return phi_trace_[1];
    case ChainParameter::theta:
      return theta_trace_;
    case ChainParameter::beta_group1:
      return beta_trace_[0];
    case ChainParameter::beta_group2:
      return beta_trace_[1];
    case ChainParameter::trend_alpha:
      return trend_trace_[0];
    case ChainParameter::trend_gamma:
      return trend_trace_[1];
    case ChainParameter::trend_tau:
      return trend_trace_[2];
    default:  // phi_group1, phi_at_mean_abundance, phi_pooled: the first group's phi
      return phi_trace_[0];
  }
}

void GibbsChain::start(const chains::CountTable& table, bool dispersed) {
  std::fill(rate_sums_.begin(), rate_sums_.end(), 0.0);
  for (std::size_t c = 0; c < inverse_scale_.size(); ++c) {
    inverse_scale_[c] = 1.0 / static_cast<double>(table.scale_factors[c]);
  }
  for (int g = 0; g < layout_.n_groups; ++g) {
    const GroupColumns columns = layout_.groups[g];
    double* rates = group_slot(rates_, g);
    start_rates(table, columns, 0, layout_.n_units, rates);
    double log_scales = 0.0;
    for (std::int32_t k = 0; k < columns.reps; ++k) {
      log_scales =
          log_scales + portable_log(static_cast<double>(table.scale_factors[columns.first + k]));
    }
    log_scale_sum_[g] = log_scales;
    phi_[g] = start_dispersion(table, columns);
    log_phi_[g] = portable_log(phi_[g]);
    pass_.phi[g] = phi_[g];
    phi_sum_[g] = 0.0;
    for (std::int32_t c = 0; c < kCachedSetups; ++c) {
      cell_setups_[g][c] = gamma_setup(static_cast<double>(c) + phi_[g]);
    }
  }
  if (per_unit()) start_per_unit(table);
  if (marginal_) {
    start_marginal(dispersed);
    return;
  }
  if (dispersed) disperse_start();
  if (joint_) start_joint();
}

// The marginal sampler starts the trend at its mode and every unit at its proposal's mode given
// it, or, for a dispersed start, at a draw from that proposal (from the block's stream of
// sweep 0).
void GibbsChain::start_marginal(bool dispersed) {
  if (marginal_setup_ == nullptr) throw std::logic_error("the marginal sampler has no set-up");
  const MarginalSetup& setup = *marginal_setup_;
  marginal_mixture_ = marginal_mixture(setup.design);
  const std::array<double, 3>& mode = setup.trend.normal.mode;
  trend_centre_ = mode[0];
  trend_slope_ = mode[1];
  trend_variance_ = portable_exp(2.0 * mode[2]);
  executor_->for_each(block_sums_.size(), [&](std::size_t b) {
    const auto begin = static_cast<std::int32_t>(b * kUnitsPerBlock);
    const std::int32_t end = std::min(layout_.n_units, begin + kUnitsPerBlock);
    Stream stream = chain_stream(key_, b, 0, ChainPhase::unit_marginal, 0);
    JointUnit unit = marginal_unit(trend_variance_);
    for (std::int32_t j = begin; j < end; ++j) {
      const auto at = static_cast<std::size_t>(j);
      point_marginal_unit(setup, j, unit);
      unit.prior_mean = trend_centre_ + trend_slope_ * abundance_[at];
      MarginalUnitState& state = marginal_state_[at];
      state = marginal_start(dispersed ? &stream : nullptr, unit, setup.curves[at],
                             setup.anchors[at], marginal_mixture_);
      group_slot(log_rates_, 0)[at] = state.theta[0];
      group_slot(log_rates_, 1)[at] = state.theta[1];
      unit_log_phi_[at] = state.theta[2];
      unit_phi_[at] = portable_exp(state.theta[2]);
    }
  });
}

JointUnit GibbsChain::marginal_unit(double trend_variance) const {
  JointUnit unit = engine::marginal_unit(*table_, *marginal_setup_);
  unit.prior_precision = 1.0 / trend_variance;
  return unit;
}

void GibbsChain::start_joint() {
  const chains::CountTable& table = *table_;
  for (std::size_t c = 0; c < column_scale_.size(); ++c) {
    column_scale_[c] = static_cast<double>(table.scale_factors[c]);
    column_log_scale_[c] = portable_log(column_scale_[c]);
  }
  noncentred_log_scale_ = {kTrendStepLogScale, kTrendStepLogScale, kTrendStepLogScale};
  for (int g = 0; g < 2; ++g) {
    const double* rates = group_slot(rates_, g);
    double* log_rates = group_slot(log_rates_, g);
    const GroupColumns columns = layout_.groups[g];
    double scale = 0.0;
    for (std::int32_t k = 0; k < columns.reps; ++k)
      scale = scale + column_scale_[columns.first + k];
    for (std::size_t j = 0; j < units_; ++j) {
      log_rates[j] = portable_log(rates[j]);
      double count = 0.5;
      for (std::int32_t k = 0; k < columns.reps; ++k) {
        count = count +
                static_cast<double>(table.count(static_cast<std::int32_t>(j), columns.first + k));
      }
      joint_mode_[3 * j + static_cast<std::size_t>(g)] = portable_log(count / scale);
    }
  }
  for (std::size_t j = 0; j < units_; ++j) joint_mode_[3 * j + 2] = unit_log_phi_[j];
}

void GibbsChain::disperse_start() {
  Stream stream = chain_stream(key_, kGlobalBlock, 0, ChainPhase::chain_start, 0);
  if (per_unit()) {
    trend_centre_ = trend_centre_ + kStartSpread * draw_normal(stream);
  } else {
    for (int g = 0; g < layout_.n_groups; ++g) {
      const double moved = portable_exp(log_phi_[g] + kStartSpread * draw_normal(stream));
      phi_[g] = std::clamp(moved, kMinStartDispersion, kMaxStartDispersion);
      log_phi_[g] = portable_log(phi_[g]);
      pass_.phi[g] = phi_[g];
      for (std::int32_t c = 0; c < kCachedSetups; ++c) {
        cell_setups_[g][c] = gamma_setup(static_cast<double>(c) + phi_[g]);
      }
    }
  }
  for (int g = 0; g < layout_.n_groups; ++g) {
    double* rates = group_slot(rates_, g);
    for (std::size_t j = 0; j < units_; ++j) {
      rates[j] = rates[j] * portable_exp(kRateStartSpread * draw_normal(stream));
    }
  }
  if (!per_unit()) return;
  for (std::size_t j = 0; j < units_; ++j) {
    unit_log_phi_[j] = unit_log_phi_[j] + kStartSpread * draw_normal(stream);
    unit_phi_[j] = portable_exp(unit_log_phi_[j]);
  }
}

void GibbsChain::start_per_unit(const chains::CountTable& table) {
  log_mean_counts(table, abundance_.data());
  double total = 0.0;
  for (std::int32_t j = 0; j < layout_.n_units; ++j) {
    rate_prior_scale_[j] = kUnitRatePriorShape * portable_exp(abundance_[j]);
    total = total + abundance_[j];
  }
  mean_abundance_ = total / static_cast<double>(layout_.n_units);
  abundance_squares_ = 0.0;
  for (std::int32_t j = 0; j < layout_.n_units; ++j) {
    abundance_[j] = abundance_[j] - mean_abundance_;
    abundance_squares_ = abundance_squares_ + abundance_[j] * abundance_[j];
  }
  const double start = 0.5 * (log_phi_[0] + log_phi_[1]);
  std::fill(unit_log_phi_.begin(), unit_log_phi_.end(), start);
  std::fill(unit_phi_.begin(), unit_phi_.end(), portable_exp(start));
  std::fill(unit_phi_sum_.begin(), unit_phi_sum_.end(), 0.0);
  trend_centre_ = start;
  trend_slope_ = 0.0;
  trend_variance_ = 1.0;
  trend_sum_ = DispersionTrend{};
}

void GibbsChain::run(const chains::CountTable& table, const chains::Priors& priors,
                     const ChainKey& key, Executor& executor, const chains::SweepProgress* progress,
                     bool dispersed_start) {
  table_ = &table;
  priors_ = &priors;
  key_ = key;
  executor_ = &executor;
  start(table, dispersed_start);
  const std::int64_t sweeps = schedule_.sweeps();
  const auto piece = [this](std::size_t b) { run_block(b); };
  for (std::int64_t pass = 1; pass <= sweeps + 1; ++pass) {
    pass_.cell_sweep = pass <= sweeps ? pass : 0;
    pass_.rate_sweep = pass - 1;
    const bool kept = pass_.rate_sweep > 0 && pass_.rate_sweep > schedule_.n_burnin;
    pass_.kept_index = kept ? pass_.rate_sweep - schedule_.n_burnin - 1 : -1;
    executor.for_each(block_sums_.size(), piece);
    if (pass <= sweeps) global_step(pass);
    if (pass >= 2 && progress != nullptr) (*progress)(pass - 1, sweeps);
  }
  table_ = nullptr;
  priors_ = nullptr;
}

void GibbsChain::run_trend_path(const chains::CountTable& table, const chains::Priors& priors,
                                const ChainKey& key, Executor& executor, bool dispersed_start) {
  if (!marginal_) throw std::logic_error("only the marginal sampler runs block by block");
  table_ = &table;
  priors_ = &priors;
  key_ = key;
  executor_ = &executor;
  start(table, dispersed_start);
  trend_path_[0] = current_trend();
  const std::int64_t sweeps = schedule_.sweeps();
  for (std::int64_t sweep = 1; sweep <= sweeps; ++sweep) {
    draw_marginal_trend(sweep, sweep > schedule_.n_burnin);
    trend_path_[static_cast<std::size_t>(sweep)] = current_trend();
  }
}

void GibbsChain::run_unit_block(std::size_t b, const KeptDraws& kept) {
  const auto begin = static_cast<std::int32_t>(b * kUnitsPerBlock);
  const std::int32_t end = std::min(layout_.n_units, begin + kUnitsPerBlock);
  const std::int64_t sweeps = schedule_.sweeps();
  for (std::int64_t sweep = 1; sweep <= sweeps; ++sweep) {
    update_block_joint(b, begin, end, sweep, trend_path_[static_cast<std::size_t>(sweep - 1)],
                       kept);
  }
}

void GibbsChain::run_block(std::size_t b) {
  const auto begin = static_cast<std::int32_t>(b * kUnitsPerBlock);
  const std::int32_t end = std::min(layout_.n_units, begin + kUnitsPerBlock);
  if (joint_ || marginal_) {
    if (pass_.cell_sweep == 0) return;
    const auto first = static_cast<std::size_t>(begin);
    const KeptDraws kept{log_ratios_.empty() ? nullptr : log_ratios_.data() + first,
                         unit_log_phi_draws_.empty() ? nullptr : unit_log_phi_draws_.data() + first,
                         units_};
    update_block_joint(b, begin, end, pass_.cell_sweep, current_trend(), kept);
    return;
  }
  if (per_unit()) {
    if (pass_.rate_sweep > 0) draw_block_rates<true>(b, begin, end);
    if (pass_.cell_sweep > 0) {
      draw_block_cells<true>(b, begin, end);
      update_block_dispersions(b, begin, end);
    }
    return;
  }
  if (pass_.rate_sweep > 0) draw_block_rates<false>(b, begin, end);
  if (pass_.cell_sweep > 0) draw_block_cells<false>(b, begin, end);
}

template <bool PerUnit>
void GibbsChain::draw_block_rates(std::size_t b, std::int32_t begin, std::int32_t end) {
  const bool kept = pass_.kept_index >= 0;
  for (int g = 0; g < layout_.n_groups; ++g) {
    Stream stream = chain_stream(key_, b, pass_.rate_sweep, ChainPhase::rates, g);
    const double phi = pass_.phi[g];
    const GammaSetup& setup = pass_.rate_setup[g];
    double* rates = group_slot(rates_, g);
    double* log_rates = group_slot(log_rates_, g);
    const double* scaled = group_slot(scaled_, g);
    double* sums = group_slot(rate_sums_, g);
    if constexpr (PerUnit) {
      const double reps = static_cast<double>(layout_.groups[g].reps);
      for (std::int32_t j = begin; j < end; ++j) {
        const double unit_phi = unit_phi_[j];
        rates[j] = (rate_prior_scale_[j] + unit_phi * scaled[j]) /
                   draw_standard_gamma(stream, gamma_setup(kUnitRatePriorShape + unit_phi * reps));
      }
    } else {
      const double beta = pass_.beta[g];
      for (std::int32_t j = begin; j < end; ++j) {
        rates[j] = (beta + phi * scaled[j]) / draw_standard_gamma(stream, setup);
      }
    }
    if (!kept) continue;
    for (std::int32_t j = begin; j < end; ++j) sums[j] = sums[j] + rates[j];
    if (!layout_.keep_log_ratios) continue;
    for (std::int32_t j = begin; j < end; ++j) log_rates[j] = portable_log(rates[j]);
  }
  if (!kept || !layout_.keep_log_ratios) return;
  const double* first = group_slot(log_rates_, 0);
  const double* second = group_slot(log_rates_, 1);
  double* d = log_ratios_.data() + static_cast<std::size_t>(pass_.kept_index) * units_;
  for (std::int32_t j = begin; j < end; ++j) d[j] = second[j] - first[j];
}

namespace {

// The dispersion in the shapes y + phi of a group's cell draws: the group's phi, whose set-ups
// for the counts below kCachedSetups are made once per pass, or under the per-unit model each
// unit's phi_j.
struct CellShapes {
  double phi;
  const GammaSetup* cached;
  const double* unit_phi;
};

// A block's gamma draws G(y + phi) of one group's cells, unit-major into `gammas`. They come
// before the arithmetic on them so that this loop carries nothing but the stream, which lets
// the processor overlap the draws.
template <bool PerUnit>
inline void draw_cell_gammas(Stream& stream, const chains::CountTable& table, GroupColumns columns,
                             std::int32_t begin, std::int32_t end, const CellShapes& shapes,
                             double* gammas) {
  const auto reps = static_cast<std::size_t>(columns.reps);
  for (std::int32_t j = begin; j < end; ++j) {
    double* unit = gammas + static_cast<std::size_t>(j) * reps;
    for (std::int32_t k = 0; k < columns.reps; ++k) {
      const std::int32_t y = table.count(j, columns.first + k);
      if constexpr (PerUnit) {
        unit[k] =
            draw_standard_gamma(stream, gamma_setup(static_cast<double>(y) + shapes.unit_phi[j]));
      } else {
        unit[k] =
            y >= 0 && y < kCachedSetups
                ? draw_standard_gamma(stream, shapes.cached[y])
                : draw_standard_gamma(stream, gamma_setup(static_cast<double>(y) + shapes.phi));
      }
    }
  }
}

// One unit's cell means u = G / (ratio / s + 1) from its gamma draws, ratio = phi / lambda,
// each added to the group's product (and, under the per-unit model, to the unit's own);
// returns sum_k u / s.
template <bool PerUnit>
inline double unit_cell_means(const double* unit, double ratio, const double* inverse_scale,
                              std::int32_t reps, LogProduct& cell_means, LogProduct& unit_means) {
  double t = 0.0;
  for (std::int32_t k = 0; k < reps; ++k) {
    const double inverse_s = inverse_scale[k];
    const double u = unit[k] / (ratio * inverse_s + 1.0);
    t = t + u * inverse_s;
    cell_means.add(u);
    if constexpr (PerUnit) unit_means.add(u);
  }
  return t;
}

}  // namespace

template <bool PerUnit>
void GibbsChain::draw_block_cells(std::size_t b, std::int32_t begin, std::int32_t end) {
  BlockSums sums;
  for (int g = 0; g < layout_.n_groups; ++g) {
    Stream stream = chain_stream(key_, b, pass_.cell_sweep, ChainPhase::cell_means, g);
    const GroupColumns columns = layout_.groups[g];
    const double phi = pass_.phi[g];
    const double* rates = group_slot(rates_, g);
    double* scaled = group_slot(scaled_, g);
    double k_sum = 0.0, reciprocal_sum = 0.0;
    LogProduct cell_means, rate_product;
    const auto reps = static_cast<std::size_t>(columns.reps);
    double* gammas = gamma_scratch_.data() + scratch_first_[g];
    draw_cell_gammas<PerUnit>(stream, *table_, columns, begin, end,
                              {phi, cell_setups_[g].data(), unit_phi_.data()}, gammas);
    const double* inverse_scale = inverse_scale_.data() + static_cast<std::size_t>(columns.first);
    for (std::int32_t j = begin; j < end; ++j) {
      const double lambda = rates[j];
      const double ratio = (PerUnit ? unit_phi_[j] : phi) / lambda;
      LogProduct unit_means;
      const double t =
          unit_cell_means<PerUnit>(gammas + static_cast<std::size_t>(j) * reps, ratio,
                                   inverse_scale, columns.reps, cell_means, unit_means);
      scaled[j] = t;
      if constexpr (PerUnit) {
        group_slot(unit_k_, g)[j] = t / lambda;
        group_slot(unit_l_, g)[j] = unit_means.log();
        group_slot(unit_m_, g)[j] =
            static_cast<double>(columns.reps) * portable_log(lambda) + log_scale_sum_[g];
      }
      k_sum = k_sum + t / lambda;
      rate_product.add(lambda);
      reciprocal_sum = reciprocal_sum + 1.0 / lambda;
    }
    sums.scaled[g] = k_sum;
    sums.log_means[g] = cell_means.log();
    sums.log_rates[g] = rate_product.log();
    sums.reciprocal[g] = reciprocal_sum;
  }
  block_sums_[b] = sums;
}

void GibbsChain::update_block_dispersions(std::size_t b, std::int32_t begin, std::int32_t end) {
  Stream stream = chain_stream(key_, b, pass_.cell_sweep, ChainPhase::unit_dispersion, 0);
  const double cells =
      static_cast<double>(layout_.groups[0].reps) + static_cast<double>(layout_.groups[1].reps);
  const double prior_precision = 1.0 / trend_variance_;
  const bool kept = pass_.cell_sweep > schedule_.n_burnin;
  BlockSums& sums = block_sums_[b];
  for (std::int32_t j = begin; j < end; ++j) {
    const auto at = static_cast<std::size_t>(j);
    // The likelihood of the unit's cells: the group dispersion posterior with prior shape 0 and
    // 1/theta = 0.
    const dispersion::PosteriorInputs in{0.0,
                                         std::numeric_limits<double>::infinity(),
                                         unit_k_[at] + unit_k_[units_ + at],
                                         unit_l_[at] + unit_l_[units_ + at],
                                         unit_m_[at] + unit_m_[units_ + at],
                                         cells};
    const double mu = trend_centre_ + trend_slope_ * abundance_[at];
    const double curvature = -1.0 / dispersion::proposal_variance_with<PortableMath>(in, mu);
    const double precision =
        (std::isfinite(curvature) && curvature > 0.0 ? curvature : 0.0) + prior_precision;
    const double step = kRandomWalkScale / std::sqrt(precision);
    const auto log_target = [&](double x) {
      const double e = x - mu;
      return -dispersion::negative_log_posterior_with<PortableMath>(in, x) -
             0.5 * prior_precision * (e * e);
    };
    double x = unit_log_phi_[at];
    double current = log_target(x);
    for (int i = 0; i < kUnitDispersionSteps; ++i) {
      const double proposal = x + step * draw_normal(stream);
      const double target = log_target(proposal);
      const double u = stream.uniform();
      if (std::isfinite(target) && portable_log(u) < target - current) {
        x = proposal;
        current = target;
      }
    }
    unit_log_phi_[at] = x;
    unit_phi_[at] = portable_exp(x);
    if (kept) unit_phi_sum_[at] = unit_phi_sum_[at] + unit_phi_[at];
    if (kept && !unit_log_phi_draws_.empty()) {
      const auto t = static_cast<std::size_t>(pass_.cell_sweep - schedule_.n_burnin - 1);
      unit_log_phi_draws_[t * units_ + at] = x;
    }
    sums.x = sums.x + x;
    sums.xc = sums.xc + x * abundance_[at];
    sums.xx = sums.xx + x * x;
  }
}

void GibbsChain::update_block_joint(std::size_t b, std::int32_t begin, std::int32_t end,
                                    std::int64_t sweep, const TrendState& trend,
                                    const KeptDraws& kept_draws) {
  Stream stream = chain_stream(key_, b, sweep,
                               marginal_ ? ChainPhase::unit_marginal : ChainPhase::unit_joint, 0);
  const bool kept = sweep > schedule_.n_burnin;
  const auto t = static_cast<std::size_t>(kept ? sweep - schedule_.n_burnin - 1 : 0);
  double* kept_ratios =
      kept_draws.log_ratios != nullptr ? kept_draws.log_ratios + t * kept_draws.stride : nullptr;
  double* kept_log_phi =
      kept_draws.log_phi != nullptr ? kept_draws.log_phi + t * kept_draws.stride : nullptr;
  double* first = group_slot(log_rates_, 0);
  double* second = group_slot(log_rates_, 1);
  BlockSums sums;
  JointUnit unit =
      marginal_
          ? marginal_unit(trend.variance)
          : JointUnit{
                table_, 0,   column_scale_.data(), column_log_scale_.data(), kUnitRatePriorShape,
                0.0,    0.0, 1.0 / trend.variance};
  for (std::int32_t j = begin; j < end; ++j) {
    const auto at = static_cast<std::size_t>(j);
    const auto i = static_cast<std::size_t>(j - begin);
    unit.unit = j;
    unit.rate_scale = rate_prior_scale_[at];
    if (marginal_) point_marginal_unit(*marginal_setup_, j, unit);
    unit.prior_mean = trend.centre + trend.slope * abundance_[at];
    std::array<double, 3> theta = {first[at], second[at], unit_log_phi_[at]};
    if (marginal_) {
      marginal_steps(stream, unit, marginal_setup_->curves[at], marginal_setup_->anchors[at],
                     marginal_mixture_, kMarginalSteps, marginal_state_[at]);
      theta = marginal_state_[at].theta;
    } else {
      double* mode = joint_mode_.data() + 3 * at;
      const JointProposal proposal =
          joint_proposal(unit, {mode[0], mode[1], mode[2]}, joint_settings_);
      for (int k = 0; k < 3; ++k) mode[k] = proposal.mode[k];
      joint_steps(stream, unit, proposal, joint_settings_, t_setup_, theta);
    }
    first[at] = theta[0];
    second[at] = theta[1];
    const double x = theta[2];
    unit_log_phi_[at] = x;
    unit_phi_[at] = portable_exp(x);
    if (kept) {
      for (int g = 0; g < 2; ++g) {
        const double rate = portable_exp(theta[static_cast<std::size_t>(g)]);
        group_slot(rates_, g)[at] = rate;
        group_slot(rate_sums_, g)[at] = group_slot(rate_sums_, g)[at] + rate;
      }
      if (kept_ratios != nullptr) kept_ratios[i] = theta[1] - theta[0];
      unit_phi_sum_[at] = unit_phi_sum_[at] + unit_phi_[at];
      if (kept_log_phi != nullptr) kept_log_phi[i] = x;
    }
    sums.x = sums.x + x;
    sums.xc = sums.xc + x * abundance_[at];
    sums.xx = sums.xx + x * x;
  }
  block_sums_[b] = sums;
}

// The marginal sampler's trend: a draw from the normal approximation of its marginal posterior
// in (centre, slope, ln tau), whatever the units' values.
void GibbsChain::draw_marginal_trend(std::int64_t sweep, bool kept) {
  Stream stream = chain_stream(key_, kGlobalBlock, sweep, ChainPhase::trend_marginal, 0);
  const std::array<double, 3> z = {draw_normal(stream), draw_normal(stream), draw_normal(stream)};
  const TrendApproximation& trend = marginal_setup_->trend;
  const std::array<double, 3> t = proposal_point(trend.normal, z, 1.0);
  trend_centre_ = t[0];
  trend_slope_ = trend.has_slope ? t[1] : 0.0;
  trend_variance_ = portable_exp(2.0 * t[2]);
  record_trend(sweep, kept);
}

void GibbsChain::draw_trend(std::int64_t sweep, bool kept, const BlockSums& total) {
  if (marginal_) {
    draw_marginal_trend(sweep, kept);
    return;
  }
  const double x = total.x, xc = total.xc, xx = total.xx;
  const double n = static_cast<double>(layout_.n_units);
  const double mean = x / n;
  const double slope = abundance_squares_ > 0.0 ? xc / abundance_squares_ : 0.0;
  const double residual = std::max(0.0, (xx - x * mean) - slope * xc);
  Stream stream = chain_stream(key_, kGlobalBlock, sweep, ChainPhase::dispersion_trend, 0);
  const double shape = kTrendPriorShape + 0.5 * std::max(0.0, n - 2.0);
  trend_variance_ =
      (kTrendPriorScale + 0.5 * residual) / draw_standard_gamma(stream, gamma_setup(shape));
  const double tau = std::sqrt(trend_variance_);
  trend_centre_ = mean + tau / std::sqrt(n) * draw_normal(stream);
  const double slope_draw = draw_normal(stream);
  trend_slope_ =
      abundance_squares_ > 0.0 ? slope + tau / std::sqrt(abundance_squares_) * slope_draw : 0.0;
  if (joint_) interweave_trend(sweep);
  record_trend(sweep, kept);
}

void GibbsChain::record_trend(std::int64_t sweep, bool kept) {
  const double tau = std::sqrt(trend_variance_);
  const double phi_at_mean = portable_exp(trend_centre_);
  const auto at = static_cast<std::size_t>(sweep - 1);
  trend_trace_[0][at] = trend_centre_ - trend_slope_ * mean_abundance_;
  trend_trace_[1][at] = trend_slope_;
  trend_trace_[2][at] = tau;
  for (int g = 0; g < layout_.n_groups; ++g) {
    phi_[g] = phi_at_mean;
    log_phi_[g] = trend_centre_;
    phi_trace_[g][static_cast<std::size_t>(sweep - 1)] = phi_at_mean;
    if (kept) phi_sum_[g] = phi_sum_[g] + phi_at_mean;
  }
  if (!kept) return;
  const double alpha = trend_centre_ - trend_slope_ * mean_abundance_;
  trend_sum_.alpha = trend_sum_.alpha + alpha;
  trend_sum_.gamma = trend_sum_.gamma + trend_slope_;
  trend_sum_.tau = trend_sum_.tau + tau;
}

double GibbsChain::noncentred_log_likelihood(const std::array<double, 3>& trend, bool set_z) {
  const double tau = portable_exp(trend[2]);
  const double old_tau = std::sqrt(trend_variance_);
  executor_->for_each(block_sums_.size(), [&](std::size_t b) {
    const auto begin = static_cast<std::int32_t>(b * kUnitsPerBlock);
    const std::int32_t end = std::min(layout_.n_units, begin + kUnitsPerBlock);
    const double* first = group_slot(log_rates_, 0);
    const double* second = group_slot(log_rates_, 1);
    JointUnit unit{
        table_, 0,  column_scale_.data(), column_log_scale_.data(), kUnitRatePriorShape, 0.0,
        0.0,    0.0};
    double total = 0.0;
    for (std::int32_t j = begin; j < end; ++j) {
      const auto at = static_cast<std::size_t>(j);
      if (set_z) {
        const double mu = trend_centre_ + trend_slope_ * abundance_[at];
        noncentred_z_[at] = (unit_log_phi_[at] - mu) / old_tau;
      }
      unit.unit = j;
      unit.rate_scale = rate_prior_scale_[at];
      const double x = trend[0] + trend[1] * abundance_[at] + tau * noncentred_z_[at];
      total = total + joint_log_posterior(unit, {first[at], second[at], x});
    }
    noncentred_block_[b] = total;
  });
  return reduce_in_order(noncentred_block_, 0.0,
                         [](double total, double block) { return total + block; });
}

// One random-walk step of coordinate k of (centre, slope, ln tau), its scale adapted towards an
// acceptance of 0.44 in the burn-in and fixed afterwards.
void GibbsChain::interweave_step(Stream& stream, int k, std::int64_t sweep,
                                 std::array<double, 3>& trend, double& current) {
  const auto log_prior = [](double s) {
    return -2.0 * kTrendPriorShape * s - kTrendPriorScale * portable_exp(-2.0 * s);
  };
  std::array<double, 3> proposal = trend;
  proposal[k] = proposal[k] + portable_exp(noncentred_log_scale_[k]) * draw_normal(stream);
  const double target = noncentred_log_likelihood(proposal, false);
  const double log_u = portable_log(stream.uniform());
  double log_ratio = target - current;
  if (k == 2) log_ratio = log_ratio + (log_prior(proposal[2]) - log_prior(trend[2]));
  const bool accept = std::isfinite(target) && log_u < log_ratio;
  if (accept) {
    trend = proposal;
    current = target;
  }
  if (sweep > schedule_.n_burnin) return;
  const double rate = 1.0 / std::sqrt(static_cast<double>(sweep));
  noncentred_log_scale_[k] =
      noncentred_log_scale_[k] + rate * ((accept ? 1.0 : 0.0) - kTrendStepAcceptance);
}

// The trend's non-centred steps after its conjugate draw (an interweaving of the two
// parametrisations): with every z_j held, one random-walk step on each of the centre, the slope
// and ln tau per round, under the flat priors and tau^2 ~ InvGamma(kTrendPriorShape,
// kTrendPriorScale) (on ln tau: -2 a ln tau - b / tau^2); then every x_j is moved with them.
void GibbsChain::interweave_trend(std::int64_t sweep) {
  Stream stream = chain_stream(key_, kGlobalBlock, sweep, ChainPhase::trend_interweave, 0);
  std::array<double, 3> trend = {trend_centre_, trend_slope_, 0.5 * portable_log(trend_variance_)};
  double current = noncentred_log_likelihood(trend, true);
  const int coordinates = abundance_squares_ > 0.0 ? 3 : 2;
  for (int round = 0; round < kTrendInterweaveRounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      if (k != 1 || coordinates == 3) interweave_step(stream, k, sweep, trend, current);
    }
  }
  const double tau = portable_exp(trend[2]);
  for (std::size_t j = 0; j < units_; ++j) {
    unit_log_phi_[j] = trend[0] + trend[1] * abundance_[j] + tau * noncentred_z_[j];
    unit_phi_[j] = portable_exp(unit_log_phi_[j]);
  }
  trend_centre_ = trend[0];
  trend_slope_ = trend[1];
  trend_variance_ = tau * tau;
}

void GibbsChain::global_step(std::int64_t sweep) {
  const chains::Priors& priors = *priors_;
  const int groups = layout_.n_groups;
  // The blocks' sums in block order (the per-unit model's stay 0 under the common one).
  const auto add = [groups](BlockSums total, const BlockSums& s) {
    for (int g = 0; g < groups; ++g) {
      total.scaled[g] = total.scaled[g] + s.scaled[g];
      total.log_means[g] = total.log_means[g] + s.log_means[g];
      total.log_rates[g] = total.log_rates[g] + s.log_rates[g];
      total.reciprocal[g] = total.reciprocal[g] + s.reciprocal[g];
    }
    total.x = total.x + s.x;
    total.xc = total.xc + s.xc;
    total.xx = total.xx + s.xx;
    return total;
  };
  const BlockSums total = reduce_in_order(block_sums_, BlockSums{}, add);
  const double n = static_cast<double>(layout_.n_units);
  const bool kept = sweep > schedule_.n_burnin;
  if (per_unit()) {
    // The rates' priors are fixed per unit: no rate scale to draw.
    draw_trend(sweep, kept, total);
    return;
  }
  double phi_total = 0.0;
  for (int g = 0; g < groups; ++g) phi_total = phi_total + phi_[g];
  Stream theta_stream = chain_stream(key_, kGlobalBlock, sweep, ChainPhase::dispersion_mean, 0);
  const double theta = (priors.theta_scale + phi_total) /
                       draw_standard_gamma(theta_stream, priors.theta_shape + groups);
  theta_trace_[static_cast<std::size_t>(sweep - 1)] = theta;
  for (int g = 0; g < groups; ++g) {
    const double reps = static_cast<double>(layout_.groups[g].reps);
    const double log_expectations = reps * total.log_rates[g] + n * log_scale_sum_[g];
    const dispersion::PosteriorInputs in{
        1.0, theta, total.scaled[g], total.log_means[g], log_expectations, n * reps};
    Stream phi_stream = chain_stream(key_, kGlobalBlock, sweep, ChainPhase::dispersion, g);
    update_dispersion(phi_stream, in, sweep, log_phi_[g]);
    phi_[g] = portable_exp(log_phi_[g]);
    phi_trace_[g][static_cast<std::size_t>(sweep - 1)] = phi_[g];
    if (kept) phi_sum_[g] = phi_sum_[g] + phi_[g];

    Stream beta_stream = chain_stream(key_, kGlobalBlock, sweep, ChainPhase::rate_scale, g);
    pass_.beta[g] = draw_standard_gamma(beta_stream, priors.beta_shape + n) /
                    (total.reciprocal[g] + 1.0 / priors.beta_scale);
    beta_trace_[g][static_cast<std::size_t>(sweep - 1)] = pass_.beta[g];
    pass_.phi[g] = phi_[g];
    pass_.rate_setup[g] = gamma_setup(1.0 + phi_[g] * reps);
    for (std::int32_t c = 0; c < kCachedSetups; ++c) {
      cell_setups_[g][c] = gamma_setup(static_cast<double>(c) + phi_[g]);
    }
  }
}

}  // namespace discotune::engine
