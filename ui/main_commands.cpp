// The commands of the main window: the scan that fills the catalogue, the undelete and the wipe
// of checked files, sorting, the filter dialog, the administrator dumps, and the controls that
// start them.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "banner/uAdRotator.h"
#include "engine/admin_dump.h"
#include "engine/deep_scan.h"
#include "engine/disk_image.h"
#include "engine/drive_list.h"
#include "engine/file_types.h"
#include "engine/records.h"
#include "engine/restore_run.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"
#include "platform/same_volume.h"
#include "ui/filter_unit.h"
#include "ui/html_label.h"
#include "ui/main_internal.h"
#include "ui/main_unit.h"
#include "ui/nav_bar.h"
#include "ui/result_model.h"
#include "view/folder_tree.h"
#include "view/sort_unit.h"
#include "view/view_state.h"

namespace vantrel {

using namespace main_window;

namespace {

// The warning asked before restoring onto a volume that holds checked files: what is the case,
// what it risks, and the question, each a paragraph of its own.
QString SameVolumeWarning() {
  return Text(msg::kSameVolumeWarning) + QStringLiteral("\n\n") + Text(msg::kSameVolumeRisk) +
         QStringLiteral("\n\n") + Text(msg::kSameVolumeQuestion);
}

// The wipe's start line is fixed: it does not come from the language table.
const char *const kStartWipe = " Start wipe";

// Presses on the Status/Preview header go to the window's handler; the destination bar
// re-arranges its rows when its width or its texts change.
// The watched widgets are kept here: while the window is being destroyed its children still
// send events, and the window's own members may no longer be read then.
class CommandEvents : public QObject {
public:
  // The form is the parent and so owns this filter. Both watched widgets must already exist,
  // because their pointers are copied once, here.
  explicit CommandEvents(T_mainForm *form)
      : QObject(form), form_(form), status_(form->HTMLabelStatus),
        folder_panel_(form->SelectFolderPanel) {}

protected:
  // Returns false throughout, so the watched widgets still handle their own events. Only the x
  // position of a press is passed on, in the label's coordinates. LayoutRequest covers changed
  // texts, which can alter the rows without any resize.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == status_ && event->type() == QEvent::MouseButtonPress)
      form_->HTMLabelStatusMouseDown(static_cast<QMouseEvent *>(event)->position().toPoint().x());
    if (watched == folder_panel_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
      form_->FitDestinationBar();
    return false;
  }

private:
  T_mainForm *form_;
  QObject *status_;
  QObject *folder_panel_;
};

} // namespace

// Needs the controls and menu actions to exist, and must run once: a second call would connect
// everything again and run each handler twice per click. A button and its menu action share one
// handler, so both ways of starting a command behave alike.
void T_mainForm::ConnectCommands() {
  connect(StartAdvToolButton, &QToolButton::clicked, this, &T_mainForm::StartAdvToolButtonClick);
  connect(UndeleteAdvToolButton, &QToolButton::clicked, this,
          &T_mainForm::UndeleteAdvToolButtonClick);
  connect(UndeleteSelected1, &QAction::triggered, this, &T_mainForm::UndeleteAdvToolButtonClick);
  connect(WipeAdvToolButton, &QToolButton::clicked, this, &T_mainForm::WipeAdvToolButtonClick);
  connect(WipeSelected1, &QAction::triggered, this, &T_mainForm::WipeAdvToolButtonClick);
  connect(FilterAdvToolButton, &QToolButton::clicked, this, &T_mainForm::FilterAdvToolButtonClick);
  // This signal also fires when code changes the index, which is why the methods below block the
  // list's signals before they set it.
  connect(SortByALComboBox, &QComboBox::currentIndexChanged, this,
          &T_mainForm::SortByALComboBoxChange);
  connect(AdvListView->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &T_mainForm::AdvListViewColumnClick);
  connect(ReadMFT, &QAction::triggered, this, &T_mainForm::ReadMFTClick);
  connect(Read1stSector, &QAction::triggered, this, &T_mainForm::Read1stSectorClick);
  connect(SpeedButton1, &QToolButton::clicked, this, &T_mainForm::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &T_mainForm::SpeedButton2Click);
  auto *events = new CommandEvents(this);
  HTMLabelStatus->installEventFilter(events);
  SelectFolderPanel->installEventFilter(events);
  // The preview's notice: red bold text, 13 pixels high, on the panel's own background.
  PreviewStatusHTMLabel->setStyleSheet(
      QStringLiteral("color: #FF0000; font-weight: bold; font-size: 13px;"));
  ConnectLanguageButtons();
}

// ---- Scan command ---------------------------------------------------------------------------

void T_mainForm::StopButtonClick() { StopRequested = true; }

// One button starts and stops the scan, and its caption is the state: disable_all changes it to
// the stop text and enable_all changes it back. A second click, handled while the scan lets events
// through, lands in the first branch and only raises StopRequested. The comparison relies on the
// caption being in the current language, and the language panel is locked during the scan.
void T_mainForm::StartAdvToolButtonClick() {
  if (StartAdvToolButton->text() != Text(msg::kStartScan)) {
    StopRequested = true;
    return;
  }
  // Locking comes first: it empties the view before the catalogue behind it is cleared, and it
  // resets StopRequested so that an earlier stop cannot end this scan at once.
  disable_all();
  ClearCatalogue();
  AnchorRow = -1;
  ViewRows.clear();
  ListModel->ViewRebuilt();
  bool any_drive_scanned = false;
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    // Selects the drive for this round; it has to be set before scan() is called.
    ScanDrive = static_cast<std::int32_t>(i);
    // Folders are dropped before the check below, so drives that are unticked or come after a stop
    // also lose the results of the previous scan.
    Drives[i].Folders.Clear();
    if (!Drives[i].Checked || StopRequested)
      continue;
    folder_root_->setIcon(0, folder_images_[0]);
    auto *node = new SortedItem(folder_root_, QStringList{DriveRootText(Drives[i].Letter)});
    node->setIcon(0, folder_images_[1]);
    node->setData(0, kNodeKindRole, kDriveNode);
    node->setData(0, kDriveLetterRole, static_cast<int>(Drives[i].Letter));
    // The drive's node is added before the scan and stays in the tree even when scan() fails; it
    // then simply has no folders. A readable drive with nothing on it still counts as scanned.
    if (scan()) {
      any_drive_scanned = true;
      if (Drives[i].FolderCount() > 0) {
        SortFoldersByParent(Drives[i]);
        AddFolderBranch(node, i);
      }
    }
  }
  enable_all();
  // The flag is false when no drive was ticked and also when each ticked drive failed, so both
  // cases end with the same error line.
  if (any_drive_scanned) {
    if (FoundFiles.Count() > 0) {
      AssignTypeGroups();
      draw_types();
    }
    folder_root_->setExpanded(true);
    FolderHTMLTreeView->sortItems(0, Qt::AscendingOrder);
  } else {
    out_text(LangText(msg::kNoDrivesToScan), kError, false);
  }
}

