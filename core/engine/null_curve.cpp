// The null-curve calibration (see null_curve.hpp).
#include "engine/null_curve.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "engine/negative_binomial.hpp"
#include "engine/normal.hpp"
#include "engine/null_tail.hpp"
#include "engine/portable_math.hpp"
#include "engine/stream.hpp"
#include "engine/synthetic_counts.hpp"

namespace discotune::engine {
namespace {

constexpr int kEmIterations = 200;
constexpr double kMinShare = 1e-6;
constexpr double kMinSlabVariance = 1e-8;
constexpr double kMaxExponent = 700.0;
// The synthetic dispersions are held inside what the draws and the chain handle well: phi from
// 1e-3 (a variance a thousand times the squared mean) to 1e8 (Poisson counts).
constexpr double kMinPhi = 1e-3;
constexpr double kMaxPhi = 1e8;
constexpr int kReportedPoints = 40;
// At least this share of the synthetic units is left unchanged on average: the estimate rests on
// them alone.
constexpr double kMinNullShare = 0.2;

bool measurable(double mean, double sd) {
  return !std::isnan(mean) && std::isfinite(mean) && std::isfinite(sd) && sd > 0.0;
}

// The slab's posterior weight of one measurement, and the slab's posterior mean and variance of
// the effect.
struct SlabPosterior {
  double weight = 0.0;
  double mean = 0.0;
  double variance = 0.0;
};

SlabPosterior slab_posterior(const EffectPrior& prior, double d, double s) {
  SlabPosterior out;
  const double slab = prior.sd * prior.sd;
  if (!measurable(d, s) || prior.share <= 0.0 || slab <= 0.0) return out;
  const double noise = s * s;
  const double total = slab + noise;
  // ln of (null density / slab density) at d.
  const double log_ratio =
      0.5 * portable_log(total / noise) - 0.5 * d * d * (1.0 / noise - 1.0 / total);
  const double odds = (1.0 - prior.share) / prior.share;
  out.weight = log_ratio > kMaxExponent ? 0.0 : 1.0 / (1.0 + odds * portable_exp(log_ratio));
  out.mean = slab / total * d;
  out.variance = slab * noise / total;
  return out;
}

// Table r's synthetic units: what each copies and how it is drawn.
class SyntheticTables {
 public:
  SyntheticTables(const NullCurveData& data, const NullCurveSettings& settings,
                  const EffectPrior& prior)
      : data_(data),
        settings_(settings),
        n_(chains::extent(data.table.n_units)),
        n_sim_(chains::extent(settings.n_sim)),
        cols_(chains::extent(data.table.reps[0] + data.table.reps[1])),
        slab_(n_),
        log_mean_(n_, 0.0),
        counts_(n_sim_ * cols_, 0),
        flagged_(n_sim_, 0) {
    double weights = 0.0;
    for (std::size_t j = 0; j < n_; ++j) {
      slab_[j] = slab_posterior(prior, data.log_ratio_mean[j], data.log_ratio_sd[j]);
      weights = weights + slab_[j].weight;
    }
    // Where the effect prior puts nearly every unit in the slab (a contrast that moves most units
    // a little, as a batch does), the tables would hold almost no unchanged units and the tail
    // probabilities would rest on a handful: every weight is then scaled down to leave the
    // minimum share unchanged, the units' order of weights kept.
    const double most = (1.0 - kMinNullShare) * static_cast<double>(n_);
    if (weights > most) {
      const double scale = most / weights;
      for (SlabPosterior& slab : slab_) slab.weight = slab.weight * scale;
    }
    if (data.dispersion == DispersionModel::per_unit) log_mean_counts(data.table, log_mean_.data());
  }

  chains::CountTable table() const {
    return {settings_.n_sim,
            {data_.table.reps[0], data_.table.reps[1]},
            counts_.data(),
            data_.table.scale_factors};
  }
  bool flagged(std::size_t i) const { return flagged_[i] != 0; }

  void fill(std::int32_t r, Executor& executor) {
    const auto n_blocks = (n_sim_ + kSyntheticBlock - 1) / kSyntheticBlock;
    executor.for_each(n_blocks, [&](std::size_t b) {
      Stream stream({settings_.seed, static_cast<std::uint64_t>(Stage::null_curve),
                     static_cast<std::uint64_t>(r), b},
                    kSyntheticSweep);
      const std::size_t first = b * kSyntheticBlock;
      const std::size_t end = std::min<std::size_t>(first + kSyntheticBlock, n_sim_);
      for (std::size_t i = first; i < end; ++i) fill_unit(stream, i);
    });
  }

