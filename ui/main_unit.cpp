#include "ui/main_unit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "engine/deep_pass.h"
#include "engine/drive_list.h"
#include "engine/file_types.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"
#include "platform/volume_probe.h"
#include "ui/clean_unit.h"
#include "ui/html_label.h"
#include "ui/main_internal.h"
#include "ui/nav_bar.h"
#include "ui/result_model.h"
#include "ui/settings_store.h"
#include "ui/window_images.h"
#include "view/admin_restart.h"
#include "view/folder_tree.h"
#include "view/view_state.h"

namespace vantrel {

T_mainForm *_mainForm = nullptr;

using namespace main_window;

namespace {

// Date and time of the start line: the system's short date and long time (without a time
// zone); the time is left out at exactly midnight.
QString StartLineTime(const QDateTime &now) {
  const QLocale locale = QLocale::system();
  QString text = locale.toString(now.date(), QLocale::ShortFormat);
  if (now.time() == QTime(0, 0))
    return text;
  QString time_format = locale.timeFormat(QLocale::LongFormat);
  time_format.remove('t');
  return text + ' ' + now.time().toString(time_format.trimmed());
}

} // namespace

// ---- Host ---------------------------------------------------------------------------------

void T_mainForm::ShowBox(const QString &text, int kind) {
  if (show_message_box) {
    show_message_box(text, kind);
    return;
  }
  static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                                 QMessageBox::Information, QMessageBox::Question,
                                                 QMessageBox::NoIcon};
  const QMessageBox::Icon icon = kind >= 0 && kind <= 4 ? kIcons[kind] : QMessageBox::NoIcon;
  QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::Ok, this);
  box.exec();
}

void T_mainForm::out_text(const std::string &text, int kind, bool show) {
  const QString line = QString::fromStdString(text);
  if (show)
    ShowBox(line, kind);
  AdvMemo->appendPlainText(line);
}

void T_mainForm::show_box(const std::string &text, int kind) {
  ShowBox(QString::fromStdString(text), kind);
}