void T_mainForm::AddFolderBranch(QTreeWidgetItem *drive_node, std::size_t drive_index) {
  // Position 0 is the drive's node, and the callback returns the position of each node it adds.
  // The parent argument is such a position: the first folder returns 1, and a folder inside it
  // arrives with parent 1 and is hung under nodes[1]. Nodes must therefore be appended in the
  // order the callback runs, never inserted or removed.
  std::vector<QTreeWidgetItem *> nodes{drive_node};
  BuildFolderTree(Drives[drive_index], [&](int parent, const FolderEntry &folder) {
    auto *node = new SortedItem(nodes[static_cast<std::size_t>(parent)],
                                QStringList{QString::fromStdString(folder.Name)});
    node->setIcon(0, folder_images_[folder.Deleted ? 3 : 2]);
    node->setData(0, kNodeKindRole, kFolderNode);
    node->setData(0, kFolderIdRole, folder.Id);
    node->setData(0, kDriveLetterRole, static_cast<int>(folder.DriveLetter));
    nodes.push_back(node);
    return static_cast<int>(nodes.size()) - 1;
  });
}

// Scans the drive chosen by StartAdvToolButtonClick. False means the volume could not be scanned;
// a scan stopped by the user with a positive result still returns true, so what was found up to
// then is shown.
bool T_mainForm::scan() {
  const std::string root = DriveRootText(CurrentDrive().Letter).toStdString();
  out_text(LangText(msg::kScanBegin) + root + " ...", kInformation, false);
  // The log line and the locked controls are shown before the scan takes the window's thread.
  QCoreApplication::processEvents();
  const std::int32_t result = ScanVolume();
  if (result <= 0) {
    out_text(LangText(msg::kDriveError), kError, false);
    return false;
  }
  out_text(StopRequested ? LangText(msg::kInterrupted) : LangText(msg::kScanEnd) + root,
           kInformation, false);
  // The deep scan is an addition to a successful ordinary scan and is left out after a stop.
  if (DeepScanCheckBox->isChecked() && !StopRequested)
    DeepScanVolume();
  return true;
}

