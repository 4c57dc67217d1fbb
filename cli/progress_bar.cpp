/*
 * Draws a one-line progress display that is rewritten in place on a terminal. Start sets the
 * label, total and clock of a phase, Update limits how often the line is redrawn and has
 * ProgressLine compose it, and Clear erases it. The text helpers keep no state; the bar remembers
 * when it last drew and whether a line is on screen. Start must come before the first Update, or
 * the speed is measured from an unset clock.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantrel::cli {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr std::size_t kLeastBarWidth = 10;

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

} // namespace

std::string SpeedText(double bytes_per_second) {
  static constexpr const char *kUnits[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"};
  std::size_t unit = 0;
  double value = std::max(0.0, bytes_per_second);
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return Fixed(value, unit == 0 ? 0 : 1).append(" ").append(kUnits[unit]);
}

std::string DurationText(double seconds) {
  // Rounded before it is split, so 59.6 seconds reads "1:00" and not "0:60".
  const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long rest = total % 60;
  char text[48];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
  return text;
}

std::string ProgressLine(const std::string &label, std::uint64_t done, std::uint64_t total,
                         double seconds, const std::string &note, std::size_t width) {
  const double share =
      total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  char percent[8];
  // The cast cuts off the fraction, so 999 of 1000 reads 99%, not 100%.
  std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(share * 100.0));
  std::string figures = percent;
  // Both tests guard the divisions: no elapsed time gives no speed, and a speed of zero gives no
  // time left. With 50 MB of 200 MB done in 10 s, the average is 5 MB/s and 150 MB remain: "0:30
  // left".
  if (done > 0 && seconds > 0) {
    const double speed = static_cast<double>(done) / seconds;
    figures.append("  ").append(SpeedText(speed));
    // Also keeps the unsigned total - done from wrapping when done runs past the total.
    if (done < total)
      figures.append("  ")
          .append(DurationText(static_cast<double>(total - done) / speed))
          .append(" left");
  }
  if (!note.empty())
    figures.append("  ").append(note);
  std::string head = label.empty() ? std::string() : label + " ";
  const std::size_t fixed = head.size() + 2 + figures.size();
  // Compared by adding, since width - fixed would wrap when the terminal is narrow. With fixed at
  // 30, a width of 79 gives a bar of 49; a width of 35 gives the least bar of 10, and the
  // 40-character line is cut below.
  const std::size_t bar = width > fixed + kLeastBarWidth ? width - fixed : kLeastBarWidth;
  const auto filled = static_cast<std::size_t>(share * static_cast<double>(bar));
  std::string line = head;
  line.append("[").append(filled, '#').append(bar - filled, '.').append("]").append(figures);
  if (line.size() > width)
    line.resize(width);
  return line;
}

std::size_t TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

ProgressBar::ProgressBar(bool enabled, std::FILE *out) : enabled_(enabled), out_(out) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Start(const std::string &label, std::uint64_t total) {
  label_ = label;
  total_ = total;
  started_ = Clock::now();
  // Lets the first Update of the new phase draw at once, however recent the last redraw was.
  drawn_.reset();
}

void ProgressBar::Update(std::uint64_t done, const std::string &note) {
  if (!enabled_)
    return;
  const auto now = Clock::now();
  if (drawn_ && now - *drawn_ < kRedrawEvery && done < total_)
    return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // One column is left free: a line that fills the terminal would wrap on some terminals.
  const std::string line = ProgressLine(label_, done, total_, seconds, note, TerminalWidth() - 1);
  // The escape sequence erases what a longer previous line left to the right. The flush is needed
  // because no newline is written.
  std::fprintf(out_, "\r%s\033[K", line.c_str());
  std::fflush(out_);
  shown_ = true;
}

void ProgressBar::Clear() {
  // Only a drawn line sets shown_, so a disabled bar writes no control codes, not even from the
  // destructor.
  if (!shown_)
    return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

} // namespace vantrel::cli