 private:
  void fill_unit(Stream& stream, std::size_t i) {
    // i < 10^8 and n < 2^31, so the product stays inside 64 bits.
    const std::size_t j = i * n_ / n_sim_;
    const SlabPosterior& slab = slab_[j];
    const bool flag = stream.uniform() < slab.weight;
    flagged_[i] = flag ? 1 : 0;
    const double effect = flag ? slab.mean + std::sqrt(slab.variance) * draw_normal(stream) : 0.0;
    std::array<double, 2> phi = data_.phi;
    if (data_.dispersion == DispersionModel::per_unit) {
      const double x = data_.trend.centre(log_mean_[j]) + data_.trend.tau * draw_normal(stream);
      phi[0] = std::clamp(portable_exp(x), kMinPhi, kMaxPhi);
      phi[1] = phi[0];
    }
    const double rate = data_.pooled_rates[j];
    const std::array<double, 2> rates{rate * portable_exp(-0.5 * effect),
                                      rate * portable_exp(0.5 * effect)};
    const chains::CountTable layout = table();
    const bool design = data_.design.terms > 0;
    const double* gamma =
        design ? data_.nuisance + j * static_cast<std::size_t>(data_.design.terms) : nullptr;
    for (int g = 0; g < 2; ++g) {
      for (std::int32_t k = 0; k < layout.reps[g]; ++k) {
        const auto c = static_cast<std::size_t>(layout.column(g, k));
        const double shift =
            design ? portable_exp(nuisance_effect(data_.design, layout.column(g, k), gamma)) : 1.0;
        const NegativeBinomialSetup setup =
            negative_binomial_setup(layout.scale(g, k) * rates[g] * shift, phi[g]);
        counts_[c * n_sim_ + i] = draw_cell(stream, setup);
      }
    }
  }

  const NullCurveData& data_;
  const NullCurveSettings& settings_;
  std::size_t n_;
  std::size_t n_sim_;
  std::size_t cols_;
  std::vector<SlabPosterior> slab_;
  std::vector<double> log_mean_;
  std::vector<std::int32_t> counts_;
  std::vector<unsigned char> flagged_;
};

// The cuts reported: about kReportedPoints ranks from 1 to n spaced by ratio, and the cut.
std::vector<std::int32_t> reported_cuts(std::int32_t n, std::int32_t cut) {
  std::vector<std::int32_t> cuts;
  for (int i = 0; i <= kReportedPoints; ++i) {
    const double x = std::pow(static_cast<double>(n), static_cast<double>(i) / kReportedPoints);
    cuts.push_back(std::clamp(static_cast<std::int32_t>(std::lround(x)), 1, n));
  }
  if (cut > 0) cuts.push_back(cut);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// min(1, (h + z sqrt(h)) / (M + 1) n / K) for h = (M + 1) p, the null count p stands for (about
// c + a where p is the empirical share); with z = 0, p n / K, which is never below p (n / K >= 1
// rounds to at least 1).
double raw_estimate(double p, std::int64_t m, std::int32_t n, std::int32_t k, double z) {
  double tail = p;
  if (z != 0.0) {
    const double hits = p * (static_cast<double>(m) + 1.0);
    tail = (hits + z * std::sqrt(hits)) / (static_cast<double>(m) + 1.0);
  }
  return std::min(1.0, tail * (static_cast<double>(n) / static_cast<double>(k)));
}

// Every rank's tail probability, q-value and bound against one set of nulls, the last two made
// monotone from the bottom rank up, and the cut: the largest rank whose q-value is at or below
// the level.
struct RankEstimates {
  std::vector<double> p, q, bound;
  std::int32_t cut = 0;
};

RankEstimates rank_estimates(const NullTail& tail, std::int64_t m, const double* observed,
                             const std::int32_t* order, std::int32_t n, double level) {
  const std::size_t units = chains::extent(n);
  RankEstimates out;
  out.p.resize(units);
  out.q.resize(units);
  out.bound.resize(units);
  for (std::size_t k = 0; k < units; ++k) {
    const auto rank = static_cast<std::int32_t>(k + 1);
    out.p[k] = tail.p(observed[order[k]]);
    out.q[k] = raw_estimate(out.p[k], m, n, rank, 0.0);
    out.bound[k] = raw_estimate(out.p[k], m, n, rank, kCurveBoundZ);
  }
  for (std::size_t k = units; k-- > 1;) {
    out.q[k - 1] = std::min(out.q[k - 1], out.q[k]);
    out.bound[k - 1] = std::min(out.bound[k - 1], out.bound[k]);
  }
  for (std::size_t k = units; k-- > 0;) {
    if (out.q[k] <= level) {
      out.cut = static_cast<std::int32_t>(k + 1);
      break;
    }
  }
  return out;
}

}  // namespace

std::int32_t marginal_max_tables(std::int32_t n_sim) {
  const std::int64_t by_units = kMarginalMaxSyntheticUnits / std::max<std::int64_t>(n_sim, 1);
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(by_units, kMarginalCurveTables, kMarginalMaxTables));
}

double evidence(double log_ratio_mean, double log_ratio_sd) {
  if (!(log_ratio_sd > 0.0) || std::isnan(log_ratio_mean)) return 0.0;
  const double e = std::fabs(log_ratio_mean) / log_ratio_sd;
  return std::isnan(e) ? 0.0 : e;
}

void order_by_evidence(const double* evidence, std::int32_t n, std::int32_t* order) {
  std::iota(order, order + std::max(n, 0), 0);
  std::stable_sort(order, order + std::max(n, 0), [evidence](std::int32_t a, std::int32_t b) {
    return evidence[a] > evidence[b];
  });
}

EffectPrior fit_effect_prior(const double* log_ratio_mean, const double* log_ratio_sd,
                             std::int32_t n) {
  double count = 0.0, excess = 0.0, noise = 0.0;
  for (std::int32_t j = 0; j < n; ++j) {
    if (!measurable(log_ratio_mean[j], log_ratio_sd[j])) continue;
    count = count + 1.0;
    excess = excess + log_ratio_mean[j] * log_ratio_mean[j];
    noise = noise + log_ratio_sd[j] * log_ratio_sd[j];
  }
  if (count == 0.0) return {};
  // Start from a tenth of the units in a slab as wide as the data's spread beyond their noise.
  EffectPrior prior{0.1, std::sqrt(std::max(excess - noise, noise) / count)};
  for (int it = 0; it < kEmIterations; ++it) {
    double weight = 0.0, second = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
      const SlabPosterior p = slab_posterior(prior, log_ratio_mean[j], log_ratio_sd[j]);
      weight = weight + p.weight;
      second = second + p.weight * (p.mean * p.mean + p.variance);
    }
    prior.share = std::clamp(weight / count, kMinShare, 1.0 - kMinShare);
    prior.sd = std::sqrt(std::max(weight > 0.0 ? second / weight : 0.0, kMinSlabVariance));
  }
  return prior;
}

