/*
 * Writes progress reports to standard error and estimates the time left. A report takes the mutex
 * and, unless it is a note, asks `due` whether enough time has passed since the last line;
 * `write_line` then prints it. `update` also feeds a pace estimate kept per stage, while
 * `update_with_estimate` prints the figure its caller supplies. The time of the last write is
 * shared by the stages, so they are throttled together.
 */
#include "app/terminal_progress.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace discotune::cli {
namespace {

// Both parts are cut, not rounded: 125.7 gives 2 and 5, shown as "2m05s".
std::string format_seconds(double s) {
  char buffer[32];
  if (s < 60.0) {
    std::snprintf(buffer, sizeof buffer, "%.1f s", s);
  } else {
    std::snprintf(buffer, sizeof buffer, "%dm%02ds", static_cast<int>(s / 60.0),
                  static_cast<int>(std::fmod(s, 60.0)));
  }
  return buffer;
}

}  // namespace

void PaceEstimate::add(double seconds, std::int64_t done) {
  if (!points_.empty() && done < points_.back().second) points_.clear();
  // Updates closer than a tenth of a second replace the latest (past the first two), which keeps
  // a stage of many quick updates to a few hundred points.
  if (points_.size() >= 2 && seconds - points_[points_.size() - 2].first < 0.1) {
    // The gap is measured from the point before the latest, which stays put, so a steady stream of
    // quick updates still adds points. After 1.00 and 1.05, an update at 1.08 replaces 1.05, but
    // one at 1.12 is appended.
    points_.back() = {seconds, done};
  } else {
    points_.emplace_back(seconds, done);
  }
  while (points_.size() > 2 && points_[1].first <= seconds - kWindow) points_.pop_front();
}

double PaceEstimate::seconds_left(std::int64_t total) const {
  if (points_.size() < 2) return -1.0;
  const double span = points_.back().first - points_.front().first;
  const auto work = static_cast<double>(points_.back().second - points_.front().second);
  if (span < kMinSpan || work <= 0.0) return -1.0;
  // With points (10 s, 20) and (20 s, 60) and a total of 100, 40 units remain at 10 s per 40,
  // giving 10 s.
  return static_cast<double>(total - points_.back().second) * span / work;
}

TerminalProgress::TerminalProgress(bool enabled)
    : enabled_(enabled), terminal_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
  if (enabled_ && terminal_ && transient_shown_) std::fputs("\n", stderr);
}

void TerminalProgress::stage_started(const std::string& stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Assignment restarts the clock when a stage is run again.
  started_[stage] = Clock::now();
}

bool TerminalProgress::due(const std::string& stage, bool last, double& elapsed) {
  const auto now = Clock::now();
  const auto started = started_.try_emplace(stage, now).first->second;
  elapsed = std::chrono::duration<double>(now - started).count();
  const auto interval = terminal_ ? std::chrono::milliseconds(200) : std::chrono::seconds(5);
  // A stage's last report skips the wait, so its completion is shown.
  if (now - last_write_ < interval && !last) return false;
  last_write_ = now;
  return true;
}

void TerminalProgress::update(const std::string& stage, std::int64_t done, std::int64_t total,
                              const std::string& detail) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  double elapsed = 0.0;
  const bool shown = due(stage, total > 0 && done >= total, elapsed);
  PaceEstimate& pace = pace_[stage];
  // Fed before the early return, so reports that are not shown still refine the estimate.
  pace.add(elapsed, done);
  if (!shown) return;
  std::string line = "discotune: " + stage + ": " + detail + " " + std::to_string(done);
  if (total > 0) {
    line += "/" + std::to_string(total) + " (" +
            std::to_string(
                static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total))) +
            "%)";
  }
  line += ", " + format_seconds(elapsed) + " elapsed";
  const double left = total > 0 && done < total ? pace.seconds_left(total) : -1.0;
  if (left >= 0.0) line += ", about " + format_seconds(left) + " left";
  write_line(line, true);
}

void TerminalProgress::update_with_estimate(const std::string& stage, std::int64_t done,
                                            double seconds_left, const std::string& detail) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  double elapsed = 0.0;
  if (!due(stage, false, elapsed)) return;
  std::string line = "discotune: " + stage + ": " + detail + " " + std::to_string(done) + ", " +
                     format_seconds(elapsed) + " elapsed";
  if (seconds_left >= 0.0) line += ", about " + format_seconds(seconds_left) + " left";
  write_line(line, true);
}

void TerminalProgress::note(const std::string& line) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  write_line("discotune: " + line, false);
}

// Call with `mutex_` held; locking it again here would deadlock.
void TerminalProgress::write_line(const std::string& line, bool transient) {
  if (terminal_) {
    // Return to the first column and erase the line, so a shorter text leaves no remains of a
    // longer one.
    std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), transient ? "" : "\n");
    transient_shown_ = transient;
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

}  // namespace discotune::cli
