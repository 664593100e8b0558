// The fast engine's random stream: Philox4x64-10, a counter-based generator (Salmon, J. K.,
// Moraes, M. A., Dror, R. O. and Shaw, D. E., 2011, "Parallel random numbers: as easy as 1, 2,
// 3", Proceedings of SC11), from Random123's header-only implementation.
//
// A Philox call maps a 256-bit counter under a 128-bit key to four 64-bit words; distinct
// (key, counter) inputs give unrelated outputs. The engine never keeps a sequential stream:
// each piece of work names its numbers by what it is, so they are the same for any thread
// count and any schedule. The 384 input bits are laid out as
//
//   key[0]     = seed      the run's seed
//   key[1]     = stage     which part of the analysis draws (dispersion chain, mean chain, ...)
//   counter[3] = index     the chain or the simulated data set
//   counter[2] = block     the unit block: a fixed block of units whose size does not depend
//                          on the thread count
//   counter[1] = sweep     the sweep or step of that chain
//   counter[0] = call      the Philox call within the stream, from 0; call n yields words
//                          4n .. 4n + 3
//
// (seed, stage, index, block) name a stream family, (sweep) one stream of it, constructed where
// its work starts; every field has a full 64-bit word, so no two streams of a run overlap.
// The words are pure integer arithmetic (64-bit multiplications, xors, additions): the same on
// every machine, with no dependence on CPU features. Philox4x64 rather than Philox4x32: on a
// 64-bit machine one 64-bit multiplication does the work of two 32-bit ones, so a call costs
// about as much as a 4x32 call (docs/benchmarks.md) while yielding twice the bits, each word
// makes one uniform double by itself, and the key holds a 64-bit seed and stage.
//
// A Stream is a small value (88 bytes, no heap): the key, the counter and the four words of the
// last call. Constructing one does not call Philox; the first word does.
#pragma once

#include <Random123/philox.h>

#include <cstdint>

namespace discotune::engine {

// The fields that name a stream family; see the layout above.
struct StreamKey {
  std::uint64_t seed = 0;
  std::uint64_t stage = 0;
  std::uint64_t index = 0;  // chain or simulated data set
  std::uint64_t block = 0;  // unit block
};

// A double in (0, 1), both ends excluded, from the 52 high bits k = word >> 12 of a word: the
// midpoint (k + 1/2) 2^-52 of one of 2^52 equal cells. Every operation is exact, so the value
// is the same everywhere; the smallest value is 2^-53, the largest 1 - 2^-53, and 1 - u is
// exact too. (With 53 bits the top midpoint, 2^53 - 1/2, is not a double: it would round to
// 2^53 and the uniform to 1.)
constexpr double uniform_from_word(std::uint64_t word) {
  return (static_cast<double>(word >> 12) + 0.5) * 0x1p-52;
}

class Stream {
 public:
  using Philox = r123::Philox4x64;

  // The stream of one sweep of a family, starting at Philox call `first_call` (word
  // 4 * first_call): a stream started there yields what one started at 0 yields from that word
  // on, whatever was drawn before from this or any other stream.
  Stream(const StreamKey& key, std::uint64_t sweep, std::uint64_t first_call = 0)
      : key_{{key.seed, key.stage}}, counter_{{first_call, sweep, key.block, key.index}} {}

  // The next 64-bit word: the four words of a call in order, then the next call.
  std::uint64_t next_word() {
    if (next_ == kWordsPerCall) {
      words_ = Philox()(counter_, key_);
      ++counter_.v[0];
      next_ = 0;
    }
    return words_.v[next_++];
  }

  // A uniform double in (0, 1) from one word.
  double uniform() { return uniform_from_word(next_word()); }

  // How many words the stream has yielded, counted from word 0 of its sweep (the words before
  // first_call count as yielded): 4 per call made, less those of the last call still waiting.
  std::uint64_t words_consumed() const {
    return counter_.v[0] * kWordsPerCall + static_cast<std::uint64_t>(next_) - kWordsPerCall;
  }

 private:
  static constexpr int kWordsPerCall = 4;

  Philox::key_type key_;
  Philox::ctr_type counter_;  // the next call's counter
  Philox::ctr_type words_{};  // the last call's words
  int next_ = kWordsPerCall;  // the next of them to yield; 4 = none left
};

}  // namespace discotune::engine
