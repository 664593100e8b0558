// Where the fast engine's parallel work runs: a oneTBB task arena of a fixed number of threads.
// Work is always split into pieces whose boundaries do not depend on the thread count (fixed
// unit blocks, simulation indices); each piece writes only its own slots and the caller reduces
// them in piece order (reduce_in_order), so the numbers are the same for any number of threads
// and any schedule.
// Calls may nest (a simulation's chain runs its blocks inside a batch of simulations): oneTBB
// schedules the inner pieces on the same threads without deadlock.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <ranges>
#include <utility>

#include "base/function_ref.hpp"

namespace discotune::engine {

class Executor {
 public:
  // threads >= 1; 1 runs every piece on the calling thread, in order. The arena has no more
  // threads than the process may run at once (its CPU affinity): more would only wait, and oneTBB
  // would say so on standard error. The numbers do not depend on it.
  explicit Executor(int threads)
      : threads_(threads < 1 ? 1 : threads),
        arena_(std::min(threads_, tbb::info::default_concurrency())) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  int threads() const { return threads_; }

  // Calls piece(i) for every i in [0, n) and returns when all are done. With one thread the
  // pieces run in order on the caller's thread; otherwise concurrently, each piece whole.
  void for_each(std::size_t n, FunctionRef<void(std::size_t)> piece) {
    if (threads_ == 1 || n <= 1) {
      for (std::size_t i = 0; i < n; ++i) piece(i);
      return;
    }
    arena_.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, n, 1),
          [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) piece(i);
          },
          tbb::simple_partitioner());
    });
  }

 private:
  int threads_;
  tbb::task_arena arena_;
};

// Working memory of each thread that runs pieces: made by `make` on a thread's first local(),
// then that thread's for every piece it runs, so that pieces allocate nothing of their own. A
// piece holds it only while it runs and waits on no other pieces meanwhile (a thread that waits
// may run another piece, which would get the same memory).
template <class T>
class PerThread {
 public:
  template <class Make>
  explicit PerThread(Make make) : slots_(std::move(make)) {}

  T& local() { return slots_.local(); }

 private:
  tbb::enumerable_thread_specific<T> slots_;
};

// Reduces the pieces' slots in piece order on the calling thread, strictly left to right:
// combine(... combine(combine(init, s0), s1) ..., s_last), or init when there are no slots.
// combine takes the running value (moved in, so a vector or a struct of sums is not copied) and
// the next slot, and returns the new running value. A sum is the same bits for any thread count:
// ((init + s0) + s1) + ..., never regrouped. Sums start from 0.0, not from the first slot (the
// two differ when that slot is -0.0).
template <std::ranges::input_range Slots, class T, class Combine>
T reduce_in_order(const Slots& slots, T init, Combine combine) {
  for (const auto& slot : slots) init = combine(std::move(init), slot);
  return init;
}

}  // namespace discotune::engine