// Puts the window into its scanning state and discards what the last scan left in the list, the
// folder tree and the type groups. StopButton and the start button stay usable, as they are the
// ways to end the scan. enable_all is the counterpart and must follow on every path.
void T_mainForm::disable_all() {
  PanelCenterLang->setEnabled(false);
  AdvNavBarPanelDrives->setEnabled(false);
  AdvListView->setEnabled(false);
  StatusSide();
  HTMLabelStatus->setEnabled(false);
  AdvNavBarLeft->SetTabVisible(kTypesPanel, false);
  AdvNavBarLeft->SetTabVisible(kFoldersPanel, false);
  StopRequested = false;
  set_progress(0, 100);
  set_file_count_panel(LangText(msg::kFileCount) + "0");
  ViewRows.clear();
  ListModel->ViewRebuilt();
  // The marks go with the catalogue, and so does their total.
  CheckedTotal = 0;
  update_total_label();
  StopButton->setEnabled(true);
  for (QWidget *control : std::initializer_list<QWidget *>{
           UndeleteAdvToolButton, CleanAdvToolButton, WipeAdvToolButton, SortByALComboBox,
           SaveAdvDirectoryEdit, SaveAdvDirectoryEditButton})
    control->setEnabled(false);
  UndeleteSelected1->setEnabled(false);
  WipeSelected1->setEnabled(false);
  {
    // Signals are held back while the items are deleted, so no handler sees a half-emptied tree.
    // clear() also deletes the item folder_root_ points at, so a new root is assigned before
    // anything else can use it.
    const QSignalBlocker quiet(FolderHTMLTreeView);
    FolderHTMLTreeView->clear();
    folder_root_ = AddRoot(FolderHTMLTreeView, folder_images_[0]);
  }
  // The groups of the discarded catalogue go with it.
  BuildFileTypeTable();
  draw_types();
  StartAdvToolButton->setText(Text(msg::kStopScan));
  LayoutToolbarButtons();
}

