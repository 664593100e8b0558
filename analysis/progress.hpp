// What a run tells of its long work while it goes: the stage, how far it has got and the notes
// that stay. The program shows it on standard error (app/terminal_progress.hpp); the analysis
// library and the tests pass a SilentProgress. Implementations must be safe to call from several
// threads: the engines report from their workers.
#pragma once

#include <cstdint>
#include <string>

namespace discotune::cli {

class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  virtual ~Progress() = default;

  // Work `done` of `total` (0 when the total is not known) in stage `stage`, described by
  // `detail` (e.g. "sweep").
  virtual void update(const std::string& stage, std::int64_t done, std::int64_t total,
                      const std::string& detail) = 0;
  // The same for work whose total is not known in advance, with the caller's estimate of the
  // seconds left (negative: no estimate yet).
  virtual void update_with_estimate(const std::string& stage, std::int64_t done,
                                    double seconds_left, const std::string& detail) = 0;
  // A line that stays (a stage finished, a note).
  virtual void note(const std::string& line) = 0;
  virtual void stage_started(const std::string& stage) = 0;
};

// Progress that goes nowhere.
class SilentProgress final : public Progress {
 public:
  void update(const std::string& /*stage*/, std::int64_t /*done*/, std::int64_t /*total*/,
              const std::string& /*detail*/) override {}
  void update_with_estimate(const std::string& /*stage*/, std::int64_t /*done*/,
                            double /*seconds_left*/, const std::string& /*detail*/) override {}
  void note(const std::string& /*line*/) override {}
  void stage_started(const std::string& /*stage*/) override {}
};

}  // namespace discotune::cli
