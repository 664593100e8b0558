// The run's size and the machine's memory (see resources.hpp). The estimates count the arrays
// the engines make (engine/gibbs_chain.cpp, engine/mean_chains.cpp, engine/unit_marginal.cpp,
// engine/null_curve.cpp, engine/calibration.cpp and the library chains of chains/ and
// calibration/), each rounded up to the larger engine's but for the marginal sampler's, which
// the fast engine alone has.
#include "analysis/resources.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/gibbs_chain.hpp"
#include "io/errors.hpp"

namespace discotune::cli {
namespace {

constexpr double kDouble = 8.0;
constexpr double kCount = 4.0;
// The text of one result row and its share of the summary.
constexpr double kTextPerUnit = 300.0;
// The text of one value of the draws table: the shortest text that reads back (up to 24 bytes)
// and its tab.
constexpr double kTextPerDraw = 25.0;
// A limit at or above this is no limit (control groups write 2^63 rounded to pages, or "max").
constexpr double kNoLimit = 4.6e18;
// The address space a thread reserves: its stack (8 MB) and its allocation arena (64 MB).
constexpr double kThreadReservation = 72e6;

// A chain of `units` units over `columns` columns keeping `keep` sweeps of `sweeps`: rates and
// sums per unit and group, the per-unit model's state, the cell draws (the library chains hold
// their cells' means, counts and draws) and a log ratio of every kept sweep and unit.
double chain_bytes(double units, double columns, double keep, double sweeps) {
  return kDouble * (units * (keep + 3.0 * columns + 40.0) + 3.0 * sweeps) +
         kCount * units * columns;
}

// The marginal sampler's fast-engine chain of `units` units: per unit its rates, their
// logarithms and sums (2 each), ln phi_j, phi_j, its abundance, its phi_j sum, its rate prior and
// its update's state (10 values), 21 in all, rounded up to 24; and its traces. It keeps no draws:
// it runs a block of units at a time (engine/gibbs_chain.hpp).
double marginal_chain_bytes(double units, double sweeps) {
  return kDouble * (24.0 * units + 5.0 * sweeps);
}
// The marginal sampler's set-up of a table, per unit: its curve (50 values), its anchor (5), its
// integrand's mode, its abundance and its rate scale.
constexpr double kMarginalSetupPerUnit = kDouble * 58.0;
// What a thread keeps of a run a block of units at a time: every chain's kept log ratios and
// ln phi_j of one block's units (engine::kUnitsPerBlock).
double block_draws_bytes(double threads, double chains, double keep) {
  return kDouble * threads * chains * keep * 2.0 * static_cast<double>(engine::kUnitsPerBlock);
}

// A number of bytes as "1.2 TB", "12.3 GB" or "850 MB".
std::string readable_bytes(double bytes) {
  char text[32];
  if (bytes >= 1e12) {
    std::snprintf(text, sizeof text, "%.3g TB", bytes / 1e12);
  } else if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.3g GB", bytes / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.3g MB", bytes / 1e6);
  }
  return text;
}

// A count such as 6.2e+12.
std::string two_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

// The value of a "Name:   123 kB" line of a /proc file, in bytes.
std::optional<double> proc_field(const char* path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::istringstream fields(line.substr(name.size()));
    double kilobytes = 0.0;
    if (fields >> kilobytes) return kilobytes * 1024.0;
  }
  return std::nullopt;
}

// A file holding one number of bytes ("max" and absurd limits read as nothing).
std::optional<double> number_file(const char* path) {
  std::ifstream in(path);
  double value = 0.0;
  if (!(in >> value) || value >= kNoLimit) return std::nullopt;
  return value;
}

// What the control group's limit leaves: version 2, then version 1, at the usual mount points.
std::optional<double> control_group_room() {
  const char* const files[][2] = {{"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
                                  {"/sys/fs/cgroup/memory/memory.limit_in_bytes",
                                   "/sys/fs/cgroup/memory/memory.usage_in_bytes"}};
  for (const auto& pair : files) {
    const std::optional<double> limit = number_file(pair[0]);
    const std::optional<double> used = number_file(pair[1]);
    if (limit && used) return std::max(0.0, *limit - *used);
  }
  return std::nullopt;
}

// What a resource limit leaves beyond `used` (a /proc/self/status field) and `reserved`.
std::optional<double> limit_room(int resource, const char* used, double reserved) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const double in_use = proc_field("/proc/self/status", used).value_or(0.0);
  return std::max(0.0, static_cast<double>(limit.rlim_cur) - in_use - reserved);
}

}  // namespace

