#pragma once
// The seam through which the engines talk to whoever runs them (main window, cleaning
// dialog, command line, tests): the log, the status-bar panels, message boxes, the event pump.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vantrel {

// Message box kinds of out_text.
enum MessageKind : int {
  kWarning = 0,
  kError = 1,
  kInformation = 2,
  kConfirmation = 3,
  kPlain = 4
};

class Host {
public:
  virtual ~Host() = default;
  // The log: with show, first a modal box of the given kind with an OK button; then, in every
  // case, the text as a new last line of the log.
  virtual void out_text(const std::string &text, int kind, bool show) = 0;
  // A modal box of the given kind with an OK button, and no log line.
  virtual void show_box(const std::string &text, int kind) = 0;
  // A Yes/No question; true for Yes.
  virtual bool confirm(const std::string &text) = 0;
  // Status bar: panel 2 (file count) and the progress bar of panel 3.
  virtual void set_file_count_panel(const std::string &text) = 0;
  virtual void set_progress(int position, int maximum = 100) = 0;
  // The time a long pass (the deep scan's) expects to need still, in seconds, beside the
  // progress bar; none when it is not known or the pass is over. A host whose progress bar
  // tells the time left itself needs nothing of it.
  virtual void set_time_left(std::optional<std::uint64_t> /*seconds*/) {}
  // Lets the message queue run; Stop controls set StopRequested from here.
  virtual void pump() = 0;
};

// The host the engines report to. Never null: a silent host stands in until one is set.
Host &CurrentHost();
// Installs a host (nullptr restores the silent one); yields the previous one.
Host *SetHost(Host *host);

// Shorthands the engines use.
inline void out_text(const std::string &text, int kind, bool show) {
  CurrentHost().out_text(text, kind, show);
}

// Tells whether enough time has passed since the last time it said so: used by hosts whose
// pump is costly (the window's pumps at most every interval). It is asked once for every
// record a scan passes, so it reads the clock the kernel keeps to its tick (a few
// milliseconds, fine enough here) for a few nanoseconds, not the precise clock.
class PumpThrottle {
public:
  explicit PumpThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(15))
      : interval_(interval) {}
  bool Due() {
    timespec now_parts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now_parts);
    const auto now =
        std::chrono::seconds(now_parts.tv_sec) + std::chrono::nanoseconds(now_parts.tv_nsec);
    if (now - last_ < interval_)
      return false;
    last_ = now;
    return true;
  }

private:
  std::chrono::milliseconds interval_;
  std::chrono::nanoseconds last_{};
};

} // namespace vantrel