bool T_mainForm::confirm(const std::string &text) {
  const QString question = QString::fromStdString(text);
  if (ask_yes_no)
    return ask_yes_no(question);
  return QMessageBox::question(this, QApplication::applicationName(), question,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void T_mainForm::set_file_count_panel(const std::string &text) {
  StatusPanels[2]->setText(QString::fromStdString(text));
}

void T_mainForm::set_progress(int position, int maximum) {
  ProgressBar->setRange(0, maximum);
  ProgressBar->setValue(position);
}

void T_mainForm::set_time_left(std::optional<std::uint64_t> seconds) {
  // Inside the progress bar, after its per cent: the status panels keep their widths.
  ProgressBar->setFormat(seconds ? QStringLiteral("%p%  ") + Text(msg::kRemainingTime) +
                                       QString::fromStdString(RemainingTimeText(*seconds))
                                 : QStringLiteral("%p%"));
}

void T_mainForm::pump() {
  if (pump_throttle_.Due())
    QCoreApplication::processEvents();
}

// ---- Start-up, settings and links -----------------------------------------------------------

QString T_mainForm::DocumentsFolder() const {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void T_mainForm::FormActivate() {
  if (activated_)
    return;
  activated_ = true;
  const QString documents = DocumentsFolder();
  if (SettingsKeyExists()) {
    LanguageBase = ReadSettingInt(QStringLiteral("language"), kEnglishBase);
    SaveAdvDirectoryEdit->setText(ReadSettingStr(QStringLiteral("path"), documents));
    if (ReadSettingInt(QStringLiteral("kfs"), 0) == 1)
      KeepFolderHTMLCheckBox->setChecked(true);
    DeepScanCheckBox->setChecked(ReadSettingInt(QStringLiteral("deep"), 0) == 1);
    ApplyLanguage(LanguageBase);
    if (ReadSettingInt(QStringLiteral("admin_mode"), 0) == 1)
      toggle_admin_mode();
  } else {
    ApplyLanguage(kEnglishBase);
    SaveAdvDirectoryEdit->setText(documents);
  }
  // The texts of the language can make the window grow a little: it stays centred.
  CentreOnScreen();
  out_text(LangText(msg::kStartedAt) + StartLineTime(QDateTime::currentDateTime()).toStdString(),
           kPlain, false);
  for (const std::string &error : pending_drive_errors_)
    out_text(" " + error, kError, false);
  pending_drive_errors_.clear();
  // The first drive list was built before the log was opened.
  for (const DriveInfo &drive : Drives)
    if (const LetterEntry *entry = FindLetter(drive.Letter))
      ReportOtherFileSystem(*entry);
}

void T_mainForm::SaveAdvDirectoryEditChange() {
  const QString folder = SaveAdvDirectoryEdit->text();
  SaveFolder = folder.toStdString();
  if (folder != DocumentsFolder())
    WriteSettingStr(QStringLiteral("path"), folder);
}

void T_mainForm::SaveAdvDirectoryEditBrowse() {
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"),
                                                           SaveAdvDirectoryEdit->text());
  if (!folder.isEmpty())
    SaveAdvDirectoryEdit->setText(folder);
}

void T_mainForm::KeepFolderHTMLCheckBoxClick() {
  WriteSettingInt(QStringLiteral("kfs"), KeepFolderHTMLCheckBox->isChecked() ? 1 : 0);
}

void T_mainForm::DeepScanCheckBoxClick() {
  WriteSettingInt(QStringLiteral("deep"), DeepScanCheckBox->isChecked() ? 1 : 0);
}

void T_mainForm::HelpAdvToolButtonClick() {
  // Beside the executable in the build tree; in the program's data folder once installed.
  const QDir folder(QCoreApplication::applicationDirPath());
  QString help = folder.filePath(kHelpFileName);
  if (!QFileInfo::exists(help))
    help = folder.filePath(QStringLiteral(VANTREL_DATA_FROM_BIN "/") + kHelpFileName);
  QDesktopServices::openUrl(QFileInfo::exists(help) ? QUrl::fromLocalFile(help)
                                                    : QUrl(QString::fromLatin1(kOnlineHelpUrl)));
}

void T_mainForm::UpdateAdvToolButtonClick() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDownloadUrl)));
}

void T_mainForm::SiteLabelClick() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kSiteUrl)));
}

void T_mainForm::Label3Click() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail)));
}

void T_mainForm::OpenLabelClick() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(SaveAdvDirectoryEdit->text()));
}

// ---- Administrator mode and layout ----------------------------------------------------------

void T_mainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_A && (modifiers & Qt::ControlModifier))
    toggle_admin_mode();
}

void T_mainForm::SetAdminItemsVisible(bool visible) {
  for (QAction *item :
       {AdminSeparator, ReadMFT, AdminSeparator2, Read1stSector, CleanDisk1, WipeSelected1, N2})
    item->setVisible(visible);
  WipeAdvToolButton->setVisible(visible);
}

void T_mainForm::toggle_admin_mode() {
  const bool switching_on = !saved_caption_.has_value();
  if (switching_on) {
    saved_caption_ = windowTitle();
    setWindowTitle(windowTitle() + Text(msg::kAdminMode));
  } else {
    setWindowTitle(*saved_caption_);
    saved_caption_.reset();
  }
  SetAdminItemsVisible(switching_on);
  WriteSettingInt(QStringLiteral("admin_mode"), switching_on ? 1 : 0);
  const int left = WipeAdvToolButton->x() + (switching_on ? WipeAdvToolButton->width() + 2 : 0);
  AdRotator->setGeometry(left, 0, PanelTop->width() - left, kToolbarHeight);
  // The arrows stay usable above a stretched banner.
  SpeedButton1->raise();
  SpeedButton2->raise();
}

