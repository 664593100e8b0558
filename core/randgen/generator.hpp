// The uniform generator: Marsaglia and Zaman's lagged subtract-with-borrow generator with
// lags 22 and 43 and base B = 2^32 - 5 (Marsaglia, G. and Zaman, A., 1991, "A new class of
// random number generators", Annals of Applied Probability 1, 462-480).
//
// The state is explicit: a Generator refers to a GeneratorBlock (the 43 history values, the
// base and the borrow) and carries the three private indices, the seeding call count, the
// normal variate's spare and the sink that receives console messages. The core never touches a
// global: a library's shim binds one Generator to its exported block `zbql0001_`, a C++ host owns
// as many StandaloneGenerators as it likes.
#pragma once

#include <cstdint>

#include "randgen/console.hpp"

namespace discotune::randgen {

inline constexpr int kHistoryLength = 43;
inline constexpr int kShortLag = 22;

// The generator's block: 45 doubles (history, modulus, carry), in this order. It is the core's
// own type; the shim that binds it to the exported `zbql0001_` checks that the two layouts agree
// member by member.
struct GeneratorBlock {
  double history[kHistoryLength];  // history[0] is history(1): the generator's last 43 values
  double modulus;                  // the base B = 4294967291, read on every draw
  double carry;                    // the borrow of the last step, 0 or 1
};
static_assert(sizeof(GeneratorBlock) == 45 * sizeof(double));

// The built-in table every library starts from.
inline constexpr GeneratorBlock kBuiltinBlock = {
    {80014410.0,  553218010.0, 169570999.0, 288589940.0, 291581871.0, 103842493.0, 79952507.0,
     381202335.0, 311575334.0, 402878631.0, 249757109.0, 115192595.0, 210629619.0, 399952890.0,
     412280521.0, 133873288.0, 71345525.0,  223467704.0, 282934796.0, 99756750.0,  168564303.0,
     286817366.0, 114310713.0, 347045253.0, 93762426.0,  109670477.0, 320029657.0, 326369301.0,
     9441177.0,   353244738.0, 244771580.0, 159804337.0, 207319904.0, 337342907.0, 375423178.0,
     70893571.0,  426059785.0, 395854390.0, 20081010.0,  59250059.0,  162176640.0, 320429173.0,
     263576576.0},
    4294967291.0,
    0.0};

// Everything a stream needs besides its block. The indices count from 1, so that index i names
// block->history[i - 1]; pos43 - pos22 == 21 mod 43 after every step.
struct Generator {
  GeneratorBlock* block;
  std::int32_t pos22 = kShortLag;
  std::int32_t pos43 = kHistoryLength;
  std::int32_t cycle_pos = 1;
  std::int32_t init_calls = 0;  // 0 never seeded, 1 seeded once, 2 warned about a repeat
  bool spare_ready = false;     // a standard normal value waits in normal_spare
  double normal_spare = 0.0;
  MessageSink sink = &write_to_stdout;

  void report(Message message) const {
    if (sink != nullptr) sink(message);
  }
};

// A generator that owns its block, starting from the built-in table. Copies are deep: a copy
// continues the same stream independently of the original.
class StandaloneGenerator {
 public:
  StandaloneGenerator() : gen_{&block_} {}
  StandaloneGenerator(const StandaloneGenerator& other) : block_(other.block_), gen_(other.gen_) {
    gen_.block = &block_;
  }
  StandaloneGenerator& operator=(const StandaloneGenerator& other) {
    block_ = other.block_;
    gen_ = other.gen_;
    gen_.block = &block_;
    return *this;
  }

  Generator& get() { return gen_; }
  const Generator& get() const { return gen_; }
  operator Generator&() { return gen_; }  // NOLINT(google-explicit-constructor)
  GeneratorBlock& block() { return block_; }
  const GeneratorBlock& block() const { return block_; }

 private:
  GeneratorBlock block_ = kBuiltinBlock;
  Generator gen_;
};

// One draw on the open interval (0, 1): one generator step, plus one more for each step whose
// value is below 1/B (a zero step), each of which multiplies the divisor by B.
inline double uniform(Generator& gen) {
  GeneratorBlock& s = *gen.block;
  const double base = s.modulus;
  double divisor = base;
  // The borrow and the indices live in registers for the call and are stored once at its end,
  // after the history: nothing reads them in between.
  double carry = s.carry;
  std::int32_t pos22 = gen.pos22;
  std::int32_t pos43 = gen.pos43;
  std::int32_t cycle_pos = gen.cycle_pos;
  for (;;) {
    double x = (s.history[pos22 - 1] - s.history[pos43 - 1]) - carry;
    if (x < 0.0) {
      x = x + base;
      carry = 1.0;
    } else {
      carry = 0.0;
    }
    s.history[pos43 - 1] = x;
    // The countdown wraps every 43 steps; when it does, neither index can be 0, so one test
    // per step is enough.
    --cycle_pos;
    --pos22;
    --pos43;
    if (cycle_pos == 0) {
      cycle_pos = kHistoryLength;
    } else if (pos22 == 0) {
      pos22 = kHistoryLength;
    } else if (pos43 == 0) {
      pos43 = kHistoryLength;
    }
    // A zero step is a value below 1/B. For B >= 1, 1/B is at most 1, so a value of 1 or more
    // needs no division to tell; the test then gives what x < 1/B gives.
    if ((x >= 1.0 && base >= 1.0) || !(x < 1.0 / base)) {
      s.carry = carry;
      gen.pos22 = pos22;
      gen.pos43 = pos43;
      gen.cycle_pos = cycle_pos;
      return x / divisor;
    }
    divisor = divisor * base;
  }
}

// A uniform between two limits given in either order; equal limits write the warning and
// return the limit without drawing.
double uniform_between(Generator& gen, double lower, double upper);

// Fills the history from a first value: history(i) = history(i-1) * 30269 mod B.
void fill_history(GeneratorBlock& block, double first);

// The value a seed gives history(1). Seeds >= 0 give themselves; a negative seed s is mapped
// to s + B, its residue modulo B in [0, B), so that the stream stays in (0, 1).
double first_history_value(std::int32_t seed, double modulus);

// The seeding routine: the first call seeds (seed 0 asks for the clock), the second writes the
// repeat warning, later calls do nothing. Only the history changes.
void initialize(Generator& gen, std::int32_t seed);

}  // namespace discotune::randgen
