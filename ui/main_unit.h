#pragma once
// The main window: toolbar, drive list, Types and Folders trees, the result list, the
// destination bar, the log and the status bar. It is the engines' host while it lives.
#include <QMainWindow>
#include <QPixmap>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "banner/uAdRotator.h"
#include "engine/host.h"

class QAction;
class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProcess;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTableView;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

struct DriveInfo;
struct FoundFile;
class HtmlLabel;
class NavBar;
class ResultModel;

class T_mainForm : public QMainWindow, public Host {
  Q_OBJECT

public:
  // Pages of the navigation bar, in the bar's order.
  enum NavPanel { kFoldersPanel = 0, kTypesPanel = 1, kDrivesPanel = 2 };

  // Addresses the program hands to the desktop.
  static constexpr const char *kSiteUrl = "https://www.corvanta.example/vantrel/";
  static constexpr const char *kDownloadUrl = "https://www.corvanta.example/vantrel/download/";
  static constexpr const char *kOnlineHelpUrl = "https://www.corvanta.example/vantrel/help/";
  static constexpr const char *kSupportMail = "support@corvanta.example";
  static constexpr const char *kHelpFileName = "vt-help.html";
  // Left edge of the word "Preview" in the Status/Preview header.
  static constexpr int kPreviewTabLeft = 80;

  // sources: image files or devices that become drives from 'c' on; include_system_drives
  // adds the FAT/NTFS devices of the system after them.
  explicit T_mainForm(std::vector<std::string> sources, bool include_system_drives,
                      QWidget *parent = nullptr);
  ~T_mainForm() override;
  T_mainForm(const T_mainForm &) = delete;
  T_mainForm &operator=(const T_mainForm &) = delete;

  // The host seam.
  void out_text(const std::string &text, int kind, bool show) override;
  void show_box(const std::string &text, int kind) override;
  bool confirm(const std::string &text) override;
  void set_file_count_panel(const std::string &text) override;
  void set_progress(int position, int maximum = 100) override;
  void set_time_left(std::optional<std::uint64_t> seconds) override;
  void pump() override;

  // Message boxes go through these; tests replace them to answer without a modal loop.
  std::function<void(const QString &text, int kind)> show_message_box;
  std::function<bool(const QString &text)> ask_yes_no;
  // The save dialog of the administrator dumps (suggested file name in, chosen path out; empty
  // when cancelled); tests replace it.
  std::function<QString(const QString &suggested)> ask_save_file_name;

  // The checked records a command works on, as catalogue indices in catalogue order.
  std::vector<std::size_t> WorkList;

  // Drive list.
  void get_drives();
  void draw_drives();
  // Appends the volumes of an image file (or device) as new, selected drives; false with the
  // reason in the log when it cannot be read.
  bool add_image(const QString &path);
  // View and trees.
  void set_folder_filter(std::int32_t folder_id, char drive_letter, std::uint16_t type_group);
  void draw_types();
  void update_total_label();
  // Scan command and its window states.
  bool scan();
  void disable_all();
  void enable_all();
  // Undelete and wipe commands and their window states.
  void disable_all_u();
  void enable_all_u();
  void disable_all_w();
  void enable_all_w();
  // While a command runs: everything but Stop and the command's own button (showing its stop
  // caption) is locked; afterwards the command's captions come back.
  std::vector<QWidget *> CommandControls() const;
  void LockForCommand(QToolButton *command, int stop_caption);
  void UnlockAfterCommand(QToolButton *command, int caption, QAction *menu_item, int menu_caption);
  // Preview of a found file in the bottom panel.
  void ShowPreview(const FoundFile &file);
  // Puts the destination bar's two groups side by side, or one above the other when the
  // language's texts do not fit one row.
  void FitDestinationBar();
  // Language: sets LanguageBase, re-texts the window and stores the choice.
  void ApplyLanguage(std::int32_t base);
  // Administrator mode (Ctrl+A).
  void toggle_admin_mode();
  bool admin_mode() const { return saved_caption_.has_value(); }

