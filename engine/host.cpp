/*
 * Keeps the current host as a pointer it doesn't own, so an installed host must live until it is
 * replaced.
 */
#include "engine/host.h"

namespace vantrel {

namespace {

class SilentHost final : public Host {
public:
  void out_text(const std::string &, int, bool) override {}
  void show_box(const std::string &, int) override {}
  // With nobody to ask, the answer is No.
  bool confirm(const std::string &) override { return false; }
  void set_file_count_panel(const std::string &) override {}
  void set_progress(int, int) override {}
  void pump() override {}
};

SilentHost silent_host;
Host *current_host = &silent_host;

} // namespace

Host &CurrentHost() { return *current_host; }

Host *SetHost(Host *host) {
  // The silent host is reported as nullptr, which SetHost accepts back to restore it.
  Host *previous = current_host == &silent_host ? nullptr : current_host;
  current_host = host != nullptr ? host : &silent_host;
  return previous;
}

} // namespace vantrel