RunSize analysis_size(std::size_t units, std::size_t columns, const Settings& settings,
                      std::size_t scorers) {
  const auto n = static_cast<double>(units);
  const auto c = static_cast<double>(columns);
  const double m = settings.n_sim > 0 ? settings.n_sim : n;
  const auto keep = static_cast<double>(settings.chain.n_keep);
  const auto sweeps = static_cast<double>(settings.chain.sweeps());
  const auto calibration_keep = static_cast<double>(settings.calibration_chain.n_keep);
  const auto calibration_sweeps = static_cast<double>(settings.calibration_chain.sweeps());
  const bool curve =
      settings.engine == Engine::fast && settings.calibration == CalibrationMethod::null_curve;
  const double tables =
      !curve ? 1.0
             : (settings.more_tables
                    ? std::max<double>(settings.calibration_tables,
                                       engine::marginal_max_tables(static_cast<std::int32_t>(m)))
                    : settings.calibration_tables);

  // The two-group chains and the pooled one run at once; the pooled one keeps no log ratios, the
  // per-unit model's two-group chains keep their ln phi_j too, but for the marginal sampler's,
  // which keep only each thread's block of them.
  const double chains = settings.chains;
  const bool marginal = settings.engine == Engine::fast &&
                        settings.dispersion == engine::DispersionModel::per_unit &&
                        settings.unit_sampler == engine::UnitSampler::marginal;
  const double threads = std::max(settings.threads, 1);
  // The --draws-units draws, kept from the mean chains on: every chain's kept sweeps of each
  // named unit's log ratio (and ln phi_j under the per-unit model), as numbers and as text.
  const double draw_values = chains * keep * static_cast<double>(settings.draw_units.size()) *
                             (settings.dispersion == engine::DispersionModel::per_unit ? 2.0 : 1.0);
  // Throughout: the packed counts, the results (about 20 values per unit) and their text, and the
  // draws.
  const double results = kCount * n * c + kDouble * 20.0 * n + kTextPerUnit * n +
                         draw_values * (kDouble + kTextPerDraw);
  const double unit_draws =
      settings.dispersion == engine::DispersionModel::per_unit ? kDouble * keep * n : 0.0;
  const double two_group = marginal ? chains * marginal_chain_bytes(n, sweeps) +
                                          kMarginalSetupPerUnit * n +
                                          block_draws_bytes(threads, chains, keep)
                                    : chains * (chain_bytes(n, c, keep, sweeps) + unit_draws);
  const double means = two_group + chain_bytes(n, c, 0.0, sweeps);
  // Each scorer has its chain (the marginal sampler's with its set-up) and a synthetic table of
  // its own; the null curve keeps the evidence of every synthetic unit of every table, the
  // search its ranking.
  const double scorer_chain = marginal ? marginal_chain_bytes(m, calibration_sweeps) +
                                             kMarginalSetupPerUnit * m +
                                             block_draws_bytes(threads, 1.0, calibration_keep)
                                       : chain_bytes(m, c, calibration_keep, calibration_sweeps);
  const double per_scorer = scorer_chain + kCount * m * c + kDouble * 4.0 * m;
  const double calibration = static_cast<double>(scorers) * per_scorer +
                             (curve ? kDouble * m * tables : 0.0) + kDouble * 12.0 * n;
  const double cells = n * c;
  return {results + std::max(means, calibration),
          (chains + 1.0) * sweeps * cells + tables * calibration_sweeps * m * c};
}

std::optional<double> available_memory(int threads) {
  std::optional<double> room = proc_field("/proc/meminfo", "MemAvailable:");
  if (!room) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) room = static_cast<double>(pages) * static_cast<double>(page);
  }
  const double stacks = kThreadReservation * std::max(threads, 1);
  for (const std::optional<double> other :
       {control_group_room(), limit_room(RLIMIT_AS, "VmSize:", stacks),
        limit_room(RLIMIT_DATA, "VmData:", 0.0)}) {
    if (other) room = room ? std::min(*room, *other) : *other;
  }
  return room;
}

void check_run_size(const RunSize& size, int threads, const char* what, const char* memory_options,
                    const char* work_options) {
  const std::optional<double> room = available_memory(threads);
  if (room && size.bytes > *room) {
    throw Failure(ExitStatus::bad_data, std::string(what) + " needs about " +
                                            readable_bytes(size.bytes) +
                                            " of memory, more than the " + readable_bytes(*room) +
                                            " available; lower " + memory_options);
  }
  if (size.cell_updates > kMaxCellUpdates) {
    throw Failure(ExitStatus::bad_data,
                  std::string(what) + " asks for about " + two_digits(size.cell_updates) +
                      " cell updates (units x columns x sweeps over its chains), more than the " +
                      two_digits(kMaxCellUpdates) +
                      " a run may take (ten hours of one core); lower " + work_options);
  }
}

}  // namespace discotune::cli
