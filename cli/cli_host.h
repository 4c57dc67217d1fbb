#pragma once
// The command line's host: the log goes to stderr, boxes are answered from flags, and a
// progress bar is drawn while stderr is a terminal.
#include <string>

#include "cli/progress_bar.h"
#include "engine/host.h"

namespace vantrel::cli {

// --quiet: the log (but for its errors) and the progress bar stay off stderr.
inline bool QuietOutput = false;

class CliHost : public Host {
public:
  explicit CliHost(bool assume_yes);
  ~CliHost() override;
  CliHost(const CliHost &) = delete;
  CliHost &operator=(const CliHost &) = delete;

  void out_text(const std::string &text, int kind, bool show) override;
  // A box is a line on stderr, as a log line with a box shows, but not part of the log.
  void show_box(const std::string &text, int kind) override;
  bool confirm(const std::string &text) override;
  void set_file_count_panel(const std::string &text) override;
  // Moves the bar of the phase the command started (progress().Start) to position/maximum.
  void set_progress(int position, int maximum) override;
  void pump() override {}

  ProgressBar &progress() { return progress_; }

  // Writes the log lines not yet written (before anything else goes to stderr).
  void FlushLog();

private:
  bool assume_yes_;
  bool terminal_;
  ProgressBar progress_;
  std::string file_count_;
  std::string pending_; // log lines not yet written to stderr
  Host *previous_;
};

// Makes Ctrl+C set StopRequested, so a scan or restore ends at its next check.
void StopOnInterrupt();

} // namespace vantrel::cli
