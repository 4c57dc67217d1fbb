#include "cli/cli_host.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <utility>

#include "engine/records.h"

namespace vantrel::cli {

namespace {
constexpr std::size_t kLogBuffer = 64 * 1024;
} // namespace

CliHost::CliHost(bool assume_yes)
    : assume_yes_(assume_yes), terminal_(::isatty(STDERR_FILENO) == 1), previous_(SetHost(this)) {}

CliHost::~CliHost() {
  ClearProgressLine();
  FlushLog();
  SetHost(previous_);
}

void CliHost::out_text(const std::string &text, int, bool) {
  ClearProgressLine();
  // On a terminal each line shows at once; otherwise the log goes out in blocks, as stdout
  // does, since one line per restored file would cost a system call each. Not through
  // std::cerr, which would flush std::cout (tied to it) every time.
  pending_ += text;
  pending_ += '\n';
  if (terminal_ || pending_.size() >= kLogBuffer)
    FlushLog();
  recent_ += text;
  recent_ += '\n';
}

void CliHost::show_box(const std::string &text, int) {
  ClearProgressLine();
  FlushLog();
  std::fputs((text + '\n').c_str(), stderr);
}

bool CliHost::confirm(const std::string &text) {
  if (assume_yes_)
    return true;
  if (::isatty(STDIN_FILENO) != 1)
    return false;
  ClearProgressLine();
  FlushLog();
  std::cerr << text << " [y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes";
}

void CliHost::set_file_count_panel(const std::string &text) { file_count_ = text; }

void CliHost::set_progress(int position, int maximum) {
  if (!terminal_)
    return;
  const int percent = maximum > 0 ? position * 100 / maximum : 0;
  std::fprintf(stderr, "\r%3d%%  %s\033[K", percent, file_count_.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void CliHost::ClearProgressLine() {
  if (!progress_shown_)
    return;
  std::fputs("\r\033[K", stderr);
  progress_shown_ = false;
}

void CliHost::FlushLog() {
  std::fwrite(pending_.data(), 1, pending_.size(), stderr);
  pending_.clear();
}

std::string CliHost::TakeRecentLog() { return std::exchange(recent_, {}); }

namespace {

extern "C" void RequestStop(int) { StopRequested = true; }

} // namespace

void StopOnInterrupt() { std::signal(SIGINT, RequestStop); }

} // namespace vantrel::cli
