// The program's progress of long work on standard error: the stage, how far it has got, the time
// elapsed and an estimate of the time left. On a terminal one line is rewritten in place; otherwise
// a line is written every few seconds. Safe to call from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "analysis/progress.hpp"

namespace discotune::cli {

// The seconds a stage has left, from the pace of its recent updates: the work done between the
// oldest update of the last kWindow seconds (or the one just before them) and the latest. Not from
// the stage's start, whose setting up (allocating, the chains' starts) precedes the first update
// and would make the first estimates several times too long, and not over the whole stage, whose
// pace changes (kept sweeps record draws). No estimate until the updates span kMinSpan seconds.
class PaceEstimate {
 public:
  static constexpr double kWindow = 30.0;
  static constexpr double kMinSpan = 2.0;

  // The work done by `seconds` (on any clock that only moves forward). Work that goes back (a
  // stage run again) starts the estimate afresh.
  void add(double seconds, std::int64_t done);
  // The seconds left to reach `total`; negative while there is too little to go on.
  double seconds_left(std::int64_t total) const;

 private:
  std::deque<std::pair<double, std::int64_t>> points_;
};

class TerminalProgress final : public Progress {
 public:
  explicit TerminalProgress(bool enabled);
  ~TerminalProgress() override;

  void update(const std::string& stage, std::int64_t done, std::int64_t total,
              const std::string& detail) override;
  void update_with_estimate(const std::string& stage, std::int64_t done, double seconds_left,
                            const std::string& detail) override;
  void note(const std::string& line) override;
  void stage_started(const std::string& stage) override;

 private:
  using Clock = std::chrono::steady_clock;
  void write_line(const std::string& line, bool transient);
  // Under the lock: whether a transient line is due now, and the stage's elapsed seconds (its
  // clock started now when it was not started before).
  bool due(const std::string& stage, bool last, double& elapsed);

  bool enabled_;
  bool terminal_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> started_;
  std::map<std::string, PaceEstimate> pace_;
  Clock::time_point last_write_{};
  bool transient_shown_ = false;
};

}  // namespace discotune::cli