namespace {

// The null evidences of the tables scored so far, table by table.
class NullEvidence {
 public:
  NullEvidence(const NullCurveData& data, const NullCurveSettings& settings,
               const EffectPrior& prior)
      : data_(data),
        settings_(settings),
        tables_(data, settings, prior),
        scorer_(settings.n_sim, {data.table.reps[0], data.table.reps[1]}, data.schedule,
                data.dispersion, data.unit_sampler),
        mean_(chains::extent(settings.n_sim)),
        sd_(chains::extent(settings.n_sim)) {
    if (data.design.terms > 0) scorer_.use_design(data.design);
    evidence_.reserve(mean_.size() * static_cast<std::size_t>(settings.tables));
  }

  // Scores tables up to `count` in all; `total` is what progress is told as the count in all.
  void run(std::int32_t count, std::int32_t total, Executor& executor,
           const NullCurveProgress* progress) {
    for (; tables_run_ < count; ++tables_run_) {
      const std::int32_t r = tables_run_;
      tables_.fill(r, executor);
      const ChainKey key{settings_.seed, static_cast<std::uint64_t>(Stage::null_curve),
                         static_cast<std::uint64_t>(r)};
      scorer_.log_ratios(tables_.table(), data_.priors, key, executor, mean_.data(), sd_.data());
      for (std::size_t i = 0; i < mean_.size(); ++i) {
        if (tables_.flagged(i)) {
          ++flagged_;
        } else {
          evidence_.push_back(evidence(mean_[i], sd_[i]));
        }
      }
      table_start_.push_back(evidence_.size());
      if (progress != nullptr) (*progress)(r + 1, total);
    }
  }

  std::int32_t tables_run() const { return tables_run_; }
  std::int64_t flagged() const { return flagged_; }
  const std::vector<double>& all() const { return evidence_; }
  // Table r's nulls, sorted decreasing (in place).
  std::pair<double*, std::int64_t> sorted_table(std::int32_t r) {
    double* first = evidence_.data() + table_start_[static_cast<std::size_t>(r)];
    double* end = evidence_.data() + table_start_[static_cast<std::size_t>(r) + 1];
    std::sort(first, end, std::greater<>());
    return {first, static_cast<std::int64_t>(end - first)};
  }

