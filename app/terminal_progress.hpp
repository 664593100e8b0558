// The program's progress of long work on standard error: the stage, how far it has got, the time
// elapsed and an estimate of the time left. On a terminal one line is rewritten in place; otherwise
// a line is written every few seconds. Safe to call from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "analysis/progress.hpp"

namespace discotune::cli {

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
  // Under the lock: whether a transient line is due now, and the stage's elapsed seconds.
  bool due(const std::string& stage, bool last, double& elapsed);

  bool enabled_;
  bool terminal_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> started_;
  Clock::time_point last_write_{};
  bool transient_shown_ = false;
};

}  // namespace discotune::cli