void T_mainForm::FormResize() {
  const int client = width();
  const int arrows = client < kNarrowWindow ? kNarrowArrowLeft : client - kArrowWidth - 1;
  const int banner = client < kNarrowWindow ? kNarrowBannerLeft : arrows - kBannerWidth;
  AdRotator->setGeometry(banner, 0, kBannerWidth, kToolbarHeight);
  SpeedButton1->move(arrows, 0);
  SpeedButton2->move(arrows, kToolbarHeight / 2);
  SpeedButton1->raise();
  SpeedButton2->raise();
}

void T_mainForm::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void T_mainForm::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    FormActivate();
}

void T_mainForm::closeEvent(QCloseEvent *event) {
  // A command still running inside its click ends at its next step.
  StopRequested = true;
  QMainWindow::closeEvent(event);
}

bool T_mainForm::eventFilter(QObject *watched, QEvent *event) {
  if (watched == AdvListView->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QModelIndex cell = AdvListView->indexAt(mouse->position().toPoint());
    if (mouse->button() == Qt::LeftButton && cell.isValid())
      AdvListViewLeftClickCell(cell.row(), cell.column(),
                               mouse->modifiers().testFlag(Qt::ShiftModifier));
  } else if (watched == AdvListView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    AdvListViewKeyDown(key);
    // Space is the list's own key: the view does not also select the current row with it.
    if (key == Qt::Key_Space)
      return true;
  } else if (watched == AdvListView && event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
      AdvListViewExit();
  } else if (watched == DriveHTMLTreeview->viewport() &&
             event->type() == QEvent::MouseButtonRelease) {
    DriveHTMLTreeviewClick();
  } else if (event->type() == QEvent::FocusIn) {
    if (watched == FolderHTMLTreeView)
      FolderHTMLTreeViewEnter();
    if (watched == TypesTreeView)
      TypesTreeViewEnter();
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Drive list -----------------------------------------------------------------------------

void T_mainForm::get_drives() {
  std::vector<std::string> errors;
  BuildDrives(sources_, include_system_drives_, errors);
  if (activated_) {
    for (const std::string &error : errors)
      out_text(" " + error, kError, false);
  } else {
    pending_drive_errors_ = std::move(errors);
  }
}

void T_mainForm::SetDriveState(QTreeWidgetItem *node, bool checked) {
  const int state = checked ? kStateSelected : kStateUnselected;
  node->setData(0, kStateImageRole, state);
  node->setIcon(0,
                WithStateImage(check_images_[static_cast<std::size_t>(state)], folder_images_[1]));
}

// A drive's node under the root; a locked drive says so after its size, greyed, with the hint
// of how to read it.
QTreeWidgetItem *T_mainForm::AddDriveNode(const DriveInfo &drive) {
  QString text = DriveRootText(drive.Letter) + ' ' + DriveSizeText(drive.SizeMB);
  if (drive.Locked)
    text += QStringLiteral("  [") + Text(msg::kLocked) + ']';
  auto *node = new QTreeWidgetItem(DriveHTMLTreeview->topLevelItem(0), QStringList{text});
  if (drive.Locked) {
    node->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    node->setToolTip(0, Text(msg::kLockedDevicesHint));
  }
  SetDriveState(node, drive.Checked);
  return node;
}

// The restart is offered while a listed device is locked and this window runs without rights.
void T_mainForm::ShowRunAsAdministrator() {
  const bool locked = std::any_of(Drives.begin(), Drives.end(),
                                  [](const DriveInfo &drive) { return drive.Locked; });
  RunAsAdministratorButton->setVisible(locked && ::geteuid() != 0);
}

void T_mainForm::draw_drives() {
  DriveHTMLTreeview->clear();
  auto *root = new QTreeWidgetItem(DriveHTMLTreeview, QStringList{Text(msg::kMyComputer)});
  root->setIcon(0, folder_images_[0]);
  get_drives();
  for (const DriveInfo &drive : Drives)
    AddDriveNode(drive);
  root->setExpanded(true);
  FastSearchSection->setText(Text(msg::kFastSearch) + QStringLiteral(" (") +
                             QString::number(Drives.size()) + ')');
  ShowRunAsAdministrator();
}

bool T_mainForm::add_image(const QString &path) {
  const std::string source = path.toStdString();
  const ProbeResult probe = ProbeSource(source);
  if (probe.error) {
    out_text(std::string(" ").append(SourceErrorText(*probe.error)), kError, false);
    return false;
  }
  bool added = false;
  for (const ProbedVolume &volume : probe.volumes) {
    const char letter = AddLetter(volume.where, volume.file_system_name, volume.removable,
                                  volume.other_type, volume.locked);
    if (letter == 0) {
      out_text(std::string(" ").append(
                   SourceErrorText({SourceError::Kind::kNoLetterLeft, source, 0, {}})),
               kError, false);
      break;
    }
    auto drive = DescribeDrive(*FindLetter(letter));
    if (!drive) {
      LetterTable().pop_back();
      continue;
    }
    ReportOtherFileSystem(*FindLetter(letter));
    drive->Checked = !drive->Locked;
    Drives.push_back(std::move(*drive));
    AddDriveNode(Drives.back());
    added = true;
  }
  ShowRunAsAdministrator();
  if (added)
    sources_.push_back(source);
  FastSearchSection->setText(Text(msg::kFastSearch) + QStringLiteral(" (") +
                             QString::number(Drives.size()) + ')');
  return added;
}

void T_mainForm::CleanAdvToolButtonClick() {
  if (_cleanForm != nullptr)
    _cleanForm->exec();
}

void T_mainForm::AddImageClick() {
  const QString path = QFileDialog::getOpenFileName(
      this, AddImage1->text().remove(QStringLiteral("...")), QDir::homePath(),
      Text(msg::kDiskImages) +
          QStringLiteral(" (*.img *.ima *.dd *.raw *.bin *.vfd *.001 *.E01 *.e01 *.Ex01 "
                         "*.vhd *.vhdx *.avhd *.avhdx *.vmdk *.qcow2 *.qcow);;") +
          Text(msg::kAllFiles) + QStringLiteral(" (*)"));
  if (!path.isEmpty())
    add_image(path);
}

void T_mainForm::RefreshAdvRepeatButtonClick() { draw_drives(); }

void T_mainForm::RunAsAdministratorClick() {
  CreateSettingsFile();
  const RestartCommand command = AdministratorRestart(
      QCoreApplication::applicationFilePath().toStdString(), SettingsFileName().toStdString(),
      [](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      },
      sources_);
  const bool started = start_restart ? start_restart(command.program, command.arguments)
                                     : StartElevatedWindow(command.program, command.arguments);
  if (!started)
    out_text(LangText(msg::kRestartFailed) + command.program, kError, true);
}

// pkexec runs the window with rights while this one waits hidden; pkexec's own failures (126:
// the dialog was dismissed, 127: not authorised or no agent) bring this window back.
bool T_mainForm::StartElevatedWindow(const std::string &program,
                                     const std::vector<std::string> &arguments) {
  if (elevated_ != nullptr)
    return true;
  QStringList list;
  for (const std::string &argument : arguments)
    list << QString::fromStdString(argument);
  elevated_ = new QProcess(this);
  elevated_->setProcessChannelMode(QProcess::ForwardedChannels);
  connect(elevated_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    elevated_->deleteLater();
    elevated_ = nullptr;
    if (status == QProcess::NormalExit && code != 126 && code != 127) {
      close();
      return;
    }
    show();
    out_text(LangText(msg::kRestartFailed) + "pkexec " + std::to_string(code), kError, false);
  });
  elevated_->start(QString::fromStdString(program), list);
  if (!elevated_->waitForStarted()) {
    elevated_->deleteLater();
    elevated_ = nullptr;
    return false;
  }
  hide();
  return true;
}

void T_mainForm::dragEnterEvent(QDragEnterEvent *event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  const bool files = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl &u) {
    return u.isLocalFile() && QFileInfo(u.toLocalFile()).isFile();
  });
  // The drive list is locked while a command runs; no drive is added then.
  if (files && DriveHTMLTreeview->isEnabled())
    event->acceptProposedAction();
  else
    event->ignore();
}