 private:
  const NullCurveData& data_;
  const NullCurveSettings& settings_;
  SyntheticTables tables_;
  TwoGroupScorer scorer_;
  std::vector<double> mean_, sd_;
  std::vector<double> evidence_;
  std::vector<std::size_t> table_start_{0};
  std::int32_t tables_run_ = 0;
  std::int64_t flagged_ = 0;
};

// The estimate from all the nulls so far: their sorted evidences, the tail probabilities they
// give (from the fitted tail where the empirical share alone declares something) and the ranks'
// estimates.
struct PooledEstimate {
  std::vector<double> pooled;
  std::optional<NullTail> tail;
  RankEstimates ranks;
  bool fit = false;
};

void estimate_from(const NullEvidence& nulls, const double* observed, const std::int32_t* order,
                   std::int32_t n, double level, PooledEstimate& out) {
  out.pooled = nulls.all();
  std::sort(out.pooled.begin(), out.pooled.end(), std::greater<>());
  const auto m = static_cast<std::int64_t>(out.pooled.size());
  // A pseudo-count of one per four tables keeps the top rank's floor where four tables put it.
  const double pseudo = std::max(
      1.0, static_cast<double>(nulls.tables_run()) / static_cast<double>(kNullCurveTables));
  const NullTail empirical(out.pooled.data(), m, false, pseudo);
  out.ranks = rank_estimates(empirical, m, observed, order, n, level);
  out.fit = out.ranks.cut > 0;
  out.tail.emplace(out.pooled.data(), m, out.fit, pseudo);
  if (out.tail->fitted()) out.ranks = rank_estimates(*out.tail, m, observed, order, n, level);
}

// The tables in all that the nulls expected at or above the cut ask for (0: no more).
std::int32_t tables_wanted(const NullCurveSettings& settings, const PooledEstimate& e,
                           std::int32_t tables_run) {
  if (!(settings.nulls_at_cut > 0.0) || e.ranks.cut <= 0 || tables_run >= settings.max_tables) {
    return 0;
  }
  const double expected =
      static_cast<double>(e.pooled.size()) * e.ranks.p[static_cast<std::size_t>(e.ranks.cut - 1)];
  if (expected >= settings.nulls_at_cut) return 0;
  const double wanted =
      std::ceil(static_cast<double>(tables_run) * settings.nulls_at_cut / std::max(expected, 1.0));
  return static_cast<std::int32_t>(std::min(wanted, static_cast<double>(settings.max_tables)));
}

}  // namespace

NullCurve calibrate_by_null_curve(const NullCurveData& data, const NullCurveSettings& settings,
                                  const double* observed, const std::int32_t* order,
                                  Executor& executor, const NullCurveProgress* progress) {
  if (settings.n_sim < 1 || settings.tables < 1) {
    throw std::invalid_argument("the null curve needs at least one table of one unit");
  }
  if (!(settings.level >= 0.0 && settings.level <= 1.0)) {
    throw std::invalid_argument("the level must be in [0, 1]");
  }
  const std::int32_t n = data.table.n_units;
  NullCurve curve;
  curve.prior = fit_effect_prior(data.log_ratio_mean, data.log_ratio_sd, n);
  NullEvidence nulls(data, settings, curve.prior);
  // Before a round that may follow, the count in all is not known yet: progress is told 0.
  const bool extensible = settings.nulls_at_cut > 0.0 && settings.max_tables > settings.tables;
  nulls.run(settings.tables, extensible ? 0 : settings.tables, executor, progress);
  PooledEstimate e;
  estimate_from(nulls, observed, order, n, settings.level, e);
  const std::int32_t more = tables_wanted(settings, e, nulls.tables_run());
  if (more > nulls.tables_run()) {
    nulls.run(more, more, executor, progress);
    estimate_from(nulls, observed, order, n, settings.level, e);
  } else if (extensible && progress != nullptr) {
    (*progress)(nulls.tables_run(), nulls.tables_run());  // the first round was the only one
  }
  curve.null_units = static_cast<std::int64_t>(e.pooled.size());
  curve.flagged_units = nulls.flagged();
  const std::optional<NullTail>& tail = e.tail;
  RankEstimates& ranks = e.ranks;
  const bool fit = e.fit;
  const std::int32_t tables_run = nulls.tables_run();
  if (tail->fitted()) {
    curve.tail =
        NullTailModel{tail->threshold(), tail->exceedances(), tail->fit().shape, tail->fit().scale};
  }
  curve.cut = ranks.cut;
  if (curve.cut > 0) curve.estimate = ranks.q[static_cast<std::size_t>(curve.cut - 1)];
  // Each table's nulls alone, by the same estimate.
  for (std::int32_t r = 0; r < tables_run; ++r) {
    const auto [first, m_r] = nulls.sorted_table(r);
    const NullTail table_tail(first, m_r, fit);
    curve.table_cuts.push_back(
        rank_estimates(table_tail, m_r, observed, order, n, settings.level).cut);
  }
  if (n > 0) {
    for (std::int32_t cut : reported_cuts(n, curve.cut)) {
      const auto k = static_cast<std::size_t>(cut - 1);
      const double t = observed[order[k]];
      curve.points.push_back({cut, t, tail->reached(t), ranks.q[k], ranks.bound[k]});
    }
  }
  curve.p = std::move(ranks.p);
  curve.q = std::move(ranks.q);
  return curve;
}

}  // namespace discotune::engine