// Leaves the scanning state. Undelete, the menu entries, sorting and the two side panels come back
// only if files were found; otherwise they stay locked or hidden as disable_all left them.
void T_mainForm::enable_all() {
  PanelCenterLang->setEnabled(true);
  StopButton->setEnabled(false);
  AdvListView->setEnabled(true);
  HTMLabelStatus->setEnabled(true);
  const std::size_t count = FoundFiles.Count();
  if (count > 0) {
    out_text(LangText(msg::kBuildingList), kInformation, false);
    set_folder_filter(0, 'c', 0);
  }
  set_file_count_panel(LangText(msg::kFileCount) + std::to_string(count));
  AdvNavBarPanelDrives->setEnabled(true);
  if (!Drives.empty())
    out_text(LangText(msg::kRecoverableFiles) + std::to_string(count), kInformation, false);
  StartAdvToolButton->setText(Text(msg::kStartScan));
  CleanAdvToolButton->setEnabled(true);
  WipeAdvToolButton->setEnabled(true);
  if (count > 0) {
    UndeleteAdvToolButton->setEnabled(true);
    UndeleteSelected1->setEnabled(true);
    WipeSelected1->setEnabled(true);
    SortByALComboBox->setEnabled(true);
    AdvNavBarLeft->SetTabVisible(kFoldersPanel, true);
    AdvNavBarLeft->SetTabVisible(kTypesPanel, true);
  }
  SaveAdvDirectoryEdit->setEnabled(true);
  SaveAdvDirectoryEditButton->setEnabled(true);
  {
    // Without the blocker, going back to the first entry could run SortByALComboBoxChange and sort
    // the fresh list once more.
    const QSignalBlocker quiet(SortByALComboBox);
    SortByALComboBox->setCurrentIndex(0);
  }
  LayoutToolbarButtons();
}

// ---- Undelete -------------------------------------------------------------------------------

void T_mainForm::CollectWorkList() {
  // WorkList holds ascending positions in FoundFiles, not copies. It has to be collected anew for
  // each command, because a sort or a new scan gives the positions another meaning.
  WorkList.clear();
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (FoundFiles[i].Checked == 1)
      WorkList.push_back(i);
}