void T_mainForm::dropEvent(QDropEvent *event) {
  for (const QUrl &url : event->mimeData()->urls())
    if (url.isLocalFile())
      add_image(url.toLocalFile());
  event->acceptProposedAction();
}

void T_mainForm::DriveHTMLTreeviewClick() {
  QTreeWidgetItem *node = DriveHTMLTreeview->currentItem();
  if (node == nullptr || node->parent() == nullptr)
    return;
  const auto index = static_cast<std::size_t>(node->parent()->indexOfChild(node));
  if (index >= Drives.size())
    return;
  const bool select = node->data(0, kStateImageRole).toInt() == kStateUnselected;
  Drives[index].Checked = select;
  SetDriveState(node, select);
}

void T_mainForm::MenuItem3Click() {
  QTreeWidgetItem *root = DriveHTMLTreeview->topLevelItem(0);
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    Drives[i].Checked = true;
    SetDriveState(root->child(static_cast<int>(i)), true);
  }
}

void T_mainForm::MenuItem4Click() {
  QTreeWidgetItem *root = DriveHTMLTreeview->topLevelItem(0);
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    Drives[i].Checked = false;
    SetDriveState(root->child(static_cast<int>(i)), false);
  }
}

void T_mainForm::MenuItem5Click() {
  QTreeWidgetItem *root = DriveHTMLTreeview->topLevelItem(0);
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    Drives[i].Checked = !Drives[i].Checked;
    SetDriveState(root->child(static_cast<int>(i)), Drives[i].Checked);
  }
}

