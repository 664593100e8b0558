// The fast engine's two-group fit, pooled fit and scorer (see mean_chains.hpp), on the blocked
// Gibbs chain of gibbs_chain.hpp.
#include "engine/mean_chains.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/chain_diagnostics.hpp"
#include "engine/diagnostics.hpp"
#include "engine/gibbs_chain.hpp"
#include "engine/log_ratio_summary.hpp"
#include "engine/portable_math.hpp"
#include "engine/unit_marginal.hpp"

namespace discotune::engine {
namespace {

void check_schedule(chains::Schedule schedule, std::int32_t min_keep) {
  if (schedule.n_burnin < 0) throw std::invalid_argument("n_burnin must not be negative");
  if (schedule.n_keep < min_keep) {
    throw std::invalid_argument("n_keep must be at least " + std::to_string(min_keep));
  }
}

void check_reps(std::int32_t first, std::int32_t second, bool each) {
  const bool bad =
      each ? (first < 1 || second < 1) : (first < 0 || second < 0 || first + second < 1);
  if (bad) throw std::invalid_argument("each group needs at least one replicate");
}

std::array<std::int32_t, 2> reps_of(const chains::CountTable& table) {
  return {table.reps[0], table.reps[1]};
}

}  // namespace

const char* parameter_name(ChainParameter parameter) {
  switch (parameter) {
    case ChainParameter::phi_group1:
      return "phi_group1";
    case ChainParameter::phi_group2:
      return "phi_group2";
    case ChainParameter::theta:
      return "theta";
    case ChainParameter::beta_group1:
      return "beta_group1";
    case ChainParameter::beta_group2:
      return "beta_group2";
    case ChainParameter::phi_at_mean_abundance:
      return "phi_at_mean_abundance";
    case ChainParameter::trend_alpha:
      return "trend_alpha";
    case ChainParameter::trend_gamma:
      return "trend_gamma";
    case ChainParameter::trend_tau:
      return "trend_tau";
    case ChainParameter::phi_pooled:
      return "phi_pooled";
  }
  return "phi_group1";
}

std::vector<ChainParameter> model_parameters(DispersionModel dispersion) {
  using P = ChainParameter;
  if (dispersion == DispersionModel::per_unit) {
    return {P::phi_at_mean_abundance, P::trend_alpha, P::trend_gamma, P::trend_tau};
  }
  return {P::phi_group1, P::phi_group2, P::theta, P::beta_group1, P::beta_group2};
}

void log_mean_counts(const chains::CountTable& table, double* out) {
  double scale = 0.0;
  const std::int32_t columns = table.reps[0] + table.reps[1];
  for (std::int32_t k = 0; k < columns; ++k) {
    scale = scale + static_cast<double>(table.scale_factors[k]);
  }
  for (std::int32_t j = 0; j < table.n_units; ++j) {
    double count = 0.5;
    for (std::int32_t k = 0; k < columns; ++k) {
      count = count + static_cast<double>(table.count(j, k));
    }
    out[j] = portable_log(count / scale);
  }
}

TwoGroupFit fit_two_group(const chains::CountTable& table, const chains::Priors& priors,
                          chains::Schedule schedule, const ChainKey& key, Executor& executor,
                          const chains::SweepProgress* progress) {
  return fit_two_group(table, priors, schedule, key, executor, TwoGroupOptions{}, progress);
}

namespace {

// sums + terms, element by element.
std::vector<double> add_elementwise(std::vector<double> sums, const std::vector<double>& terms) {
  for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = sums[i] + terms[i];
  return sums;
}

// The pooled posterior means of every chain's kept sweeps: the sums of the chains in order, over
// all their kept sweeps, so that one chain gives its own means. The log ratios' summaries are
// not among them.
void pool_means(const std::vector<GibbsChain>& chains, const chains::CountTable& table,
                chains::Schedule schedule, bool per_unit, TwoGroupFit& fit) {
  const std::size_t units = chains::extent(table.n_units);
  const double n = static_cast<double>(schedule.n_keep) * static_cast<double>(chains.size());
  const auto add_rates = [](std::vector<double> sums, const GibbsChain& chain) {
    return add_elementwise(std::move(sums), chain.rate_sums());
  };
  fit.rates = reduce_in_order(chains, std::vector<double>(2 * units, 0.0), add_rates);
  for (double& rate : fit.rates) rate = rate / n;
  for (int g = 0; g < 2; ++g) {
    const double sum = reduce_in_order(chains, 0.0, [g](double total, const GibbsChain& chain) {
      return total + chain.dispersion_sum(g);
    });
    fit.phi[g] = sum / n;
    fit.phi_trace[g] = chains.front().dispersion_trace(g);
  }
  fit.log_ratio_mean.resize(units);
  fit.log_ratio_sd.resize(units);
  fit.scores.resize(units);
  if (!per_unit) return;
  const auto add_unit_phi = [](std::vector<double> sums, const GibbsChain& chain) {
    return add_elementwise(std::move(sums), chain.unit_dispersion_sums());
  };
  const auto add_trend = [](DispersionTrend total, const GibbsChain& chain) {
    total.alpha = total.alpha + chain.trend_sums().alpha;
    total.gamma = total.gamma + chain.trend_sums().gamma;
    total.tau = total.tau + chain.trend_sums().tau;
    return total;
  };
  fit.unit_phi = reduce_in_order(chains, std::vector<double>(units, 0.0), add_unit_phi);
  const DispersionTrend sums = reduce_in_order(chains, DispersionTrend{}, add_trend);
  for (double& phi : fit.unit_phi) phi = phi / n;
  fit.trend = {sums.alpha / n, sums.gamma / n, sums.tau / n};
}

// Every parameter's traces, per chain.
void collect_traces(const std::vector<GibbsChain>& chains, const TwoGroupOptions& options,
                    TwoGroupFit& fit) {
  for (const ChainParameter parameter : model_parameters(options.dispersion)) {
    std::vector<std::vector<double>> traces;
    traces.reserve(chains.size());
    for (const GibbsChain& chain : chains) traces.push_back(chain.trace(parameter));
    fit.traces.push_back(std::move(traces));
  }
}

// The kept draws of the draw units, per chain.
void collect_draws(const std::vector<GibbsChain>& chains, const TwoGroupOptions& options,
                   chains::Schedule schedule, TwoGroupFit& fit) {
  const bool per_unit = options.dispersion == DispersionModel::per_unit;
  const std::size_t keep = chains::extent(schedule.n_keep);
  const std::size_t units = chains::extent(chains.front().layout().n_units);
  for (const GibbsChain& chain : chains) {
    std::vector<double> ratios, log_phi;
    ratios.reserve(options.draw_units.size() * keep);
    for (const std::int32_t unit : options.draw_units) {
      const auto j = static_cast<std::size_t>(unit);
      for (std::size_t t = 0; t < keep; ++t) {
        ratios.push_back(chain.log_ratios()[t * units + j]);
        if (per_unit) log_phi.push_back(chain.unit_log_dispersions()[t * units + j]);
      }
    }
    fit.unit_log_ratio_draws.push_back(std::move(ratios));
    if (per_unit) fit.unit_log_phi_draws.push_back(std::move(log_phi));
  }
}

// The diagnostics of the model's scalar parameters.
TwoGroupDiagnostics diagnose_parameters(const std::vector<GibbsChain>& chains,
                                        const TwoGroupOptions& options, chains::Schedule schedule) {
  TwoGroupDiagnostics diagnostics;
  std::vector<const std::vector<double>*> traces(chains.size());
  for (const ChainParameter parameter : model_parameters(options.dispersion)) {
    for (std::size_t c = 0; c < chains.size(); ++c) traces[c] = &chains[c].trace(parameter);
    diagnostics.parameters.push_back(diagnose_parameter(parameter, traces, schedule));
  }
  return diagnostics;
}

TwoGroupDiagnostics diagnose(const std::vector<GibbsChain>& chains, const TwoGroupOptions& options,
                             chains::Schedule schedule, Executor& executor) {
  TwoGroupDiagnostics diagnostics = diagnose_parameters(chains, options, schedule);
  const std::int32_t n_units = chains.front().layout().n_units;
  const bool per_unit = options.dispersion == DispersionModel::per_unit;
  const UnitsProgress progress{options.diagnostics_progress, 0,
                               (per_unit ? 2 : 1) * std::int64_t{n_units}};
  std::vector<const double*> draws(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) draws[c] = chains[c].log_ratios().data();
  diagnostics.log_ratio = diagnose_units(draws, n_units, schedule.n_keep, executor, progress);
  if (per_unit) {
    for (std::size_t c = 0; c < chains.size(); ++c) {
      draws[c] = chains[c].unit_log_dispersions().data();
    }
    diagnostics.log_phi = diagnose_units(draws, n_units, schedule.n_keep, executor,
                                         {progress.report, n_units, progress.total});
  }
  return diagnostics;
}

// One thread's working memory of a run a block of units at a time: every chain's kept draws of
// one block (chain c's from c n_keep kUnitsPerBlock on, kept sweep t of the block's unit i at
// t kUnitsPerBlock + i), pointers to each chain's, one unit's draws of every chain and, when the
// units are diagnosed, the diagnoser.
struct UnitBlockScratch {
  UnitBlockScratch(std::size_t n_chains, std::int32_t n_keep, const RankScores* scores)
      : log_ratios(n_chains * chains::extent(n_keep) * chains::extent(kUnitsPerBlock)),
        log_phi(log_ratios.size()),
        chain_draws(n_chains),
        unit_draws(n_chains * chains::extent(n_keep)) {
    if (scores != nullptr) diagnoser.emplace(static_cast<std::int32_t>(n_chains), n_keep, *scores);
  }
  std::vector<double> log_ratios;
  std::vector<double> log_phi;
  std::vector<const double*> chain_draws;
  std::vector<double> unit_draws;
  std::optional<ChainDiagnoser> diagnoser;

