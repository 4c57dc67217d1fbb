// The restart with administrator rights: the pkexec command keeps the user's display session
// and settings file as separate arguments, and the restarted window takes back only the
// session variables.
#include <gtest/gtest.h>

#include <map>

#include "view/admin_restart.h"

namespace vantrel {
namespace {

// Checks both ends of handing a desktop session to a process started through pkexec. The first
// test builds the command from a made-up environment and compares the complete argument list; the
// second feeds single assignments to the function that decides what the new process accepts. Both
// ends hold to session variables, so a name such as LD_PRELOAD is neither sent nor taken.
TEST(AdministratorRestart, NamesTheSessionSettingsAndSourcesAsSeparateArguments) {
  const std::map<std::string, std::string> environment{
      {"DISPLAY", ":1"},
      {"XAUTHORITY", "/home/ann/.Xauthority"},
      {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"WAYLAND_DISPLAY", ""}, // set but empty: left out
      {"LD_PRELOAD", "/tmp/evil.so"}};
  // Keeps a missing variable apart from one that is set to an empty text. It answers by name and
  // cannot be listed, so the order of the expected arguments does not come from the map.
  const auto lookup = [&](const char *name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end())
      return std::nullopt;
    return found->second;
  };
  const RestartCommand command =
      AdministratorRestart("/usr/bin/vantrel", "/home/ann/.config/Corvanta/Vantrel.conf", lookup,
                           {"/home/ann/disk one.img", "-odd.img"});
  EXPECT_EQ(command.program, "pkexec");
  // The "--" ends the options, so "-odd.img" is read as a source. The path with a space stays one
  // argument and needs no quotes.
  const std::vector<std::string> expected{"/usr/bin/vantrel",
                                          "--settings",
                                          "/home/ann/.config/Corvanta/Vantrel.conf",
                                          "--environment",
                                          "DISPLAY=:1",
                                          "--environment",
                                          "XAUTHORITY=/home/ann/.Xauthority",
                                          "--environment",
                                          "XDG_RUNTIME_DIR=/run/user/1000",
                                          "--",
                                          "/home/ann/disk one.img",
                                          "-odd.img"};
  EXPECT_EQ(command.arguments, expected);
}

TEST(AdministratorRestart, RestartedWindowTakesBackOnlySessionVariables) {
  struct Case {
    std::string assignment;
    std::optional<std::pair<std::string, std::string>> taken;
  };
  // The name ends at the first equals sign, so "wayland-0=x" is kept whole as a value. An empty
  // value is accepted, but a text without an equals sign is not, and names are case-sensitive.
  const Case cases[] = {
      {"DISPLAY=:0", std::make_pair(std::string("DISPLAY"), std::string(":0"))},
      {"WAYLAND_DISPLAY=wayland-0=x",
       std::make_pair(std::string("WAYLAND_DISPLAY"), std::string("wayland-0=x"))},
      {"XDG_RUNTIME_DIR=", std::make_pair(std::string("XDG_RUNTIME_DIR"), std::string())},
      {"LD_PRELOAD=/tmp/evil.so", std::nullopt},
      {"PATH=/tmp", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"display=:0", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SessionVariable(c.assignment), c.taken) << c.assignment;
}

} // namespace
} // namespace vantrel
