// What a run asks of the machine, checked before the long work: the memory it will allocate,
// estimated from the dimensions of its arrays, against the memory the machine has available,
// and the cell updates of its chains against a fixed limit. A run that cannot fit fails at once
// with a message naming the options that size it, instead of being ended by the kernel later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "analysis/run.hpp"

namespace discotune::cli {

// The most cell updates (units x columns x sweeps, over every chain the run plans up front) an
// analysis may ask for: 1e12 take about ten hours of one core of the fast engine (see
// docs/benchmarks.md), and the defaults ask for under 1e9 on tables of tens of thousands of units.
inline constexpr double kMaxCellUpdates = 1e12;

struct RunSize {
  double bytes;         // the largest the run's allocations from here on come to at one time
  double cell_updates;  // the chains' cell updates known up front (a search's first evaluation)
};

// An analysis of `units` fitted units and `columns` analysed columns with these settings: the
// count layout, both mean chains at once (their rates and sums per unit, the cell draws, the
// log ratio of every kept sweep and unit), then the calibration's synthetic tables, the scoring
// chains of its synthetic units (again a log ratio per kept sweep and unit) and the null curve's
// evidence of every synthetic unit of every table, with the results and their text throughout.
RunSize analysis_size(std::size_t units, std::size_t columns, const Settings& settings,
                      std::size_t scorers);

// The memory the process can still have: the least of the machine's available memory, what its
// control group's limit leaves, what its data limit leaves and what its address-space limit
// leaves once `threads` threads have reserved their stacks and allocation arenas (an address
// space too small for a thread ends the program in the thread pool, where nothing can catch
// it). Nothing when none of these can be read.
std::optional<double> available_memory(int threads);

// Fails (exit status 65) when the run needs more memory than is available to a run on `threads`
// threads or more cell updates than kMaxCellUpdates; `what` names the run, and the messages name
// the options that size its memory and its work.
void check_run_size(const RunSize& size, int threads, const char* what, const char* memory_options,
                    const char* work_options);

}  // namespace discotune::cli
