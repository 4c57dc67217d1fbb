// vantrel: the main window, on the image files and devices named on the command line and the
// FAT/NTFS devices of the system.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/app_setup.h"
#include "ui/main_unit.h"
#include "ui/settings_store.h"
#include "view/admin_restart.h"
#include "view/version_info.h"

namespace {

void DescribeCommandLine(QCommandLineParser &parser) {
  parser.setApplicationDescription(
      QStringLiteral("Finds deleted files on FAT12/16/32 and NTFS volumes and restores them.\n"
                     "Each SOURCE (an image file or a block device) becomes a drive from C: on;\n"
                     "the FAT and NTFS devices of the system follow."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(QCommandLineOption(QStringLiteral("settings"),
                                      QStringLiteral("Read and write the settings in FILE."),
                                      QStringLiteral("FILE")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("environment"),
      QStringLiteral("Set a variable of the display session (DISPLAY, XAUTHORITY, "
                     "WAYLAND_DISPLAY, XDG_RUNTIME_DIR) before the window opens."),
      QStringLiteral("NAME=VALUE")));
  parser.addPositionalArgument(QStringLiteral("SOURCE"),
                               QStringLiteral("Image file or block device to list as a drive."),
                               QStringLiteral("[SOURCE...]"));
}

// Help and version need no display: they are answered before the window's application starts.
bool AsksForHelpOrVersion(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    for (const char *option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
      if (std::strcmp(argv[i], option) == 0)
        return true;
  return false;
}

// The window restarted with administrator rights gets the user's display session on its
// command line (pkexec clears the environment); it must be in place before the display opens.
void TakeBackSessionVariables(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      return;
    if (std::strcmp(argv[i], "--environment") != 0)
      continue;
    if (const auto variable = vantrel::SessionVariable(argv[i + 1]))
      ::setenv(variable->first.c_str(), variable->second.c_str(), 1);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(
        QString::fromStdString(vantrel::VersionValue("ProductName")));
    QCoreApplication::setApplicationVersion(
        QString::fromStdString(vantrel::VersionValue("FileVersion")));
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    parser.process(core);
    return 0;
  }

  TakeBackSessionVariables(argc, argv);
  QApplication app(argc, argv);
  vantrel::SetUpApplication(app);
  QCommandLineParser parser;
  DescribeCommandLine(parser);
  parser.process(app);
  if (parser.isSet(QStringLiteral("settings")))
    vantrel::UseSettingsFile(parser.value(QStringLiteral("settings")));

  std::vector<std::string> sources;
  for (const QString &source : parser.positionalArguments())
    sources.push_back(source.toStdString());
  auto window = vantrel::CreateWindows(std::move(sources), true);
  window->show();
  window->activateWindow();
  return QApplication::exec();
}
