/*
 * Collects the engine's host calls in containers that a test reads afterwards. The object installs
 * itself through SetHost when built and puts the former host back when destroyed, so nested
 * recorders must end in the reverse order of their creation. The query methods look only at log,
 * so text that arrives through show_box stays invisible to them.
 */
#include "tests/support/recording_host.h"

#include <algorithm>

#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel::testing {

RecordingHost::RecordingHost() : previous_(SetHost(this)) {}
RecordingHost::~RecordingHost() { SetHost(previous_); }

void RecordingHost::out_text(const std::string &text, int kind, bool show) {
  if (show)
    boxes.push_back({text, kind});
  log.push_back(text);
}

void RecordingHost::show_box(const std::string &text, int kind) { boxes.push_back({text, kind}); }

bool RecordingHost::confirm(const std::string &text) {
  confirmations.push_back(text);
  return confirm_reply;
}

// Only the latest panel text is kept, while progress keeps the whole sequence.
void RecordingHost::set_file_count_panel(const std::string &text) { file_count_panel = text; }
void RecordingHost::set_progress(int position, int) { progress.push_back(position); }

void RecordingHost::pump() {
  // Counted before the callback, so the first pump passes 1.
  ++pumps;
  if (on_pump)
    on_pump(pumps);
}

void RecordingHost::set_time_left(std::optional<std::uint64_t> seconds) {
  times_left.push_back(seconds);
}

bool RecordingHost::Logged(const std::string &text) const {
  return std::find(log.begin(), log.end(), text) != log.end();
}

bool RecordingHost::LoggedPrefix(const std::string &prefix) const {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
}

bool RecordingHost::LastLineTells(RestoreOutcome outcome) const {
  if (log.empty())
    return false;
  const std::string &last = log.back();
  // The missing-data line also starts with the error text, so it is recognised here and excluded
  // from the plain error case below.
  const bool partly = last.starts_with(LangText(msg::kInterruptedFile)) ||
                      last.starts_with(LangText(msg::kError) + LangText(msg::kPartlyRestored));
  switch (outcome) {
  case RestoreOutcome::kRestored:
    return last.starts_with(LangText(msg::kUndeletedFile));
  case RestoreOutcome::kPartlyRestored:
    return partly;
  case RestoreOutcome::kNotRestored:
  case RestoreOutcome::kRefused:
    return last.starts_with(LangText(msg::kError)) && !partly;
  }
  return false;
}

} // namespace vantrel::testing
