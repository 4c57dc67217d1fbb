#pragma once
// The cleaning dialog: erases the traces left in free directory entries, cluster tips and the
// free space of a drive, with the erase routines of wipe_unit, and logs what happens in its
// own memo. While it cleans it is the engines' host (its log, its progress bar, its pump).
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/host.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QToolButton;

namespace vantrel {

class T_cleanForm : public QDialog, public Host {
  Q_OBJECT

public:
  // Design size of the client area.
  static constexpr int kClientWidth = 406;
  static constexpr int kClientHeight = 233;
  // Offset of the dialog from the main window's top-left corner when it is activated.
  static constexpr int kOffsetLeft = 400;
  static constexpr int kOffsetTop = 120;

  explicit T_cleanForm(QWidget *parent = nullptr);
  ~T_cleanForm() override;
  T_cleanForm(const T_cleanForm &) = delete;
  T_cleanForm &operator=(const T_cleanForm &) = delete;

  // The dialog's log: with show, first a box of the given kind; then a new line of AdvMemo.
  void out_text(const std::string &text, int kind, bool show) override;
  void show_box(const std::string &text, int kind) override;
  bool confirm(const std::string &text) override;
  // The dialog has no file-count panel: the text is dropped.
  void set_file_count_panel(const std::string &text) override;
  void set_progress(int position, int maximum = 100) override;
  void pump() override;

  // Boxes go through this when it is set (tests answer without a modal loop).
  std::function<void(const QString &text, int kind)> show_message_box;

  // Disables / enables the drive choice and the three action boxes (not the two buttons).
  void disable_all();
  void enable_all();
  // Re-texts the dialog in the current language.
  void ApplyLanguage();
  // True while a cleaning runs.
  bool cleaning() const { return cleaning_; }

  // Event handlers.
  void FormActivate();
  void CleanAdvToolButtonClick();
  void CleanDriveALComboBoxChange(int index);
  void StopButtonClick();

  // The dialog's controls, by their names.
  QComboBox *CleanDriveALComboBox = nullptr;
  QCheckBox *DirectoryEntriesHTMLCheckBox = nullptr;
  QCheckBox *ClusterTipsHTMLCheckBox = nullptr;
  QCheckBox *FreeSpaceHTMLCheckBox = nullptr;
  QToolButton *CleanAdvToolButton = nullptr;
  QLabel *Image1 = nullptr;
  QPlainTextEdit *AdvMemo = nullptr;
  QStatusBar *MainStatusBar = nullptr;
  QProgressBar *ProgressBar = nullptr;
  QToolButton *StopButton = nullptr;

public slots:
  // Closing while a cleaning runs is refused: the cleaning owns the dialog until it returns.
  void reject() override;

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  void BuildControls();
  void BuildStatusBar();
  void FillDriveList();
  void RunActions(char letter, const std::string &root, std::int32_t cluster_size,
                  std::int64_t bytes_in_use);
  void LogText(int index);

  bool cleaning_ = false;
  PumpThrottle pump_throttle_;
};

// The cleaning dialog of the running program (null before it is created and after it is gone).
extern T_cleanForm *_cleanForm;

} // namespace vantrel
