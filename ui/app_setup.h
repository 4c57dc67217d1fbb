#pragma once
// Program start: the application's look and title, and the windows in their order.
#include <memory>
#include <string>
#include <vector>

class QApplication;

namespace vantrel {

class T_mainForm;

// Sets the application's title "Vantrel", its version and its look.
void SetUpApplication(QApplication &app);

// Creates the main window, then the filter dialog, then the cleaning dialog (both hidden, owned
// by the main window); sets _mainForm, _fileterForm and _cleanForm.
std::unique_ptr<T_mainForm> CreateWindows(std::vector<std::string> sources,
                                          bool include_system_drives);

} // namespace vantrel
