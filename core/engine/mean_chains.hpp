// The fast engine's Gibbs chains of the two-group Poisson-gamma model: the model, priors and
// full conditionals of the library samplers (see chains/two_group_chain.hpp), run on
// counter-based streams with the units split into fixed blocks, so that every number is the
// same for any thread count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chains/chains.hpp"
#include "engine/executor.hpp"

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
//             ln phi_j ~ N(f(l_j), tau^2), l_j = ln m_j and m_j the unit's mean normalised count
//             (sum of counts + 1/2) / sum of scale factors, f a natural cubic spline in l with
//             kTrendKnots knots at quantiles of the l_j (TrendBasis), its coefficients flat and
//             tau^2 ~ InvGamma(kTrendPriorShape, kTrendPriorScale), drawn every sweep from their
//             conditional given the ln phi_j (engine/gibbs_chain.hpp).
enum class DispersionModel { common, per_unit };

inline constexpr double kTrendPriorShape = 1.0;
inline constexpr double kTrendPriorScale = 0.1;

// The per-unit model's trend: a natural cubic spline (cubic between the knots, straight beyond
// the outer two) with knots at these quantiles of the units' l_j. The dispersion of real counts
// is curved in abundance: ln phi rises about as fast as l at low counts and levels off at high
// ones, which a straight line cannot follow. Measured on twelve tables of `discotune simulate
// --units 10000 --reps 3 3 --dispersion-model trend --abundance real-like` (the units of mean
// count 10 or more), the fitted centre against the true median ln phi_j in deciles of l: mean
// absolute error 0.064 (the straight line it replaced: 0.082), 0.040 with 10 + 11 replicates
// (0.086). Least squares on the true ln phi_j puts this spline 0.03 from them on average over
// the deciles, the line 0.08 (0.30 over all non-zero units). Five or six knots, or a
// piecewise-linear spline, fitted no better and wiggled more. In the lowest tenths of l the
// fitted centre falls below the truth (by 0.17 with 3 + 3 replicates; by 0.9 with 2 + 2, where
// the mean error is 0.21 against the line's 0.09): the rate prior's one scale per group pulls
// the least abundant units' phi_j down (with the scale held near 0 the spline comes within 0.1
// of the truth in every decile, 2 + 2 included), which the line spread over its slope.
inline constexpr int kTrendKnots = 4;
inline constexpr std::array<double, kTrendKnots> kTrendKnotQuantiles = {0.05, 0.35, 0.65, 0.95};

// The spline's basis at the knots t_1 < ... < t_K, in z = (l - t_1) / (t_K - t_1): 1, z, and
// for k = 1 .. K - 2
//   (z - z_k)+^3 - (z - z_{K-1})+^3 (z_K - z_k) / (z_K - z_{K-1})
//                + (z - z_K)+^3 (z_{K-1} - z_k) / (z_K - z_{K-1}),
// K basis functions. Knots closer than kTrendKnotGap (in units of t_K - t_1) to the one before
// are dropped; with two knots left the trend is the line 1, z, with one (every l_j alike) the
// constant.
inline constexpr double kTrendKnotGap = 1e-3;

struct TrendBasis {
  int n_knots = 0;
  std::array<double, kTrendKnots> knots{};  // in l, increasing

  // The knots at kTrendKnotQuantiles of log_means[0 .. n) (n >= 1); sorts the values.
  static TrendBasis at_quantiles(double* log_means, std::size_t n);
  // The number of basis functions: n_knots, at least 1.
  int size() const { return n_knots > 1 ? n_knots : 1; }
  // The basis functions at l into out[0 .. size()).
  void evaluate(double log_mean, double* out) const;
};

struct TwoGroupOptions {
  DispersionModel dispersion = DispersionModel::common;
};

// Posterior means of the per-unit model's trend: ln phi_j ~ N(f(l_j), tau^2), f the spline of
// basis with these coefficients.
struct DispersionTrend {
  TrendBasis basis;
  std::array<double, kTrendKnots> coefficients{};  // of the basis functions, size() of them
  double tau = 0.0;                                // the mean of tau, not of tau^2

  // The trend's centre of ln phi at l = ln m: the posterior mean of f(l).
  double centre(double log_mean) const;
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
  // for both groups, the trend's dispersion at the mean ln m_j: exp(f(mean ln m_j)).
  std::vector<double> unit_phi;  // posterior means of phi_j
  DispersionTrend trend;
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
// memory is made once, and score() allocates nothing.
class TwoGroupScorer {
 public:
  TwoGroupScorer(std::int32_t n_units, std::array<std::int32_t, 2> reps, chains::Schedule schedule,
                 DispersionModel dispersion = DispersionModel::common);
  ~TwoGroupScorer();
  TwoGroupScorer(TwoGroupScorer&&) noexcept;
  TwoGroupScorer& operator=(TwoGroupScorer&&) noexcept;

  // The scores of a table of the constructor's dimensions (std::invalid_argument otherwise):
  // those fit_two_group gives for the same key and dispersion model; with `log_ratio_mean` given,
  // also the mean of each unit's log ratio, and with `log_ratio_sd`, its sd.
  void score(const chains::CountTable& table, const chains::Priors& priors, const ChainKey& key,
             Executor& executor, double* scores, double* log_ratio_mean = nullptr,
             double* log_ratio_sd = nullptr);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

}  // namespace discotune::engine
