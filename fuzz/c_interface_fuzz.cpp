// The exported routines on arguments decoded from the input, through the shims as a library
// exports them. Every input is one call (or a short run of variate calls) from a fresh library
// state: the built-in generator table seeded by zbqlini_ with the input's seed, the dispersion
// blocks at zero. Sizes and sweeps are kept small, so that an input runs in milliseconds; every
// array is exactly as long as the call's dimensions say, so that AddressSanitizer sees any
// access past it.
//
// Input layout (bytes from the front; past the end every byte is 0):
//   routine   1 byte, modulo 7: gamcalp_, gamcal1_, gamcal2_, fdrcal_, the dispersion update,
//             the variates, nelmin_
//   seed      4 bytes, little-endian int32 (0, the clock seed, becomes 1)
//   then the routine's arguments, in the order the functions below read them.
//
// The findings besides a crash or a sanitizer report:
//   - a layout the samplers and the calibration document as rejected (n_groups != 2, a negative
//     replicate count, fewer columns than replicates; for gamcal2_ any other number) that writes
//     an output or changes the generator or the dispersion blocks (outputs start as canaries);
//   - an accepted call that leaves an output unwritten, writes an input, or gives other bits
//     when run again from the same state (a read of memory no one wrote);
//   - a broken documented promise: fdrcal_'s level raised by other than 0.005 or a cut outside
//     0 .. n_units; updatephi_'s blocks not holding its arguments; a uniform outside (0, 1); a
//     variate outside its support for valid parameters; nelmin_'s fault 1 other than exactly
//     for its bad arguments, an evaluation when it reports one, or an evaluation count that is
//     not the number of calls.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bound_state.hpp"
#include "discotune/discotune.h"
#include "fuzz_support.hpp"
#include "randgen/generator.hpp"

namespace discotune::fuzz {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// Values no routine computes: a quiet NaN with a payload, and a marker integer.
constexpr std::uint64_t kCanaryBits = 0x7ff8'dead'beef'cafeULL;
constexpr std::int32_t kCanaryInt = -559038737;  // 0xdeadbeef

double canary() {
  double d = 0.0;
  std::memcpy(&d, &kCanaryBits, sizeof d);
  return d;
}

// Bit for bit, so that a NaN equals itself and -0 differs from 0: the blocks and outputs are
// doubles (and arrays of them) without padding.
template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

bool is_canary(double d) { return same_bits(d, canary()); }

// A heap array of exactly n elements (n may be 0: any access is then past its end).
template <class T>
class Array {
 public:
  explicit Array(std::size_t n, T fill = T{}) : data_(new T[n]), size_(n) {
    std::fill(data_.get(), data_.get() + n, fill);
  }
  Array(const Array& other) : Array(other.size_) {
    std::copy(other.data_.get(), other.data_.get() + size_, data_.get());
  }
  Array(Array&&) noexcept = default;
  Array& operator=(const Array&) = delete;
  Array& operator=(Array&&) noexcept = default;
  ~Array() = default;