// ---- Result list ----------------------------------------------------------------------------

void T_mainForm::RepaintList() { ListModel->Repaint(); }

void T_mainForm::update_total_label() {
  const std::string text = TotalLabelText();
  if (text.empty()) {
    TotalFilesizeHTMLStaticText->hide();
    return;
  }
  TotalFilesizeHTMLStaticText->setHtml(QString::fromStdString(text));
  TotalFilesizeHTMLStaticText->show();
}

void T_mainForm::AdvListViewLeftClickCell(int row, int column, bool shift) {
  ApplyCheckClick(row, column, shift);
  update_total_label();
  RepaintList();
}

int T_mainForm::SelectedRow() const {
  const QModelIndexList selected = AdvListView->selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.front().row();
}

void T_mainForm::KeepSelectedRow(int row) {
  if (row < 0)
    return;
  if (row >= ListModel->rowCount()) {
    // Nothing is selected any more: the bottom panel shows the log, as when the list is left.
    StatusSide();
    PreviewStatusHTMLabel->setHtml(QString());
    PreviewStatusHTMLabel->hide();
    return;
  }
  keeping_selection_ = true;
  AdvListView->selectionModel()->setCurrentIndex(
      ListModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  keeping_selection_ = false;
  // The row may show another file now: the preview follows it.
  if (PreviewSideShown())
    ShowPreview(FileAtRow(static_cast<std::size_t>(row)));
}

void T_mainForm::AdvListViewKeyDown(int key) {
  if (key == Qt::Key_Space) {
    if (const int row = SelectedRow(); row >= 0) {
      ApplySpaceKey(row);
      update_total_label();
    }
  }
  RepaintList();
}

void T_mainForm::AdvListViewSelectItem() {
  const int row = SelectedRow();
  if (row < 0 || keeping_selection_)
    return;
  PreviewSide();
  ShowPreview(FileAtRow(static_cast<std::size_t>(row)));
}

void T_mainForm::AdvListViewExit() {
  StatusSide();
  PreviewStatusHTMLabel->setHtml(QString());
  PreviewStatusHTMLabel->hide();
  AdvListView->clearSelection();
}

void T_mainForm::SetStatusHeader(bool status_bold) {
  HTMLabelStatus->setHtml(HtmlSpaces(4) + HeaderHtml(Text(msg::kStatusHeader), status_bold) +
                          HtmlSpaces(19) + HeaderHtml(Text(msg::kPreviewHeader), !status_bold));
}

void T_mainForm::StatusSide() {
  SetStatusHeader(true);
  PreviewStatusHTMLabel->hide();
  AdvMemo->show();
}

bool T_mainForm::PreviewSideShown() const { return AdvMemo->isHidden(); }

void T_mainForm::PreviewSide() {
  SetStatusHeader(false);
  AdvMemo->hide();
  PreviewStatusHTMLabel->show();
}

void T_mainForm::SelectAll1Click() {
  MarkViewRows(MarkAction::kSelect);
  update_total_label();
  RepaintList();
}

void T_mainForm::UnselectAll1Click() {
  MarkViewRows(MarkAction::kUnselect);
  update_total_label();
  RepaintList();
}

void T_mainForm::ReverseSelection1Click() {
  MarkViewRows(MarkAction::kReverse);
  update_total_label();
  RepaintList();
}

// ---- View, folders and types ----------------------------------------------------------------

void T_mainForm::set_folder_filter(std::int32_t folder_id, char drive_letter,
                                   std::uint16_t type_group) {
  const int selected = SelectedRow();
  BuildViewRows(folder_id, drive_letter, type_group);
  ListModel->ViewRebuilt();
  KeepSelectedRow(selected);
  set_file_count_panel(LangText(msg::kFileCount) + std::to_string(NamedFileCount()));
}

void T_mainForm::ApplyFolderNode(QTreeWidgetItem *node) {
  const int kind = node != nullptr ? node->data(0, kNodeKindRole).toInt() : kRootNode;
  if (kind == kDriveNode)
    set_folder_filter(kRootFolderId, static_cast<char>(node->data(0, kDriveLetterRole).toInt()), 0);
  else if (kind == kFolderNode)
    set_folder_filter(node->data(0, kFolderIdRole).toInt(),
                      static_cast<char>(node->data(0, kDriveLetterRole).toInt()), 0);
  else
    set_folder_filter(0, 'c', 0);
}

void T_mainForm::FolderHTMLTreeviewChange(QTreeWidgetItem *node) { ApplyFolderNode(node); }

void T_mainForm::FolderHTMLTreeViewEnter() { ApplyFolderNode(FolderHTMLTreeView->currentItem()); }

void T_mainForm::ApplyTypeNode(QTreeWidgetItem *node) {
  const bool group = node != nullptr && node->data(0, kNodeKindRole).toInt() == kTypeNode;
  set_folder_filter(0, 'c',
                    group ? static_cast<std::uint16_t>(node->data(0, kTypeGroupRole).toInt()) : 0);
}

void T_mainForm::TypesTreeViewChange(QTreeWidgetItem *node) { ApplyTypeNode(node); }

void T_mainForm::TypesTreeViewEnter() { ApplyTypeNode(TypesTreeView->currentItem()); }

void T_mainForm::AdvNavBarLeftPanelActivate() {
  set_folder_filter(0, 'c', 0);
  const QSignalBlocker quiet(FolderHTMLTreeView);
  FolderHTMLTreeView->setCurrentItem(folder_root_);
}

void T_mainForm::draw_types() {
  const QSignalBlocker quiet(TypesTreeView);
  TypesTreeView->clear();
  QTreeWidgetItem *root = AddRoot(TypesTreeView, type_images_[0]);
  for (const T_app &group : TypeGroups) {
    if (group.FileCount <= 0)
      continue;
    auto *node = new SortedItem(root, QStringList{QString::fromStdString(group.Description) +
                                                  QStringLiteral(" (") +
                                                  QString::number(group.FileCount) + ')'});
    node->setIcon(0, type_images_[group.GroupId + 1u]);
    node->setData(0, kNodeKindRole, kTypeNode);
    node->setData(0, kTypeGroupRole, group.GroupId);
  }
  root->setExpanded(true);
  TypesTreeView->sortItems(0, Qt::AscendingOrder);
}

} // namespace vantrel
