#pragma once
// Restarting the window with administrator rights through polkit's pkexec: the command that
// does it, and what the restarted window takes back from its command line.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// The variables that tie a window to the user's display session. pkexec clears the
// environment, so the restart names them on the command line and the restarted window puts
// them back before it opens its display.
inline constexpr const char *kSessionVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                                    "XDG_RUNTIME_DIR"};

struct RestartCommand {
  std::string program; // "pkexec"
  std::vector<std::string> arguments;
};

// pkexec, the window's executable, --settings with the user's settings file, one
// --environment NAME=VALUE per session variable that is set (lookup gives its value), then the
// sources the window was given. No shell: every value stays one argument.
RestartCommand
AdministratorRestart(const std::string &executable, const std::string &settings_file,
                     const std::function<std::optional<std::string>(const char *)> &lookup,
                     const std::vector<std::string> &sources);

// The NAME and VALUE of an --environment argument when NAME is a session variable; nullopt for
// any other name (the restarted window sets nothing else).
std::optional<std::pair<std::string, std::string>> SessionVariable(const std::string &assignment);

} // namespace vantrel
