#pragma once
// A host for tests: records every log line, box, panel text and progress value, and answers
// confirmations with a preset reply.
#include <functional>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/records.h"

namespace vantrel::testing {

struct Box {
  std::string text;
  int kind;
};

class RecordingHost : public Host {
public:
  RecordingHost();
  ~RecordingHost() override;
  RecordingHost(const RecordingHost &) = delete;
  RecordingHost &operator=(const RecordingHost &) = delete;

  void out_text(const std::string &text, int kind, bool show) override;
  void show_box(const std::string &text, int kind) override;
  bool confirm(const std::string &text) override;
  void set_file_count_panel(const std::string &text) override;
  void set_progress(int position, int maximum) override;
  void set_time_left(std::optional<std::uint64_t> seconds) override;
  void pump() override;

  // True when some log line equals text.
  bool Logged(const std::string &text) const;
  // True when some log line starts with prefix.
  bool LoggedPrefix(const std::string &prefix) const;
  // True when the last log line is the one a restore with this outcome ends with: success only
  // for a restored file, the stop or the missing data for a partly restored one, an error for
  // the others.
  bool LastLineTells(RestoreOutcome outcome) const;

  std::vector<std::string> log;
  std::vector<Box> boxes;
  std::vector<std::string> confirmations;
  bool confirm_reply = true;
  std::string file_count_panel;
  std::vector<int> progress;
  std::vector<std::optional<std::uint64_t>> times_left;
  int pumps = 0;
  // Called at every pump (tests use it to press Stop in the middle of an operation).
  std::function<void(int)> on_pump;

private:
  Host *previous_;
};

} // namespace vantrel::testing
