/*
 * Builds the argument list for the elevated restart and parses its --environment values back, with
 * kSessionVariables as the shared list for both directions. Neither function starts a process or
 * sets a variable; callers act on the results.
 */
#include "view/admin_restart.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

RestartCommand
AdministratorRestart(const std::string &executable, const std::string &settings_file,
                     const std::function<std::optional<std::string>(const char *)> &lookup,
                     const std::vector<std::string> &sources) {
  // The executable comes first because pkexec runs its first non-option argument and passes the
  // rest on to it.
  RestartCommand command{"pkexec", {executable}};
  if (!settings_file.empty()) {
    command.arguments.emplace_back("--settings");
    command.arguments.push_back(settings_file);
  }
  for (const char *name : kSessionVariables) {
    const auto value = lookup(name);
    // An empty value counts as unset, so no bare NAME= is passed on.
    if (!value || value->empty())
      continue;
    command.arguments.emplace_back("--environment");
    command.arguments.push_back(std::string(name).append("=").append(*value));
  }
  // The sources follow "--", so one that starts with a dash stays a source.
  if (!sources.empty()) {
    command.arguments.emplace_back("--");
    command.arguments.insert(command.arguments.end(), sources.begin(), sources.end());
  }
  return command;
}

std::optional<std::pair<std::string, std::string>> SessionVariable(const std::string &assignment) {
  // Splitting at the first equals sign keeps later ones in the value: XAUTHORITY=/tmp/a=b gives
  // /tmp/a=b.
  const auto equals = assignment.find('=');
  if (equals == std::string::npos)
    return std::nullopt;
  std::string name = assignment.substr(0, equals);
  const bool known = std::any_of(std::begin(kSessionVariables), std::end(kSessionVariables),
                                 [&name](const char *session) { return name == session; });
  if (!known)
    return std::nullopt;
  return std::make_pair(std::move(name), assignment.substr(equals + 1));
}

} // namespace vantrel