  T* get() { return data_.get(); }
  const T* get() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  bool same_bits_as(const Array& other) const {
    return size_ == other.size_ && std::memcmp(get(), other.get(), size_ * sizeof(T)) == 0;
  }
  bool all_canary() const {
    return std::all_of(get(), get() + size_, [](double d) { return is_canary(d); });
  }
  bool none_canary() const {
    return std::none_of(get(), get() + size_, [](double d) { return is_canary(d); });
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_;
};

using Doubles = Array<double>;
using Ints = Array<std::int32_t>;

std::size_t extent(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// --- the library's state ----------------------------------------------------------------------

struct LibraryState {
  discotune_generator_block block;
  std::int32_t pos22, pos43, cycle_pos, init_calls;
  bool spare_ready;
  double normal_spare;
  discotune_parphi_block parphi;
  discotune_vtconst1_block vtconst1;
  discotune_tmdsizev_block tmdsizev;
  discotune_tphi_block tphi;
  discotune_optvphi_block optvphi;
  discotune_varvphi_block varvphi;

  static LibraryState take() {
    const randgen::Generator& g = shims::bound_generator();
    return {zbql0001_,     g.pos22,        g.pos43, g.cycle_pos, g.init_calls,
            g.spare_ready, g.normal_spare, parphi_, vtconst1_,   tmdsizev_,
            tphi_,         optvphi_,       varvphi_};
  }
  bool same_as(const LibraryState& o) const {
    return same_bits(block, o.block) && pos22 == o.pos22 && pos43 == o.pos43 &&
           cycle_pos == o.cycle_pos && init_calls == o.init_calls && spare_ready == o.spare_ready &&
           same_bits(normal_spare, o.normal_spare) && same_bits(parphi, o.parphi) &&
           same_bits(vtconst1, o.vtconst1) && same_bits(tmdsizev, o.tmdsizev) &&
           same_bits(tphi, o.tphi) && same_bits(optvphi, o.optvphi) &&
           same_bits(varvphi, o.varvphi);
  }
};

// The state of a freshly loaded library, seeded once.
void reset_library(std::int32_t seed) {
  zbql0001_ = std::bit_cast<discotune_generator_block>(randgen::kBuiltinBlock);
  randgen::Generator& gen = shims::bound_generator();
  gen = randgen::Generator{gen.block};  // the same block, the rest as at load
  parphi_ = {};
  vtconst1_ = {};
  tmdsizev_ = {};
  tphi_ = {};
  optvphi_ = {};
  varvphi_ = {};
  zbqlini_(&seed);
}

// --- values -----------------------------------------------------------------------------------

// A double of any bits, except that every NaN is the plain quiet NaN: a NaN input carries its
// payload into what is computed from it, and one with the canary's payload would pass for an
// output left unwritten. (libFuzzer learns the canary from the comparisons.)
double raw(Bytes& in) {
  const double d = in.raw_double();
  return std::isnan(d) ? kNaN : d;
}

// A model parameter: mostly an ordinary positive value, else one no method can use.
double parameter(Bytes& in) {
  static const double kOrdinary[] = {1.0,  0.5,  2.0,   0.1,   10.0, 3.0,  4.0,   0.25,
                                     5.0,  0.05, 20.0,  100.0, 1e-3, 1e3,  0.01,  50.0,
                                     1.5,  0.75, 7.0,   0.2,   30.0, 1e-6, 1e6,   0.9,
                                     1e-2, 8.0,  0.333, 12.0,  1e4,  1e-4, 0.125, 64.0};
  static const double kUnusable[] = {0.0,
                                     -1.0,
                                     -0.0,
                                     kNaN,
                                     kInf,
                                     -kInf,
                                     1e-300,
                                     1e300,
                                     5e-324,
                                     1e-320,
                                     1e308,
                                     -1e308,
                                     2.2250738585072014e-308,
                                     1e-12,
                                     1e12,
                                     -0.5};
  const std::uint8_t b = in.byte();
  if (b < 224) return kOrdinary[b % 32];
  if (b < 255) return kUnusable[(b - 224) % 16];
  return raw(in);
}

// A rate: a small positive value, or an unusable one.
double rate(Bytes& in) {
  const std::uint8_t b = in.byte();
  if (b < 224) return 0.005 * (1.0 + b);
  return parameter(in);
}

// A score: a fraction, or a value outside 0 .. 1.
double score(Bytes& in) {
  const std::uint8_t b = in.byte();
  if (b <= 200) return b / 200.0;
  static const double kOutside[] = {-1.0, 2.0, kNaN, kInf, -kInf, -0.0, 1e-300, 1.0000001};
  return kOutside[b % 8];
}

// A real number of any sign and size.
double real(Bytes& in) {
  const std::uint8_t b = in.byte();
  if (b < 128) return parameter(in);
  if (b < 224) return -parameter(in);
  return raw(in);
}

std::int32_t count(Bytes& in) {
  const std::uint8_t b = in.byte();
  if (b < 192) return b % 32;
  if (b < 240) return (b - 192) * 1000 + in.byte();
  static const std::int32_t kExtreme[] = {
      kIntMax, kIntMax - 1, 1 << 30, 1000000,     100000000, -1, -1000, kIntMin,
      0,       1,           65536,   kIntMax / 2, 1 << 24,   2,  -2,    500000};
  return kExtreme[b - 240];
}

std::int32_t scale_factor(Bytes& in) {
  const std::uint8_t b = in.byte();
  if (b < 224) return 500 + 4 * b;
  static const std::int32_t kExtreme[] = {1,       2,  10, 100000, kIntMax, 0,  -1,   kIntMin,
                                          1000000, 50, 3,  -1000,  kIntMax, 25, 2000, 1 << 20};
  return kExtreme[(b - 224) % 16];
}

// --- the samplers' arguments ------------------------------------------------------------------

struct Layout {
  std::int32_t n_groups = 2;
  Ints reps{0};  // as many entries as a caller of n_groups groups passes
  std::int32_t n_units = 0;
  std::int32_t n_cols = 0;

  std::size_t units() const { return extent(n_units); }
  std::size_t cols() const { return extent(n_cols); }
  // The documented layout test.
  bool accepted(bool exact_columns) const {
    if (n_groups != 2 || reps.get()[0] < 0 || reps.get()[1] < 0) return false;
    const std::int64_t used = static_cast<std::int64_t>(reps.get()[0]) + reps.get()[1];
    return exact_columns ? n_cols == used : n_cols >= used;
  }
};

Layout read_layout(Bytes& in, std::int32_t max_units) {
  static const std::int32_t kGroups[] = {2, 2, 2, 2, 2, 2, 2,  2,       2,
                                         2, 2, 2, 1, 0, 3, -1, kIntMax, kIntMin};
  Layout l;
  l.n_groups = in.pick(kGroups);
  const std::size_t n_reps = l.n_groups >= 1 && l.n_groups <= 3 ? extent(l.n_groups) : 0;
  l.reps = Ints(n_reps);
  for (std::size_t g = 0; g < n_reps; ++g) l.reps[g] = in.small(-2, 5);
  l.n_units = in.small(-2, max_units);
  const std::int32_t used = n_reps >= 2 ? l.reps[0] + l.reps[1] : 0;
  l.n_cols = std::max(used, 0) + in.small(-2, 2);
  return l;
}

struct SamplerArgs {
  Layout layout;
  std::int32_t n_burnin = 0;
  std::int32_t n_keep = 0;
  double priors[4] = {};  // beta_shape, beta_scale, theta_shape, theta_scale
  Ints counts{0};
  Ints scale_factors{0};
};

SamplerArgs read_sampler_args(Bytes& in, std::int32_t max_units) {
  SamplerArgs a;
  a.layout = read_layout(in, max_units);
  a.n_burnin = in.small(-2, 6);
  a.n_keep = in.small(-2, 6);
  for (double& p : a.priors) p = parameter(in);
  a.scale_factors = Ints(a.layout.cols());
  for (std::size_t c = 0; c < a.layout.cols(); ++c) a.scale_factors[c] = scale_factor(in);
  a.counts = Ints(a.layout.units() * a.layout.cols());
  for (std::size_t i = 0; i < a.counts.size(); ++i) a.counts[i] = count(in);
  return a;
}

// The inputs as the call received them, to be compared after it.
struct InputCopy {
  explicit InputCopy(const SamplerArgs& a)
      : counts(a.counts), scale_factors(a.scale_factors), reps(a.layout.reps) {}
  bool unchanged(const SamplerArgs& a) const {
    return counts.same_bits_as(a.counts) && scale_factors.same_bits_as(a.scale_factors) &&
           reps.same_bits_as(a.layout.reps);
  }
  Ints counts, scale_factors, reps;
};

// A call on fresh outputs; `run` fills `out` (canaries wherever the call should write).
template <class Outputs, class Run>
void check_sampler(const char* name, std::int32_t seed, const SamplerArgs& a, bool accepted,
                   Run&& run) {
  const InputCopy inputs(a);
  reset_library(seed);
  const LibraryState before = LibraryState::take();
  Outputs first(a.layout.units());
  run(first);
  require(inputs.unchanged(a), std::string(name) + " wrote an input");
  if (!accepted) {
    require(first.untouched(), std::string(name) + " wrote an output of a rejected layout");
    require(LibraryState::take().same_as(before),
            std::string(name) + " changed the library's state on a rejected layout");
    return;
  }
  require(first.written(), std::string(name) + " left an output unwritten");
  reset_library(seed);
  Outputs second(a.layout.units());
  run(second);
  require(first.same_bits_as(second), std::string(name) + " gave other bits from the same state");
}

// --- the samplers -----------------------------------------------------------------------------

void fuzz_gamcalp(Bytes& in, std::int32_t seed) {
  SamplerArgs a = read_sampler_args(in, 40);
  struct Outputs {
    explicit Outputs(std::size_t n)
        : scores(n, canary()), rates(2 * n, canary()), phi(2, canary()) {}
    bool untouched() const { return scores.all_canary() && rates.all_canary() && phi.all_canary(); }
    bool written() const {
      return scores.none_canary() && rates.none_canary() && phi.none_canary();
    }
    bool same_bits_as(const Outputs& o) const {
      return scores.same_bits_as(o.scores) && rates.same_bits_as(o.rates) &&
             phi.same_bits_as(o.phi);
    }
    Doubles scores, rates, phi;
  };
  check_sampler<Outputs>("gamcalp_", seed, a, a.layout.accepted(false), [&](Outputs& out) {
    gamcalp_(nullptr, &a.n_burnin, &a.n_keep, &a.layout.n_units, &a.layout.n_groups,
             a.layout.reps.get(), &a.layout.n_cols, a.counts.get(), a.scale_factors.get(),
             &a.priors[0], &a.priors[1], &a.priors[2], &a.priors[3], out.scores.get(),
             out.rates.get(), out.phi.get());
  });
}

void fuzz_gamcal1(Bytes& in, std::int32_t seed) {
  static const std::int32_t kOtherFlags[] = {0, 2, -1, kIntMax};
  std::int32_t init_flag = in.byte() % 4 != 0 ? 1 : in.pick(kOtherFlags);
  SamplerArgs a = read_sampler_args(in, 40);
  const std::size_t n = a.layout.units();
  // The caller's start values, read unless init_flag is 1; canaries otherwise, to be written.
  Doubles start_rates(2 * n, canary());
  Doubles start_phi(2, canary());
  if (init_flag != 1) {
    for (std::size_t i = 0; i < 2 * n; ++i) start_rates[i] = rate(in);
    start_phi[0] = parameter(in);
    start_phi[1] = parameter(in);
  }
  struct Outputs {
    explicit Outputs(std::size_t n)
        : rates(2 * n), phi(2), mean(n, canary()), sd(n, canary()), scores(n, canary()) {}
    bool untouched() const {
      return rates.same_bits_as(*start_rates) && phi.same_bits_as(*start_phi) &&
             mean.all_canary() && sd.all_canary() && scores.all_canary();
    }
    bool written() const {
      return rates.none_canary() && phi.none_canary() && mean.none_canary() && sd.none_canary() &&
             scores.none_canary();
    }
    bool same_bits_as(const Outputs& o) const {
      return rates.same_bits_as(o.rates) && phi.same_bits_as(o.phi) && mean.same_bits_as(o.mean) &&
             sd.same_bits_as(o.sd) && scores.same_bits_as(o.scores);
    }
    Doubles rates, phi, mean, sd, scores;
    const Doubles* start_rates = nullptr;
    const Doubles* start_phi = nullptr;
  };
  check_sampler<Outputs>("gamcal1_", seed, a, a.layout.accepted(false), [&](Outputs& out) {
    std::copy(start_rates.get(), start_rates.get() + start_rates.size(), out.rates.get());
    std::copy(start_phi.get(), start_phi.get() + 2, out.phi.get());
    out.start_rates = &start_rates;
    out.start_phi = &start_phi;
    gamcal1_(nullptr, &init_flag, &a.n_burnin, &a.n_keep, &a.layout.n_units, &a.layout.n_groups,
             a.layout.reps.get(), &a.layout.n_cols, a.counts.get(), a.scale_factors.get(),
             &a.priors[0], &a.priors[1], &a.priors[2], &a.priors[3], out.rates.get(), out.phi.get(),
             out.mean.get(), out.sd.get(), out.scores.get());
  });
}

void fuzz_gamcal2(Bytes& in, std::int32_t seed) {
  SamplerArgs a = read_sampler_args(in, 40);
  struct Outputs {
    explicit Outputs(std::size_t n) : rates(n, canary()), phi(1, canary()) {}
    bool untouched() const { return rates.all_canary() && phi.all_canary(); }
    bool written() const { return rates.none_canary() && phi.none_canary(); }
    bool same_bits_as(const Outputs& o) const {
      return rates.same_bits_as(o.rates) && phi.same_bits_as(o.phi);
    }
    Doubles rates, phi;
  };
  check_sampler<Outputs>("gamcal2_", seed, a, a.layout.accepted(true), [&](Outputs& out) {
    gamcal2_(nullptr, &a.n_burnin, &a.n_keep, &a.layout.n_units, &a.layout.n_groups,
             a.layout.reps.get(), &a.layout.n_cols, a.counts.get(), a.scale_factors.get(),
             &a.priors[0], &a.priors[1], &a.priors[2], &a.priors[3], out.rates.get(),
             out.phi.get());
  });
}

// --- the calibration --------------------------------------------------------------------------

void fuzz_fdrcal(Bytes& in, std::int32_t seed) {
  static const double kLevels[] = {0.05, 0.1,  0.01, 0.2,    0.0,   0.5, 1.0,   -0.005,
                                   -1.0, kNaN, kInf, 1e-300, 0.995, 2.0, -kInf, 0.045};
  // The scoring chains of every evaluation are the cost: fewer units and sweeps than the
  // samplers get.
  Layout layout = read_layout(in, 30);
  std::int32_t n_burnin = in.small(-1, 4);
  std::int32_t n_keep = in.small(-1, 4);
  double priors[4];
  for (double& p : priors) p = parameter(in);
  std::int32_t n_sim = in.small(-2, 30);
  const double level = in.pick(kLevels);
  const std::int32_t start_block = in.small(-3, 4);
  const std::int32_t start_cut = in.small(-1, 2);
  double start_score = score(in);
  std::int32_t start_mode = in.small(-1, 2);
  const std::size_t n = layout.units();
  Doubles scores(n), group_rates(2 * n), null_rates(n), group_phi(2);
  Ints scale_factors(layout.cols());
  for (std::size_t c = 0; c < layout.cols(); ++c) scale_factors[c] = scale_factor(in);
  for (std::size_t j = 0; j < n; ++j) {
    scores[j] = score(in);
    group_rates[j] = rate(in);
    group_rates[n + j] = rate(in);
    null_rates[j] = rate(in);
  }
  group_phi[0] = parameter(in);
  group_phi[1] = parameter(in);
  double null_phi = parameter(in);

  struct Outputs {
    double fdr_level;
    std::int32_t block, cut;
    double fdp;
  };
  const auto run = [&](Outputs& out) {
    out = {level, start_block, start_cut, canary()};
    fdrcal_(nullptr, &n_burnin, &n_keep, &out.fdr_level, &layout.n_units, &layout.n_groups,
            &layout.n_cols, layout.reps.get(), &priors[0], &priors[1], &priors[2], &priors[3],
            &n_sim, scores.get(), &out.block, &out.cut, scale_factors.get(), group_rates.get(),
            null_rates.get(), group_phi.get(), &null_phi, &out.fdp, &start_score, &start_mode);
  };
  const Doubles scores_in(scores), group_rates_in(group_rates), null_rates_in(null_rates),
      group_phi_in(group_phi);
  const Ints scale_factors_in(scale_factors), reps_in(layout.reps);
  const auto inputs_unchanged = [&] {
    return scores.same_bits_as(scores_in) && group_rates.same_bits_as(group_rates_in) &&
           null_rates.same_bits_as(null_rates_in) && group_phi.same_bits_as(group_phi_in) &&
           scale_factors.same_bits_as(scale_factors_in) && layout.reps.same_bits_as(reps_in);
  };

  reset_library(seed);
  const LibraryState before = LibraryState::take();
  Outputs first{};
  run(first);
  require(inputs_unchanged(), "fdrcal_ wrote an input");
  if (!layout.accepted(false)) {
    require(same_bits(first.fdr_level, level) && first.block == start_block &&
                first.cut == start_cut && is_canary(first.fdp),
            "fdrcal_ wrote an output of a rejected layout");
    require(LibraryState::take().same_as(before),
            "fdrcal_ changed the library's state on a rejected layout");
    return;
  }
  const double raised = level + 0.005;
  require(same_bits(first.fdr_level, raised) || (std::isnan(raised) && std::isnan(first.fdr_level)),
          "fdrcal_ did not raise the level by 0.005");
  require(!is_canary(first.fdp), "fdrcal_ left fdp unwritten");
  require(first.cut >= 0 && static_cast<std::size_t>(first.cut) <= n,
          "fdrcal_ chose cut " + std::to_string(first.cut) + " of " + std::to_string(n) + " units");
  reset_library(seed);
  Outputs second{};
  run(second);
  require(same_bits(first.fdr_level, second.fdr_level) && first.block == second.block &&
              first.cut == second.cut && same_bits(first.fdp, second.fdp),
          "fdrcal_ gave other results from the same state");
}

// --- the dispersion update --------------------------------------------------------------------

void fuzz_dispersion(Bytes& in, std::int32_t seed) {
  double args[6];  // prior_shape, dispersion_mean, K, L, M, N
  for (double& x : args) x = real(in);
  std::int32_t sweep = in.byte() < 240 ? in.small(-2, 20) : in.i32();
  const double start = real(in);
  double probe = real(in);
  const auto run = [&](double& log_phi, double& posterior) {
    reset_library(seed);
    log_phi = start;
    updatephi_(nullptr, &args[0], &args[1], &args[2], &args[3], &args[4], &args[5], &sweep,
               &log_phi);
    require(same_bits(parphi_.prior_shape, args[0]) &&
                same_bits(parphi_.dispersion_mean, args[1]) &&
                same_bits(vtconst1_.scaled_mean_sum, args[2]) &&
                same_bits(vtconst1_.log_mean_sum, args[3]) &&
                same_bits(vtconst1_.log_expectation_sum, args[4]) &&
                same_bits(tmdsizev_.cell_count, args[5]) && same_bits(tphi_.log_phi, log_phi),
            "updatephi_ left blocks that do not hold its arguments and its result");
    posterior = alikephi_(&probe);
    varphi_();
    optphi_();
  };
  double phi1 = 0.0, f1 = 0.0, phi2 = 0.0, f2 = 0.0;
  run(phi1, f1);
  const LibraryState after = LibraryState::take();
  run(phi2, f2);
  require(same_bits(phi1, phi2) && same_bits(f1, f2) && LibraryState::take().same_as(after),
          "the dispersion update gave other bits from the same state");
}

// --- the variates -----------------------------------------------------------------------------

bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

void one_variate(Bytes& in) {
  static const std::int32_t kTrials[] = {1,   2,    5, 10, 11,      20,      21,      50,
                                         100, 1000, 0, -1, kIntMin, 1 << 20, 1 << 24, kIntMax};
  static const std::int32_t kSeeds[] = {1, 0, -1, 12345, kIntMin, kIntMax};
  const std::uint8_t kind = in.byte() % 16;
  double a = parameter(in);
  double b = parameter(in);
  switch (kind) {
    case 0: {
      const double u = zbqlu01_(&a);
      require(u > 0.0 && u < 1.0, "zbqlu01_ gave " + std::to_string(u));
      break;
    }
    case 1: {
      a = real(in);
      const double u = zbqluab_(&a, &b);
      if (std::isfinite(a) && std::isfinite(b) && std::isfinite(b - a)) {
        require(u >= std::min(a, b) && u <= std::max(a, b), "zbqluab_ outside its limits");
      }
      break;
    }
    case 2:
      require(!(zbqlexp_(&a) < 0.0), "a negative exponential variate");
      break;
    case 3:
      zbqlnor_(&a, &b);
      break;
    case 4:
      require(!(zbqlgam_(&a, &b) < 0.0), "a negative gamma variate");
      break;
    case 5: {
      const double x = zbqlbet1_(&a, &b);
      // Both shapes below about 1e-307 make Jöhnk's method 0/0: a NaN, a limit the libraries keep.
      const bool tiny = a < 1e-300 && b < 1e-300;
      if (finite_positive(a) && finite_positive(b) && !tiny) {
        require(x >= 0.0 && x <= 1.0, "a beta variate outside 0 .. 1");
      }
      break;
    }
    case 6:
      zbqlwei_(&a, &b);
      break;
    case 7:
      zbqlpar_(&a, &b);
      break;
    case 8:
      require(zbqlpoi_(&a) >= 0, "a negative Poisson variate");
      break;
    case 9: {
      std::int32_t trials = in.pick(kTrials);
      const double p = score(in);
      const std::int32_t x = zbqlbin_(&trials, &p);
      require(x >= 0 && (trials <= 0 || x <= trials), "a binomial variate outside 0 .. trials");
      break;
    }
    case 10: {
      const double p = score(in);
      const std::int32_t x = zbqlgeo_(&p);
      if (p > 0.0 && p <= 1.0) require(x >= 1, "a geometric variate below 1");
      break;
    }
    case 11: {
      const double p = score(in);
      require(zbqlnb_(&a, &p) >= 0, "a negative negative binomial variate");
      break;
    }
    case 12:
      a = real(in);
      zbqllg_(&a);
      break;
    case 13:
      a = real(in);
      psi_(&a);
      break;
    case 14:
      a = real(in);
      trigam_(&a);
      break;
    default: {
      const std::int32_t again = in.pick(kSeeds);  // a repeated call: the warning, nothing else
      const discotune_generator_block block = zbql0001_;
      zbqlini_(&again);
      require(same_bits(block, zbql0001_), "a repeated zbqlini_ changed the generator");
      break;
    }
  }
}

void fuzz_variates(Bytes& in, std::int32_t seed) {
  reset_library(seed);
  const std::int32_t calls = in.small(1, 16);
  for (std::int32_t i = 0; i < calls; ++i) one_variate(in);
}

// --- the minimiser ----------------------------------------------------------------------------

struct Bowl {
  double centre = 0.0;
  double curvature = 1.0;
  std::int32_t n = 0;
  std::int64_t calls = 0;
};
Bowl g_bowl;

// A quadratic bowl, or a value no method can use when the centre or the curvature is one.
double bowl(double* x) {
  ++g_bowl.calls;
  double f = 0.0;
  for (std::int32_t i = 0; i < g_bowl.n; ++i) {
    const double d = x[i] - g_bowl.centre * (i + 1);
    f += g_bowl.curvature * d * d;
  }
  return f;
}

void fuzz_nelmin(Bytes& in, std::int32_t /*seed*/) {
  std::int32_t n_vars = in.small(-2, 22);
  const std::size_t n = extent(n_vars);
  double var_tol = in.byte() % 4 != 0 ? 1e-8 : real(in);
  std::int32_t check_every = in.small(-2, 20);
  std::int32_t max_evals = in.small(-2, 250);
  g_bowl = {real(in), parameter(in), std::min(n_vars, 20), 0};
  Doubles start(n), step(n), x_min(n, canary());
  for (std::size_t i = 0; i < n; ++i) {
    start[i] = real(in);
    step[i] = parameter(in);
  }
  const Doubles start_in(start);
  double f_min = canary();
  std::int32_t n_evals = kCanaryInt, n_restarts = kCanaryInt, fault = kCanaryInt;
  nelmin_(&bowl, &n_vars, start.get(), x_min.get(), &f_min, &var_tol, step.get(), &check_every,
          &max_evals, &n_evals, &n_restarts, &fault);
  // The documented bad arguments; a NaN tolerance is none (it is not <= 0): that search runs to
  // its budget.
  const bool bad = var_tol <= 0.0 || n_vars < 1 || n_vars > 20 || check_every < 1;
  require((fault == 1) == bad, "nelmin_ fault " + std::to_string(fault));
  if (fault == 1) {
    require(g_bowl.calls == 0 && start.same_bits_as(start_in) && x_min.all_canary() &&
                is_canary(f_min) && n_evals == kCanaryInt && n_restarts == kCanaryInt,
            "nelmin_ evaluated or wrote on a bad argument");
    return;
  }
  require(fault == 0 || fault == 2, "nelmin_ fault " + std::to_string(fault));
  require(n_evals == g_bowl.calls, "nelmin_ counted " + std::to_string(n_evals) +
                                       " evaluations of " + std::to_string(g_bowl.calls));
  require(x_min.none_canary() && !is_canary(f_min) && n_restarts >= 0,
          "nelmin_ left an output unwritten");
}

}  // namespace
}  // namespace discotune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = discotune::fuzz;
  fz::Bytes in(data, size);
  const std::uint8_t routine = in.byte() % 7;
  std::int32_t seed = in.i32();
  if (seed == 0) seed = 1;  // the clock seed runs a shell command: not per input
  switch (routine) {
    case 0:
      fz::fuzz_gamcalp(in, seed);
      break;
    case 1:
      fz::fuzz_gamcal1(in, seed);
      break;
    case 2:
      fz::fuzz_gamcal2(in, seed);
      break;
    case 3:
      fz::fuzz_fdrcal(in, seed);
      break;
    case 4:
      fz::fuzz_dispersion(in, seed);
      break;
    case 5:
      fz::fuzz_variates(in, seed);
      break;
    default:
      fz::fuzz_nelmin(in, seed);
      break;
  }
  return 0;
}