// When ask_yes_no is set it answers in place of the box. No is the default button, so pressing
// Enter out of habit declines, and only an explicit Yes returns true.
bool T_mainForm::AskWarning(const QString &text) {
  if (ask_yes_no)
    return ask_yes_no(text);
  QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// Restoring onto the volume a checked file comes from can overwrite what is still to be
// recovered: such a destination needs the user's consent. Each drive is looked at once, by the
// letter it has now.
bool T_mainForm::DestinationIsSafe() {
  const std::string folder = SaveAdvDirectoryEdit->text().toStdString();
  std::set<char> letters;
  // Empty files are passed over because they have no content to bring back, and files whose drive
  // is not found have no letter to compare. The set keeps one entry per letter, so 500 files from
  // one drive lead to one lookup.
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (FoundFiles[i].Checked == 1 && FoundFiles[i].Size > 0)
      if (const std::int32_t drive = DriveOfFile(FoundFiles[i]); drive >= 0)
        letters.insert(Drives[static_cast<std::size_t>(drive)].Letter);
  // A null result means that none of these drives holds the folder, and the undelete goes on
  // without a question.
  if (VolumeHoldingFolder(folder, letters) != nullptr)
    return AskWarning(SameVolumeWarning());
  return true;
}

void T_mainForm::UndeleteAdvToolButtonClick() {
  if (UndeleteAdvToolButton->text() != Text(msg::kStartUndelete)) {
    StopRequested = true;
    return;
  }
  // Asked before anything is locked, so after a No the window and the marks are just as they were.
  if (!DestinationIsSafe())
    return;
  disable_all_u();
  CollectWorkList();
  // Progress is measured in bytes, so the total must be known before the first file. A work list
  // made up only of empty files totals 0 and is reported as nothing to undelete.
  BytesTotal = 0;
  for (std::size_t index : WorkList)
    BytesTotal += FoundFiles[index].Size;
  BytesDone = 0;
  std::size_t written = 0;
  if (BytesTotal > 0) {
    set_progress(0, 100);
    out_text(LangText(msg::kUndeleteBegin), kInformation, false);
    std::map<RestoreOutcome, std::size_t> tally;
    {
      // The run lives in a block of its own, so it has ended before the closing lines are logged
      // and the tally is read.
      RestoreRun run(KeepFolderHTMLCheckBox->isChecked());
      for (std::size_t index : WorkList) {
        if (StopRequested)
          break;
        FoundFile &file = FoundFiles[index];
        run.Restore(file, [&tally](RestoreOutcome outcome) { ++tally[outcome]; });
        // The mark goes once the file has had its turn, whatever the outcome. After a stop the
        // remaining files keep their marks, and the next undelete takes up just those.
        SetMark(file, 0);
      }
    }
    out_text(LangText(StopRequested ? msg::kUndeleteInterrupted : msg::kUndeleteEnd), kInformation,
             false);
    out_text(OutcomeSummary(tally), kInformation, false);
    set_progress(100, 100);
    // Partly restored files count as written too: 5 restored and 2 partly restored give 7. An
    // outcome that never occurred is read as 0, because the map creates the missing entry.
    written = tally[RestoreOutcome::kRestored] + tally[RestoreOutcome::kPartlyRestored];
  } else {
    out_text(LangText(msg::kNoFilesToUndelete), kError, true);
  }
  update_total_label();
  RepaintList();
  enable_all_u();
  OfferRestoredFolder(written);
}

// After files were written, a box (not modal: the window stays usable) offers to open their
// folder in the desktop's file manager.
void T_mainForm::OfferRestoredFolder(std::size_t written) {
  if (written == 0)
    return;
  // A box left over from an earlier undelete is removed first; when there is none, deleting the
  // null pointer does nothing.
  delete findChild<QMessageBox *>(QStringLiteral("OpenRestoredFolderBox"));
  auto *box =
      new QMessageBox(QMessageBox::Question, QApplication::applicationName(),
                      Text(msg::kOpenRestoredFolder), QMessageBox::Yes | QMessageBox::No, this);
  box->setObjectName(QStringLiteral("OpenRestoredFolderBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The folder is copied into the handler, because the edit field may hold another path by the
  // time the user answers. open() returns at once, so the box is allocated on the heap and deletes
  // itself when closed.
  const QString folder = SaveAdvDirectoryEdit->text();
  connect(box, &QMessageBox::buttonClicked, this, [box, folder](QAbstractButton *button) {
    if (box->standardButton(button) == QMessageBox::Yes)
      QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  });
  box->open();
}

void T_mainForm::disable_all_u() { LockForCommand(UndeleteAdvToolButton, msg::kStopUndelete); }

void T_mainForm::enable_all_u() {
  UnlockAfterCommand(UndeleteAdvToolButton, msg::kStartUndelete, UndeleteSelected1,
                     msg::kUndeleteSelected);
}

// The window's commands, each locked while another one runs.
std::vector<QWidget *> T_mainForm::CommandControls() const {
  // A control left out of this list would stay usable while another command runs. Both
  // LockForCommand and UnlockAfterCommand walk it, so the two stay in step.
  return {StartAdvToolButton, UndeleteAdvToolButton, WipeAdvToolButton,         CleanAdvToolButton,
          SortByALComboBox,   SaveAdvDirectoryEdit,  SaveAdvDirectoryEditButton};
}

// The running command's own button is left enabled and given the stop caption, since a second
// click on it is how that command is stopped. StopRequested is reset here, so callers must lock
// before they start their loop.
void T_mainForm::LockForCommand(QToolButton *command, int stop_caption) {
  command_running_ = true;
  PanelCenterLang->setEnabled(false);
  AdvNavBarPanelDrives->setEnabled(false);
  AdvListView->setEnabled(false);
  StopRequested = false;
  set_progress(0, 100);
  StopButton->setEnabled(true);
  for (QWidget *control : CommandControls())
    if (control != command)
      control->setEnabled(false);
  command->setText(Text(stop_caption));
  LayoutToolbarButtons();
}

// Undoes LockForCommand and has to be called with the same button. command_running_ falls last,
// when the controls and captions are back in their idle state.
void T_mainForm::UnlockAfterCommand(QToolButton *command, int caption, QAction *menu_item,
                                    int menu_caption) {
  PanelCenterLang->setEnabled(true);
  StopButton->setEnabled(false);
  AdvListView->setEnabled(true);
  AdvNavBarPanelDrives->setEnabled(true);
  command->setText(Text(caption));
  menu_item->setText(Text(menu_caption));
  for (QWidget *control : CommandControls())
    if (control != command)
      control->setEnabled(true);
  LayoutToolbarButtons();
  command_running_ = false;
}

// ---- Wipe -----------------------------------------------------------------------------------

void T_mainForm::WipeAdvToolButtonClick() {
  // As with the scan, the caption tells whether this click starts a wipe or stops the one already
  // running.
  if (WipeAdvToolButton->text() != Text(msg::kStartWipe)) {
    StopRequested = true;
    return;
  }
  CollectWorkList();
  // All drives are checked before the question and before the first write. One file on a refused
  // drive ends the whole command, so a wipe is not left half done for that reason.
  for (std::size_t index : WorkList) {
    if (const auto refusal = ReadOnlyRefusal(FoundFiles[index].DriveLetter)) {
      out_text(*refusal, kError, true);
      return;
    }
  }
  if (!confirm(LangText(msg::kConfirmWipe)))
    return;
  disable_all_w();
  const auto n = static_cast<std::int64_t>(WorkList.size());
  std::int64_t done = 0;
  if (n > 0) {
    // The bar counts files here, not bytes as in the undelete: with 8 files, the third one
    // finished shows 3 of 8.
    set_progress(0, static_cast<int>(n));
    out_text(kStartWipe, kInformation, false);
    for (std::size_t index : WorkList) {
      if (StopRequested)
        break;
      QCoreApplication::processEvents(); // a stop click is handled here
      FoundFile &file = FoundFiles[index];
      WipeFile(file);
      // The group loses the wiped file, so draw_types below shows the new count. The comparison
      // keeps a group number outside the table from being used as an index.
      if (file.TypeGroup < TypeGroups.size())
        --TypeGroups[file.TypeGroup].FileCount;
      ++done;
      set_progress(static_cast<int>(done), static_cast<int>(n));
      SetMark(file, 0);
      FoundFiles.Remove(index);
    }
    set_progress(static_cast<int>(n), static_cast<int>(n));
    out_text(LangText(StopRequested ? msg::kWipeInterrupted : msg::kWipeEnd), kInformation, false);
  } else {
    out_text(LangText(msg::kNoFilesToWipe), kError, true);
  }
  // The view is rebuilt for the same folder, drive and type group, so wiped files leave the list
  // before it is repainted. This also runs after a stop or an empty work list.
  set_folder_filter(ViewScope.ScopeFolderId, ViewScope.ScopeDriveLetter, ViewScope.ScopeTypeGroup);
  draw_types();
  update_total_label();
  RepaintList();
  enable_all_w();
}

void T_mainForm::disable_all_w() { LockForCommand(WipeAdvToolButton, msg::kStopWipe); }

void T_mainForm::enable_all_w() {
  UnlockAfterCommand(WipeAdvToolButton, msg::kStartWipe, WipeSelected1, msg::kWipeSelected);
}

// ---- Sorting and the filter dialog ----------------------------------------------------------

void T_mainForm::SortAndShow(int key) {
  // Sorting moves the files within the catalogue itself, so the view has to be rebuilt afterwards.
  // Painting is off in between, because the old rows would show the wrong files. SortCatalogue
  // takes the last index and not the count: 10 files are passed as 9. The override cursor is
  // stacked by Qt and needs its matching restore.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  AdvListView->setUpdatesEnabled(false);
  SortCatalogue(FoundFiles, static_cast<std::int64_t>(FoundFiles.Count()) - 1, key);
  set_folder_filter(ViewScope.ScopeFolderId, ViewScope.ScopeDriveLetter, ViewScope.ScopeTypeGroup);
  AdvListView->setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
}

void T_mainForm::SortByALComboBoxChange(int index) {
  if (ListModel->rowCount() == 0)
    return;
  SortAndShow(index);
}

void T_mainForm::AdvListViewColumnClick(int column) {
  if (ListModel->rowCount() == 0)
    return;
  // Sort keys follow the list's entries, and entry 0 belongs to no column, so column 2 has key 3.
  // A key beyond the list's entries shows no selection (-1) but is still used for sorting.
  const int key = column + 1;
  {
    // Blocked so that showing the key in the list does not start a second sort through
    // SortByALComboBoxChange.
    const QSignalBlocker quiet(SortByALComboBox);
    SortByALComboBox->setCurrentIndex(key < SortByALComboBox->count() ? key : -1);
  }
  SortAndShow(key);
}

void T_mainForm::FilterAdvToolButtonClick() {
  // The result of exec() is not needed: the dialog's Set handler applies the filter to this window
  // itself.
  if (_fileterForm != nullptr)
    _fileterForm->exec();
}

// ---- Administrator dumps --------------------------------------------------------------------

bool T_mainForm::SaveDump(const std::vector<std::byte> &bytes, const QString &suggested) {
  // A cancelled file dialog counts as success, so the callers go on with the next file or drive.
  // Only a failed write returns false, which ends their loop.
  const QString path = ask_save_file_name
                           ? ask_save_file_name(suggested)
                           : QFileDialog::getSaveFileName(this, QString(), suggested);
  if (path.isEmpty())
    return true;
  QByteArray content(static_cast<qsizetype>(bytes.size()), '\0');
  std::memcpy(content.data(), bytes.data(), bytes.size());
  QFile file(path);
  // The byte count is compared as well, so a write cut short is reported like a failed open.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(content) != content.size()) {
    ShowBox(file.errorString() + QStringLiteral(": ") + path, kError);
    return false;
  }
  return true;
}

void T_mainForm::ReadMFTClick() {
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    if (file.Checked != 1)
      continue;
    // Only an NTFS file with a positive EntryCluster has a record to dump; others are logged as a
    // warning and the loop moves on.
    if (file.FileSystem != "NTFS" || file.EntryCluster <= 0) {
      out_text(LangText(msg::kNoMftRecord) + file.Name, kWarning, false);
      continue;
    }
    std::vector<std::byte> record;
    // The dump works on the bound copy, and the catalogue entry stays unchanged. The empty case is
    // tested first, because dereferencing it would be undefined.
    const std::optional<FoundFile> bound = BoundToItsDrive(file);
    if (!bound || !ReadMftRecordDump(*bound, record)) {
      out_text(LangText(msg::kUnreadableMftRecord) + file.Name, kError, false);
      continue;
    }
    if (!SaveDump(record, QString::fromStdString(SafeComponent(file.Name)) + ".mft"))
      return;
  }
}

void T_mainForm::Read1stSectorClick() {
  for (const DriveInfo &drive : Drives) {
    if (!drive.Checked)
      continue;
    // Lets the window repaint and show log lines between two drives, as the reads run on its own
    // thread.
    QCoreApplication::processEvents();
    std::vector<std::byte> sector;
    if (!ReadFirstSectorDump(drive, sector)) {
      out_text(LangText(msg::kUnreadableFirstSector) + DriveRootText(drive.Letter).toStdString(),
               kError, false);
      continue;
    }
    if (!SaveDump(sector, QString(QChar(drive.Letter).toUpper()) + "-sector0.bin"))
      return;
  }
}

// ---- Imaging ------------------------------------------------------------------------------

void T_mainForm::CreateImageClick() {
  // Prefers the drive selected in the tree, whose place under its parent is used as the index into
  // Drives. The tree's root has no parent, so with it selected, or with nothing selected, the
  // first ticked drive is taken. Without either nothing happens.
  const DriveInfo *drive = nullptr;
  if (QTreeWidgetItem *node = DriveHTMLTreeview->currentItem(); node && node->parent()) {
    const auto index = static_cast<std::size_t>(node->parent()->indexOfChild(node));
    if (index < Drives.size())
      drive = &Drives[index];
  }
  for (std::size_t i = 0; drive == nullptr && i < Drives.size(); ++i)
    if (Drives[i].Checked)
      drive = &Drives[i];
  if (drive == nullptr)
    return;
  const char letter = drive->Letter;
  const QString suggested = QString(QChar(letter).toUpper()) + QStringLiteral("-image.img");
  const QString path = ask_save_file_name
                           ? ask_save_file_name(suggested)
                           : QFileDialog::getSaveFileName(this, QString(), suggested);
  if (!path.isEmpty())
    image_drive(letter, path.toStdString());
}

bool T_mainForm::image_drive(char letter, const std::string &out) {
  // True means a complete image, even one with bad sectors. A refusal, an error or a stop returns
  // false. The target is checked before the source is opened, so a refused path costs no access to
  // the volume.
  const LetterEntry *entry = FindLetter(letter);
  if (entry == nullptr)
    return false;
  ImagingOptions options;
  options.out = out;
  // The map sits beside the image: C-image.img gets C-image.img.map. The log names it after a stop
  // and when an earlier copy is resumed.
  options.map = out + ".map";
  options.source_name = entry->where.source;
  if (const auto refusal = ImageTargetRefusal(entry->where, options.out, options.map)) {
    out_text(*refusal, kError, true);
    return false;
  }
  int error = 0;
  const auto source = OpenVolumeSource(entry->where, false, error);
  if (!source) {
    out_text(LangText(msg::kImageFailed) + entry->where.source + ": " + std::strerror(error),
             kError, true);
    return false;
  }
  out_text(LangText(msg::kImageStarted) + entry->where.source + " -> " + out, kInformation, false);
  // Nothing else may start while the copy runs; Stop stays at hand.
  const std::vector<QWidget *> busy{AdvNavBarPanelDrives, StartAdvToolButton, UndeleteAdvToolButton,
                                    WipeAdvToolButton, CleanAdvToolButton};
  // The earlier states are remembered instead of enabling everything afterwards: before a first
  // scan, for example, some of these buttons may be disabled and must stay so.
  std::vector<bool> were_enabled;
  for (QWidget *control : busy) {
    were_enabled.push_back(control->isEnabled());
    control->setEnabled(false);
  }
  const bool stop_was_enabled = StopButton->isEnabled();
  StopButton->setEnabled(true);
  StopRequested = false;
  options.progress = [this](const ImagingProgress &progress) {
    // A total of 0 would divide by zero, so the bar is left alone then. Otherwise 3 of 8 units
    // done give 300 / 8 = 37 percent.
    if (progress.total > 0)
      set_progress(static_cast<int>(progress.done * 100 / progress.total), 100);
    set_file_count_panel(ImagingProgressText(progress));
  };
  const ImagingResult result = CopyVolumeImage(*source, options);
  // The controls are restored before the result is examined, so each of the returns below leaves
  // the window usable.
  StopButton->setEnabled(stop_was_enabled);
  for (std::size_t i = 0; i < busy.size(); ++i)
    busy[i]->setEnabled(were_enabled[i]);
  if (result.resumed)
    out_text(LangText(msg::kImageResumed) + options.map, kInformation, false);
  if (!result.error.empty()) {
    out_text(LangText(msg::kImageFailed) + result.error, kError, true);
    return false;
  }
  if (!result.complete) {
    out_text(LangText(msg::kImageStopped) + options.map, kInformation, false);
    return false;
  }
  // Extents are lengths, so each is divided by kImageSector to report sectors. Any bad sector
  // turns the line into a warning, but the image still counts as written.
  std::uint64_t bad_sectors = 0;
  for (const MapExtent &extent : result.bad)
    bad_sectors += extent.length / kImageSector;
  out_text(LangText(msg::kImageWritten) + out, kInformation, false);
  out_text(LangText(msg::kImageSha256) + result.sha256, kInformation, false);
  out_text(LangText(msg::kImageBadSectors) + std::to_string(bad_sectors),
           bad_sectors == 0 ? kInformation : kWarning, false);
  return true;
}

// ---- Banner arrows --------------------------------------------------------------------------

void T_mainForm::SpeedButton1Click() { AdRotator->StepBackward(); }

void T_mainForm::SpeedButton2Click() { AdRotator->StepForward(); }

} // namespace vantrel
