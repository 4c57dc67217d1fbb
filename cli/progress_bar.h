#pragma once
// The progress bar of the command line: one line on a terminal with the share done, the speed
// and the time left, redrawn in place. Any long command (scan, restore, deep scan, imaging)
// starts a phase with its total in bytes and reports the bytes done.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vantrel::cli {

// The line of a bar `width` characters wide: label, bar, per cent, speed, time left and note.
// The speed and the time left are shown once some bytes are done; the line never exceeds width.
std::string ProgressLine(const std::string &label, std::uint64_t done, std::uint64_t total,
                         double seconds, const std::string &note, std::size_t width);

// "12.3 MB/s" (decimal units, as drive makers count).
std::string SpeedText(double bytes_per_second);
// "0:42", "12:05", "1:02:03".
std::string DurationText(double seconds);

class ProgressBar {
public:
  using Clock = std::chrono::steady_clock;

  // Draws on out only when enabled (a terminal, not --quiet).
  explicit ProgressBar(bool enabled, std::FILE *out = stderr);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  bool enabled() const { return enabled_; }
  std::uint64_t total() const { return total_; }
  // A new phase of `total` bytes: the clock starts again.
  void Start(const std::string &label, std::uint64_t total);
  // Redraws with done bytes and a note (a file count); at most ten times a second, and always
  // when the phase is complete.
  void Update(std::uint64_t done, const std::string &note = {});
  // Erases the line (before other output goes to the terminal).
  void Clear();

private:
  bool enabled_;
  std::FILE *out_;
  std::string label_;
  std::uint64_t total_ = 0;
  Clock::time_point started_{};
  std::optional<Clock::time_point> drawn_;
  bool shown_ = false;
};

// The width of the terminal on stderr; 80 when it cannot be told.
std::size_t TerminalWidth();

} // namespace vantrel::cli
