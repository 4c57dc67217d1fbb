#include "cli/cli_host.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "engine/records.h"

namespace vantrel::cli {

namespace {
constexpr std::size_t kLogBuffer = 64 * 1024;
} // namespace

CliHost::CliHost(bool assume_yes)
    : assume_yes_(assume_yes), terminal_(::isatty(STDERR_FILENO) == 1),
      progress_(terminal_ && !QuietOutput), previous_(SetHost(this)) {}

CliHost::~CliHost() {
  progress_.Clear();
  FlushLog();
  SetHost(previous_);
}

void CliHost::out_text(const std::string &text, int kind, bool) {
  if (QuietOutput && kind != kError)
    return;
  progress_.Clear();
  // On a terminal each line shows at once; otherwise the log goes out in blocks, as stdout
  // does, since one line per restored file would cost a system call each. Not through
  // std::cerr, which would flush std::cout (tied to it) every time.
  pending_ += text;
  pending_ += '\n';
  if (terminal_ || pending_.size() >= kLogBuffer)
    FlushLog();
}

void CliHost::show_box(const std::string &text, int) {
  progress_.Clear();
  FlushLog();
  std::fputs((text + '\n').c_str(), stderr);
}

bool CliHost::confirm(const std::string &text) {
  if (assume_yes_)
    return true;
  if (::isatty(STDIN_FILENO) != 1)
    return false;
  progress_.Clear();
  FlushLog();
  std::cerr << text << " [y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes";
}

void CliHost::set_file_count_panel(const std::string &text) { file_count_ = text; }

void CliHost::set_progress(int position, int maximum) {
  if (!progress_.enabled() || maximum <= 0)
    return;
  const double share = static_cast<double>(std::clamp(position, 0, maximum)) / maximum;
  progress_.Update(static_cast<std::uint64_t>(share * static_cast<double>(progress_.total())),
                   file_count_);
}

void CliHost::FlushLog() {
  std::fwrite(pending_.data(), 1, pending_.size(), stderr);
  pending_.clear();
}

namespace {

extern "C" void RequestStop(int) { StopRequested = true; }

} // namespace

void StopOnInterrupt() { std::signal(SIGINT, RequestStop); }

} // namespace vantrel::cli
