/*
 * Names the application from the version record, sets its style and builds the windows. The caller
 * owns the main form through the returned pointer; the dialogs are its children and are deleted
 * with it.
 */
#include "ui/app_setup.h"

#include <QApplication>
#include <QStyleFactory>

#include "ui/clean_unit.h"
#include "ui/filter_unit.h"
#include "ui/main_unit.h"
#include "view/version_info.h"

namespace vantrel {

void SetUpApplication(QApplication &app) {
  QApplication::setApplicationName(QString::fromStdString(VersionValue("ProductName")));
  QApplication::setApplicationVersion(QString::fromStdString(VersionValue("FileVersion")));
  QApplication::setOrganizationName(QStringLiteral("Corvanta"));
  // create returns null for a style Qt does not have; the default then stays.
  if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    app.setStyle(fusion);
}

std::unique_ptr<T_mainForm> CreateWindows(std::vector<std::string> sources,
                                          bool include_system_drives) {
  auto main = std::make_unique<T_mainForm>(std::move(sources), include_system_drives);
  _mainForm = main.get();
  _fileterForm = new T_fileterForm(main.get());
  _cleanForm = new T_cleanForm(main.get());
  return main;
}

} // namespace vantrel