  // Event handlers.
  void FormActivate();
  // Places the window in the middle of the screen's available area (when created, and again at
  // its first activation, once the language's texts have given it its size).
  void CentreOnScreen();
  void FormResize();
  void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void HelpAdvToolButtonClick();
  void UpdateAdvToolButtonClick();
  void SiteLabelClick();
  void Label3Click();
  void OpenLabelClick();
  void SaveAdvDirectoryEditChange();
  void SaveAdvDirectoryEditBrowse();
  void KeepFolderHTMLCheckBoxClick();
  void DeepScanCheckBoxClick();
  void RefreshAdvRepeatButtonClick();
  void DriveHTMLTreeviewClick();
  void MenuItem3Click();
  void MenuItem4Click();
  void MenuItem5Click();
  void AddImageClick();
  // Starts the window again with administrator rights (pkexec), on the same display and
  // settings file; this window hides while the other runs and closes with it, or comes back
  // when the rights were not granted.
  void RunAsAdministratorClick();
  // How the restart is started; tests replace it (program and arguments in, false when it
  // cannot be started).
  std::function<bool(const std::string &program, const std::vector<std::string> &arguments)>
      start_restart;
  // Shows the cleaning dialog modally (the hidden Clean Drive button and, in administrator
  // mode, the drive popup's Clean Drive entry).
  void CleanAdvToolButtonClick();
  void StartAdvToolButtonClick();
  void StopButtonClick();
  void AdvListViewLeftClickCell(int row, int column, bool shift);
  void AdvListViewKeyDown(int key);
  void AdvListViewSelectItem();
  // The selected row of the result list, -1 when none is.
  int SelectedRow() const;
  // After the view was rebuilt: the row selected before stays selected when it still exists
  // (it may show another file now, and the preview follows it); otherwise the log is shown.
  void KeepSelectedRow(int row);
  // True while the bottom panel shows the preview side.
  bool PreviewSideShown() const;
  void AdvListViewExit();
  void SelectAll1Click();
  void UnselectAll1Click();
  void ReverseSelection1Click();
  void FolderHTMLTreeviewChange(QTreeWidgetItem *node);
  void FolderHTMLTreeViewEnter();
  void TypesTreeViewChange(QTreeWidgetItem *node);
  void TypesTreeViewEnter();
  void AdvNavBarLeftPanelActivate();
  void StatusSide();
  void PreviewSide();
  void UndeleteAdvToolButtonClick();
  void WipeAdvToolButtonClick();
  void FilterAdvToolButtonClick();
  void SortByALComboBoxChange(int index);
  void AdvListViewColumnClick(int column);
  // A mouse button pressed on the Status/Preview header, x pixels from its left edge.
  void HTMLabelStatusMouseDown(int x);
  void ReadMFTClick();
  void Read1stSectorClick();
  // Drive popup "Create image...": copies the drive under the cursor (else the first checked
  // one) into a raw image file chosen in the save dialog, with its map beside it.
  void CreateImageClick();
  void SpeedButton1Click();
  void SpeedButton2Click();