  // chain_draws pointed at every chain's draws in `draws` (log_ratios or log_phi).
  const double* const* chains_of(const std::vector<double>& draws) {
    const std::size_t per_chain = draws.size() / chain_draws.size();
    for (std::size_t c = 0; c < chain_draws.size(); ++c) {
      chain_draws[c] = draws.data() + c * per_chain;
    }
    return chain_draws.data();
  }
};

// The marginal sampler's chains a block of units at a time (GibbsChain::run_unit_block): each
// chain's trend path, then per block every chain through every sweep into the thread's scratch,
// and visit(b, first unit, units, scratch) before the block's draws are dropped. Each unit's sums
// run over the same draws in the same order as in a sweep-by-sweep run.
template <class Visit>
void run_unit_blocks(GibbsChain* const* chains, std::size_t n_chains,
                     const chains::CountTable& table, const chains::Priors& priors,
                     const ChainKey& key, Executor& executor, PerThread<UnitBlockScratch>& scratch,
                     Visit visit) {
  executor.for_each(n_chains, [&](std::size_t c) {
    ChainKey chain_key = key;
    chain_key.index = key.index + c;
    chains[c]->run_trend_path(table, priors, chain_key, executor, c > 0);
  });
  const std::size_t units = chains::extent(table.n_units);
  const auto stride = chains::extent(kUnitsPerBlock);
  executor.for_each(chains[0]->n_blocks(), [&](std::size_t b) {
    const std::size_t begin = b * stride;
    const std::size_t count = std::min(units, begin + stride) - begin;
    UnitBlockScratch& local = scratch.local();
    const std::size_t per_chain = local.log_ratios.size() / n_chains;
    for (std::size_t c = 0; c < n_chains; ++c) {
      chains[c]->run_unit_block(b, {local.log_ratios.data() + c * per_chain,
                                    local.log_phi.data() + c * per_chain, stride});
    }
    visit(b, begin, count, local);
  });
}

// The kept draws of those of the draw units in the block of `count` units from `begin`, into the
// fit's (sized), from the block's scratch.
void copy_draw_units(const std::vector<std::int32_t>& draw_units, std::size_t begin,
                     std::size_t count, const UnitBlockScratch& local, TwoGroupFit& fit) {
  const std::size_t n_chains = local.chain_draws.size();
  const std::size_t per_chain = local.log_ratios.size() / n_chains;
  const auto stride = chains::extent(kUnitsPerBlock);
  const std::size_t keep = per_chain / stride;
  for (std::size_t k = 0; k < draw_units.size(); ++k) {
    const auto j = static_cast<std::size_t>(draw_units[k]);
    if (j < begin || j >= begin + count) continue;
    for (std::size_t c = 0; c < n_chains; ++c) {
      for (std::size_t t = 0; t < keep; ++t) {
        const std::size_t at = c * per_chain + t * stride + (j - begin);
        fit.unit_log_ratio_draws[c][k * keep + t] = local.log_ratios[at];
        fit.unit_log_phi_draws[c][k * keep + t] = local.log_phi[at];
      }
    }
  }
}

// The fit of the marginal sampler's chains a block of units at a time (run_unit_blocks): each
// block's draws summarised, diagnosed and copied out for the draw units. Every number is the one
// the sweep-by-sweep run gives: the units' diagnostics are summarised per block of
// kUnitsPerBlock and combined in block order as diagnose_units does. The progress counts sweeps
// by the share of the units done, and the diagnostics' units, as the blocks finish.
void fit_unit_blocks(std::vector<GibbsChain>& chains, const chains::CountTable& table,
                     const chains::Priors& priors, chains::Schedule schedule, const ChainKey& key,
                     Executor& executor, const TwoGroupOptions& options,
                     const chains::SweepProgress* progress, TwoGroupFit& fit) {
  const std::size_t n_chains = chains.size();
  const std::size_t keep = chains::extent(schedule.n_keep);
  const auto stride = chains::extent(kUnitsPerBlock);
  const bool diagnose = options.diagnose && schedule.n_keep >= kMinDiagnosedDraws;
  const auto chain_count = static_cast<std::int32_t>(n_chains);
  const std::size_t draw_values = options.draw_units.size() * keep;
  fit.unit_log_ratio_draws.assign(n_chains, std::vector<double>(draw_values, 0.0));
  fit.unit_log_phi_draws.assign(n_chains, std::vector<double>(draw_values, 0.0));
  const std::size_t blocks = chains.front().n_blocks();
  std::vector<UnitDiagnostics> ratio_blocks(blocks, empty_unit_diagnostics());
  std::vector<UnitDiagnostics> phi_blocks(blocks, empty_unit_diagnostics());
  // The scores of the ranks, shared by the threads' diagnosers.
  const RankScores scores(diagnose ? 2 * std::int64_t{chain_count} * (schedule.n_keep / 2) : 0);
  PerThread<UnitBlockScratch> scratch(
      [&] { return UnitBlockScratch(n_chains, schedule.n_keep, diagnose ? &scores : nullptr); });
  std::vector<GibbsChain*> runs;
  runs.reserve(n_chains);
  for (GibbsChain& chain : chains) runs.push_back(&chain);
  const std::int64_t sweeps = schedule.sweeps();
  const auto total_units = static_cast<std::int64_t>(table.units());
  std::atomic<std::int64_t> done{0};
  const auto visit = [&](std::size_t b, std::size_t begin, std::size_t count,
                         UnitBlockScratch& local) {
    const double* const* ratios = local.chains_of(local.log_ratios);
    summarize_block_log_ratios(ratios, chain_count, stride, schedule.n_keep, count,
                               fit.log_ratio_mean.data() + begin, fit.log_ratio_sd.data() + begin,
                               fit.scores.data() + begin);
    const auto first = static_cast<std::int32_t>(begin);
    if (diagnose) {
      ratio_blocks[b] = diagnose_unit_block(ratios, stride, count, first, *local.diagnoser,
                                            local.unit_draws.data());
      phi_blocks[b] = diagnose_unit_block(local.chains_of(local.log_phi), stride, count, first,
                                          *local.diagnoser, local.unit_draws.data());
    }
    copy_draw_units(options.draw_units, begin, count, local, fit);
    const auto block_units = static_cast<std::int64_t>(count);
    const std::int64_t finished = done.fetch_add(block_units) + block_units;
    if (progress != nullptr) (*progress)(sweeps * finished / total_units, sweeps);
    if (diagnose && options.diagnostics_progress != nullptr) {
      (*options.diagnostics_progress)(2 * finished, 2 * total_units);
    }
  };
  run_unit_blocks(runs.data(), n_chains, table, priors, key, executor, scratch, visit);
  if (!diagnose) return;
  TwoGroupDiagnostics diagnostics = diagnose_parameters(chains, options, schedule);
  diagnostics.log_ratio =
      reduce_in_order(ratio_blocks, empty_unit_diagnostics(), combine_unit_diagnostics);
  diagnostics.log_phi =
      reduce_in_order(phi_blocks, empty_unit_diagnostics(), combine_unit_diagnostics);
  fit.diagnostics = std::move(diagnostics);
}

// A design's fit (none without a design, or off the marginal sampler) keeps what the
// calibration's null units copy: the anchors' nuisance
// coefficients, and the rate exp((n_1 ln lambda_1 + n_2 ln lambda_2) / (n_1 + n_2)), n_g the
// group's samples.
void keep_design_fit(const chains::CountTable& table, const MarginalSetup& marginal,
                     TwoGroupFit& fit) {
  if (marginal.design.terms == 0) return;
  fit.nuisance = marginal.nuisance;
  fit.null_rates.resize(table.units());
  // The compared groups' samples alone: the other levels' have rates of their own.
  const double n1 = table.reps[0], n2 = table.reps[1] - marginal.design.others;
  for (std::size_t j = 0; j < fit.null_rates.size(); ++j) {
    const std::array<double, 2>& r = marginal.anchors[j].log_rates;
    fit.null_rates[j] = portable_exp((n1 * r[0] + n2 * r[1]) / (n1 + n2));
  }
}

}  // namespace

TwoGroupFit fit_two_group(const chains::CountTable& table, const chains::Priors& priors,
                          chains::Schedule schedule, const ChainKey& key, Executor& executor,
                          const TwoGroupOptions& options, const chains::SweepProgress* progress) {
  check_schedule(schedule, 2);
  check_reps(table.reps[0], table.reps[1], true);
  if (options.chains < 1) throw std::invalid_argument("a fit needs at least one chain");
  for (const std::int32_t unit : options.draw_units) {
    if (unit < 0 || unit >= table.n_units) throw std::invalid_argument("no such draw unit");
  }
  const bool per_unit = options.dispersion == DispersionModel::per_unit;
  const bool marginal_sampler = per_unit && options.unit_sampler == UnitSampler::marginal;
  const bool unit_blocks = marginal_sampler && options.unit_blocks;
  ChainLayout layout = ChainLayout::two_group(table.units(), reps_of(table), options.dispersion);
  layout.unit_sampler = options.unit_sampler;
  // Block by block, the kept draws live in the blocks' working memory alone.
  layout.keep_log_ratios = !unit_blocks;
  layout.keep_unit_dispersions =
      !unit_blocks && per_unit && (options.diagnose || !options.draw_units.empty());
  const auto n_chains = static_cast<std::size_t>(options.chains);
  std::vector<GibbsChain> chains;
  chains.reserve(n_chains);
  chains.emplace_back(layout, schedule);
  for (std::size_t c = 1; c < n_chains; ++c) chains.emplace_back(layout, schedule);
  // The marginal sampler's set-up is the table's, the same for every chain.
  MarginalSetup marginal;
  if (marginal_sampler) {
    size_marginal_setup(marginal, table.n_units, table.reps[0] + table.reps[1], options.design);
    prepare_marginal(table, executor, marginal);
    for (GibbsChain& chain : chains) chain.use_marginal(&marginal);
  }
  TwoGroupFit fit;
  keep_design_fit(table, marginal, fit);
  if (unit_blocks) {
    fit.log_ratio_mean.resize(table.units());
    fit.log_ratio_sd.resize(table.units());
    fit.scores.resize(table.units());
    fit_unit_blocks(chains, table, priors, schedule, key, executor, options, progress, fit);
    pool_means(chains, table, schedule, per_unit, fit);
  } else {
    executor.for_each(n_chains, [&](std::size_t c) {
      ChainKey chain_key = key;
      chain_key.index = key.index + c;
      chains[c].run(table, priors, chain_key, executor, c == 0 ? progress : nullptr, c > 0);
    });
    pool_means(chains, table, schedule, per_unit, fit);
    std::vector<const double*> log_ratios(n_chains);
    for (std::size_t c = 0; c < n_chains; ++c) log_ratios[c] = chains[c].log_ratios().data();
    summarize_log_ratios(log_ratios.data(), options.chains, table.units(), schedule.n_keep,
                         executor, fit.log_ratio_mean.data(), fit.log_ratio_sd.data(),
                         fit.scores.data());
  }
  // The marginal sampler's log ratios: by quadrature at the trend's mode, as its scorer gives them.
  if (marginal_sampler) {
    quadrature_log_ratios(table, executor, marginal, fit.log_ratio_mean.data(),
                          fit.log_ratio_sd.data());
  }
  collect_traces(chains, options, fit);
  if (unit_blocks) return fit;
  collect_draws(chains, options, schedule, fit);
  if (options.diagnose && schedule.n_keep >= kMinDiagnosedDraws) {
    fit.diagnostics = diagnose(chains, options, schedule, executor);
  }
  return fit;
}

PooledFit fit_pooled(const chains::CountTable& table, const chains::Priors& priors,
                     chains::Schedule schedule, const ChainKey& key, Executor& executor,
                     const chains::SweepProgress* progress) {
  check_schedule(schedule, 1);
  check_reps(table.reps[0], table.reps[1], false);
  GibbsChain chain(ChainLayout::pooled(table.units(), reps_of(table)), schedule);
  chain.run(table, priors, key, executor, progress);

  const std::size_t units = chains::extent(table.n_units);
  const double n = static_cast<double>(schedule.n_keep);
  PooledFit fit;
  fit.rates.resize(units);
  for (std::size_t j = 0; j < units; ++j) fit.rates[j] = chain.rate_sums()[j] / n;
  fit.phi = chain.dispersion_sum(0) / n;
  fit.phi_trace = chain.dispersion_trace(0);
  return fit;
}

namespace {

// The scorer's chain: the marginal sampler's runs a block of units at a time and keeps no draws.
ChainLayout scorer_layout(std::int32_t n_units, std::array<std::int32_t, 2> reps,
                          DispersionModel dispersion, UnitSampler unit_sampler) {
  ChainLayout layout = ChainLayout::two_group(n_units, reps, dispersion, unit_sampler);
  layout.keep_log_ratios =
      dispersion != DispersionModel::per_unit || unit_sampler != UnitSampler::marginal;
  return layout;
}

}  // namespace

struct TwoGroupScorer::Work {
  Work(std::int32_t n_units, std::array<std::int32_t, 2> reps, chains::Schedule schedule,
       DispersionModel dispersion, UnitSampler unit_sampler)
      : chain(scorer_layout(n_units, reps, dispersion, unit_sampler), schedule),
        spread(chains::extent(n_units)),
        scores(chains::extent(n_units)),
        marginal_sampler(!chain.layout().keep_log_ratios),
        blocks([n_keep = schedule.n_keep] { return UnitBlockScratch(1, n_keep, nullptr); }) {
    if (marginal_sampler) {
      size_marginal_setup(marginal, n_units, reps[0] + reps[1]);
      chain.use_marginal(&marginal);
    }
  }
  GibbsChain chain;
  std::vector<double> spread;
  std::vector<double> scores;  // log_ratios()' scratch
  bool marginal_sampler;
  // The marginal sampler's: its threads' block draws, and its set-up, made anew for every table.
  PerThread<UnitBlockScratch> blocks;
  MarginalSetup marginal;
  // Whether `marginal` holds a table's trend mode, where the next table's search starts: the
  // tables a scorer sees come from one model, so their modes lie close together.
  bool has_mode = false;
};

TwoGroupScorer::TwoGroupScorer(std::int32_t n_units, std::array<std::int32_t, 2> reps,
                               chains::Schedule schedule, DispersionModel dispersion,
                               UnitSampler unit_sampler) {
  check_schedule(schedule, 2);
  check_reps(reps[0], reps[1], true);
  work_ = std::make_unique<Work>(n_units, reps, schedule, dispersion, unit_sampler);
}

TwoGroupScorer::~TwoGroupScorer() = default;
TwoGroupScorer::TwoGroupScorer(TwoGroupScorer&&) noexcept = default;
TwoGroupScorer& TwoGroupScorer::operator=(TwoGroupScorer&&) noexcept = default;

void TwoGroupScorer::score(const chains::CountTable& table, const chains::Priors& priors,
                           const ChainKey& key, Executor& executor, double* scores,
                           double* log_ratio_mean, double* log_ratio_sd) {
  const ChainLayout& layout = work_->chain.layout();
  if (table.n_units != layout.n_units || table.reps[0] != layout.groups[0].reps ||
      table.reps[1] != layout.groups[1].reps) {
    throw std::invalid_argument("the table's dimensions differ from the scorer's");
  }
  double* sd = log_ratio_sd != nullptr ? log_ratio_sd : work_->spread.data();
  const std::int32_t n_keep = work_->chain.schedule().n_keep;
  if (work_->marginal_sampler) {
    prepare_marginal(table, executor, work_->marginal);
    const auto visit = [&](std::size_t /*b*/, std::size_t begin, std::size_t count,
                           UnitBlockScratch& local) {
      summarize_block_log_ratios(
          local.chains_of(local.log_ratios), 1, chains::extent(kUnitsPerBlock), n_keep, count,
          log_ratio_mean != nullptr ? log_ratio_mean + begin : nullptr, sd + begin, scores + begin);
    };
    GibbsChain* const chain = &work_->chain;
    run_unit_blocks(&chain, 1, table, priors, key, executor, work_->blocks, visit);
  } else {
    work_->chain.run(table, priors, key, executor, nullptr);
    summarize_log_ratios(work_->chain.log_ratios().data(), table.units(), n_keep, executor,
                         log_ratio_mean, sd, scores);
  }
  if (work_->marginal_sampler && log_ratio_mean != nullptr) {
    quadrature_log_ratios(table, executor, work_->marginal, log_ratio_mean, sd);
  }
}

void TwoGroupScorer::use_design(const UnitDesign& design) {
  if (!work_->marginal_sampler)
    throw std::invalid_argument("only the marginal sampler has designs");
  const ChainLayout& layout = work_->chain.layout();
  size_marginal_setup(work_->marginal, layout.n_units,
                      layout.groups[0].reps + layout.groups[1].reps, design);
  work_->has_mode = false;
}

void TwoGroupScorer::log_ratios(const chains::CountTable& table, const chains::Priors& priors,
                                const ChainKey& key, Executor& executor, double* log_ratio_mean,
                                double* log_ratio_sd) {
  if (!work_->marginal_sampler) {
    score(table, priors, key, executor, work_->scores.data(), log_ratio_mean, log_ratio_sd);
    return;
  }
  const ChainLayout& layout = work_->chain.layout();
  if (table.n_units != layout.n_units || table.reps[0] != layout.groups[0].reps ||
      table.reps[1] != layout.groups[1].reps) {
    throw std::invalid_argument("the table's dimensions differ from the scorer's");
  }
  const std::array<double, 3> start = work_->marginal.trend.normal.mode;
  prepare_marginal(table, executor, work_->marginal, work_->has_mode ? &start : nullptr);
  work_->has_mode = true;
  quadrature_log_ratios(table, executor, work_->marginal, log_ratio_mean, log_ratio_sd);
}

}  // namespace discotune::engine