  // The window's controls, by their names.
  QWidget *PanelTop = nullptr;
  QToolButton *StartAdvToolButton = nullptr;
  QToolButton *UndeleteAdvToolButton = nullptr;
  QToolButton *FilterAdvToolButton = nullptr;
  QToolButton *UpdateAdvToolButton = nullptr;
  QToolButton *HelpAdvToolButton = nullptr;
  QToolButton *CleanAdvToolButton = nullptr;
  QToolButton *WipeAdvToolButton = nullptr;
  TAdRotator *AdRotator = nullptr;
  QToolButton *SpeedButton1 = nullptr;
  QToolButton *SpeedButton2 = nullptr;
  QWidget *PanelLeft = nullptr;
  NavBar *AdvNavBarLeft = nullptr;
  QWidget *AdvNavBarPanelDrives = nullptr;
  QWidget *AdvNavBarPanelFilesExt = nullptr;
  QWidget *AdvNavBarPanelFilesTree = nullptr;
  QLabel *FastSearchSection = nullptr;
  QTreeWidget *DriveHTMLTreeview = nullptr;
  QToolButton *RefreshAdvRepeatButton = nullptr;
  QPushButton *RunAsAdministratorButton = nullptr;
  QLabel *SiteLabel = nullptr;
  QLabel *Label3 = nullptr;
  QMenu *DrivesAdvPopupMenu = nullptr;
  QAction *MenuItem3 = nullptr;
  QAction *MenuItem4 = nullptr;
  QAction *MenuItem5 = nullptr;
  QAction *AdminSeparator2 = nullptr;
  QAction *Read1stSector = nullptr;
  QAction *AddImage1 = nullptr;
  QAction *CleanDisk1 = nullptr;
  QAction *CreateImage1 = nullptr;
  QTreeWidget *TypesTreeView = nullptr;
  QTreeWidget *FolderHTMLTreeView = nullptr;
  QScrollArea *PanelCenterLang = nullptr;
  HtmlLabel *HTMLabelLangs = nullptr;
  std::vector<QToolButton *> LanguageButtons;
  QWidget *PanelFilesHeader = nullptr;
  HtmlLabel *HTMLabelFiles = nullptr;
  QLabel *SortByHTMLabel = nullptr;
  QComboBox *SortByALComboBox = nullptr;
  QTableView *AdvListView = nullptr;
  ResultModel *ListModel = nullptr;
  QMenu *AdvPopupMenu = nullptr;
  QAction *UndeleteSelected1 = nullptr;
  QAction *N1 = nullptr;
  QAction *WipeSelected1 = nullptr;
  QAction *N2 = nullptr;
  QAction *SelectAll1 = nullptr;
  QAction *UnselectAll1 = nullptr;
  QAction *ReverseSelection1 = nullptr;
  QAction *AdminSeparator = nullptr;
  QAction *ReadMFT = nullptr;
  QWidget *SelectFolderPanel = nullptr;
  QCheckBox *KeepFolderHTMLCheckBox = nullptr;
  QCheckBox *DeepScanCheckBox = nullptr;
  QLabel *UndelHTMLStaticText = nullptr;
  QLineEdit *SaveAdvDirectoryEdit = nullptr;
  QToolButton *SaveAdvDirectoryEditButton = nullptr;
  QLabel *OpenLabel = nullptr;
  HtmlLabel *TotalFilesizeHTMLStaticText = nullptr;
  HtmlLabel *HTMLabelStatus = nullptr;
  QWidget *PanelBottom = nullptr;
  HtmlLabel *PreviewStatusHTMLabel = nullptr;
  QPlainTextEdit *AdvMemo = nullptr;
  std::array<QLabel *, 6> StatusPanels{}; // panel 3 is the progress bar's place
  QProgressBar *ProgressBar = nullptr;
  QToolButton *StopButton = nullptr;

protected:
  void changeEvent(QEvent *event) override;
  // An image file dropped onto the window becomes a drive, as with "Add image...".
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void FormCreate();
  void WatchControls();
  void BuildToolbar();
  TAdRotator *CreateBanner(QWidget *toolbar);
  QWidget *BuildLeftColumn();
  QWidget *BuildDrivesPanel();
  QTreeWidget *BuildTree(const QString &name);
  QWidget *BuildLanguageColumn();
  QWidget *BuildCentre();
  QWidget *BuildFilesHeader();
  void BuildResultList();
  QWidget *BuildDestinationBar();
  QWidget *BuildBottom();
  void BuildStatusBar();
  void LayoutToolbarButtons();
  void PlaceBannerAfterWipeButton();
  void SetAdminItemsVisible(bool visible);
  void SetDriveState(QTreeWidgetItem *node, bool checked);
  QTreeWidgetItem *AddDriveNode(const DriveInfo &drive);
  void ShowRunAsAdministrator();
  bool StartElevatedWindow(const std::string &program, const std::vector<std::string> &arguments);
  void OfferRestoredFolder(std::size_t written);
  void SetStatusHeader(bool status_bold);
  void RepaintList();
  void ApplyFolderNode(QTreeWidgetItem *node);
  void ApplyTypeNode(QTreeWidgetItem *node);
  void AddFolderBranch(QTreeWidgetItem *drive_node, std::size_t drive_index);
  QTreeWidgetItem *AddRoot(QTreeWidget *tree, const QIcon &icon);
  void ShowBox(const QString &text, int kind);
  QString DocumentsFolder() const;
  // Sizes that follow the texts of the current language: columns, status panels, the language
  // header and the destination bar's rows.
  void FitTexts();
  // Commands of the second part of the window (main_commands.cpp): their connections.
  void ConnectCommands();
  void ConnectLanguageButtons();
  void CollectWorkList();
  bool DestinationIsSafe();
  bool AskWarning(const QString &text);
  void SortAndShow(int key);
  void ShowPreviewPicture(const FoundFile &file);
  // Writes a dump to a file chosen in the save dialog; false when the file cannot be created
  // (the error was shown).
  bool SaveDump(const std::vector<std::byte> &bytes, const QString &suggested);
  // Copies a drive's volume into the raw image out (its map: out + ".map"), with progress in
  // the status bar and Stop; logs the outcome. False when it was refused or failed.
  bool image_drive(char letter, const std::string &out);

  std::vector<std::string> sources_;
  QProcess *elevated_ = nullptr; // the window restarted with administrator rights
  bool include_system_drives_;
  std::vector<std::string> pending_drive_errors_;
  Host *previous_host_ = nullptr;
  PumpThrottle pump_throttle_;
  bool activated_ = false;
  std::optional<QString> saved_caption_;
  std::array<QPixmap, 3> check_images_;
  std::array<QIcon, 4> folder_images_;
  std::vector<QIcon> type_images_;
  QTreeWidgetItem *folder_root_ = nullptr;
  bool command_running_ = false;   // an undelete or a wipe runs
  bool keeping_selection_ = false; // KeepSelectedRow selects again: no new preview side
};

// The main window of the running program (null before it is created and after it is gone).
extern T_mainForm *_mainForm;

} // namespace vantrel
