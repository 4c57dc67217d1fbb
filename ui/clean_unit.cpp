/*
 * Cleans one mounted drive from a modal dialog that also acts as the host of the erasing
 * functions. Showing it empties the log, refills the drive list and unticks the boxes. Start
 * checks the choices, finds the drive's root, locks the controls and runs the ticked actions one
 * after another on the calling thread. Events get through meanwhile only when pump or a message
 * box lets them, so Stop just sets the shared StopRequested, and closing is refused while
 * cleaning_ is set.
 */
#include "ui/clean_unit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>

#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"
#include "ui/text_direction.h"
#include "ui/wipe_unit.h"
#include "view/version_info.h"

namespace vantrel {

// Set when the windows are created; the destructor of the form it names clears it.
T_cleanForm *_cleanForm = nullptr;

namespace {

QString Text(int index) { return QString::fromStdString(LangText(index)); }

// Date and time of the load line: the system's short date and long time format.
QString LoadLineTime(const QDateTime &now) {
  const QLocale locale = QLocale::system();
  QString time_format = locale.timeFormat(QLocale::LongFormat);
  // Takes the time zone mark out of the format, since a bare time has no zone; trimmed then
  // removes the space it leaves, as in "HH:mm:ss t".
  time_format.remove('t');
  return locale.toString(now.date(), QLocale::ShortFormat) + ' ' +
         now.time().toString(time_format.trimmed());
}

// The picture above the Start button: the system's drive picture on the dialog's white.
QPixmap CleanPicture(const QStyle &style, QSize size) {
  QPixmap picture(size);
  // A new pixmap has undefined content, so it is filled before anything is drawn on it.
  picture.fill(Qt::white);
  const QPixmap drive = style.standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48);
  QPainter painter(&picture);
  // Centred by the size the icon really has, which may be below 48. A full-size icon in the 120 by
  // 65 label lands at 36, 8.
  painter.drawPixmap((size.width() - drive.width()) / 2, (size.height() - drive.height()) / 2,
                     drive);
  return picture;
}

// The host of the engines for the life of a cleaning; the previous one comes back after it.
class HostScope {
public:
  // SetHost returns the host it replaces. Restoring it in the destructor covers an exception too,
  // and copying is barred because each copy would restore the host again.
  explicit HostScope(Host *host) : previous_(SetHost(host)) {}
  ~HostScope() { SetHost(previous_); }
  HostScope(const HostScope &) = delete;
  HostScope &operator=(const HostScope &) = delete;

private:
  Host *previous_;
};

} // namespace

T_cleanForm::T_cleanForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("_cleanForm"));
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  // The design's 8-point face: the longest box text fits its 257 pixels.
  QFont design = font();
  design.setPointSize(8);
  setFont(design);
  // The language comes last because it writes captions on controls that must exist by then.
  BuildControls();
  BuildStatusBar();
  ApplyLanguage();
}

T_cleanForm::~T_cleanForm() {
  // The global is cleared only if it still names this form, so a form registered later keeps its
  // pointer.
  if (_cleanForm == this)
    _cleanForm = nullptr;
}

void T_cleanForm::BuildControls() {
  CleanDriveALComboBox = new QComboBox(this);
  CleanDriveALComboBox->setObjectName(QStringLiteral("CleanDriveALComboBox"));
  CleanDriveALComboBox->setGeometry(16, 14, 249, 21);

  const auto make_box = [this](const char *name, int top, int width) {
    auto *box = new QCheckBox(this);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(16, top, width, 20);
    return box;
  };
  DirectoryEntriesHTMLCheckBox = make_box("DirectoryEntriesHTMLCheckBox", 48, 217);
  ClusterTipsHTMLCheckBox = make_box("ClusterTipsHTMLCheckBox", 69, 217);
  FreeSpaceHTMLCheckBox = make_box("FreeSpaceHTMLCheckBox", 90, 257);

  CleanAdvToolButton = new QToolButton(this);
  CleanAdvToolButton->setObjectName(QStringLiteral("CleanAdvToolButton"));
  CleanAdvToolButton->setGeometry(274, 87, 120, 22);
  QFont bold = CleanAdvToolButton->font();
  bold.setBold(true);
  CleanAdvToolButton->setFont(bold);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(275, 6, 120, 65);
  // The picture takes its size from the label, so the geometry has to be set before.
  Image1->setPixmap(CleanPicture(*style(), Image1->size()));

  AdvMemo = new QPlainTextEdit(this);
  AdvMemo->setObjectName(QStringLiteral("AdvMemo"));
  AdvMemo->setGeometry(16, 120, 377, 84);
  AdvMemo->setReadOnly(true);
  AdvMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  connect(CleanDriveALComboBox, &QComboBox::currentIndexChanged, this,
          &T_cleanForm::CleanDriveALComboBoxChange);
  connect(CleanAdvToolButton, &QToolButton::clicked, this, &T_cleanForm::CleanAdvToolButtonClick);
}

void T_cleanForm::BuildStatusBar() {
  MainStatusBar = new QStatusBar(this);
  MainStatusBar->setObjectName(QStringLiteral("MainStatusBar"));
  MainStatusBar->setSizeGripEnabled(false);
  MainStatusBar->setGeometry(0, 214, kClientWidth, 19);

  // A child of the status bar placed by hand, so its coordinates count from the bar's corner and
  // not the dialog's.
  ProgressBar = new QProgressBar(MainStatusBar);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setGeometry(0, 0, 360, 19);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setFormat(QStringLiteral("%p%"));
  ProgressBar->setToolTip(QStringLiteral("Progress bar"));

  StopButton = new QToolButton(MainStatusBar);
  StopButton->setObjectName(QStringLiteral("StopButton"));
  StopButton->setGeometry(373, 2, 20, 17);
  StopButton->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
  // Read from the English base and not renewed by ApplyLanguage, so this hint stays English in all
  // languages.
  StopButton->setToolTip(QString::fromStdString(LangTextFrom(kEnglishBase, msg::kStop)));
  StopButton->setAutoRaise(true);
  // Enabled only while a cleaning runs.
  StopButton->setEnabled(false);
  connect(StopButton, &QToolButton::clicked, this, &T_cleanForm::StopButtonClick);
}

// ---- Host ---------------------------------------------------------------------------------

void T_cleanForm::out_text(const std::string &text, int kind, bool show) {
  // The box comes first and blocks until it is dismissed; the line reaches the log either way.
  if (show)
    show_box(text, kind);
  AdvMemo->appendPlainText(QString::fromStdString(text));
}

void T_cleanForm::show_box(const std::string &text, int kind) {
  const QString line = QString::fromStdString(text);
  // A handler set in show_message_box takes the place of the real box, so nothing waits for a
  // click.
  if (show_message_box) {
    show_message_box(line, kind);
    return;
  }
  static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                                 QMessageBox::Information, QMessageBox::Question,
                                                 QMessageBox::NoIcon};
  // kind is an index into the icons: 1 gives Critical, while -1 or 5 falls back to no icon instead
  // of reading past the array.
  const QMessageBox::Icon icon = kind >= 0 && kind <= 4 ? kIcons[kind] : QMessageBox::NoIcon;
  QMessageBox box(icon, QApplication::applicationName(), line, QMessageBox::Ok, this);
  box.exec();
}

// Only Yes counts as consent; closing the box is a refusal.
bool T_cleanForm::confirm(const std::string &text) {
  return QMessageBox::question(this, QApplication::applicationName(), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// This dialog has no panel for a file count, so the text is dropped.
void T_cleanForm::set_file_count_panel(const std::string &) {}

void T_cleanForm::set_progress(int position, int maximum) {
  // The range is set before the value, because the bar ignores a value outside its current range.
  ProgressBar->setRange(0, maximum);
  ProgressBar->setValue(position);
}

void T_cleanForm::pump() {
  // Handlers run here in the middle of an erasing action: a Stop click or a close request arrives
  // through this call. The throttle keeps frequent calls from spending their time on events.
  if (pump_throttle_.Due())
    QCoreApplication::processEvents();
}

void T_cleanForm::LogText(int index) { out_text(LangText(index), kPlain, false); }

// ---- Window state and language ----------------------------------------------------------------

void T_cleanForm::disable_all() {
  // The Start button is left out on purpose: during a cleaning it carries the stop caption and
  // must stay usable.
  for (QWidget *control :
       std::initializer_list<QWidget *>{CleanDriveALComboBox, DirectoryEntriesHTMLCheckBox,
                                        ClusterTipsHTMLCheckBox, FreeSpaceHTMLCheckBox})
    control->setEnabled(false);
}

void T_cleanForm::enable_all() {
  for (QWidget *control :
       std::initializer_list<QWidget *>{CleanDriveALComboBox, DirectoryEntriesHTMLCheckBox,
                                        ClusterTipsHTMLCheckBox, FreeSpaceHTMLCheckBox})
    control->setEnabled(true);
}

void T_cleanForm::ApplyLanguage() {
  // The name and the title text are joined as they are, so any space between them has to be part
  // of the text.
  setWindowTitle(QString::fromStdString(VersionValue("ProductName")) + Text(msg::kCleanTitle));
  DirectoryEntriesHTMLCheckBox->setText(Text(msg::kDirectoryEntries));
  ClusterTipsHTMLCheckBox->setText(Text(msg::kClusterTips));
  FreeSpaceHTMLCheckBox->setText(Text(msg::kFreeSpace));
  CleanAdvToolButton->setText(Text(msg::kStartClean));
  FollowTextDirection(*this);
}

// ---- Event handlers -------------------------------------------------------------------------

void T_cleanForm::showEvent(QShowEvent *event) {
  // The base class handles the event first; the form is then prepared anew for each showing.
  QDialog::showEvent(event);
  FormActivate();
}

void T_cleanForm::closeEvent(QCloseEvent *event) {
  // The cleaning is still on the call stack when pump delivers this event, so the dialog has to
  // stay open until it returns.
  if (cleaning_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape arrives here without a closeEvent, so the same guard is needed again.
void T_cleanForm::reject() {
  if (!cleaning_)
    QDialog::reject();
}

void T_cleanForm::FillDriveList() {
  // Clearing and filling change the current index, which would otherwise call
  // CleanDriveALComboBoxChange on a half-filled list.
  const QSignalBlocker quiet(CleanDriveALComboBox);
  CleanDriveALComboBox->clear();
  // The prompt takes item 0, so item n stands for Drives[n - 1]; the handlers below subtract that
  // one.
  CleanDriveALComboBox->addItem(Text(msg::kSelectDrive));
  for (const DriveInfo &drive : Drives)
    CleanDriveALComboBox->addItem(QString(QChar(drive.Letter).toUpper()) + QStringLiteral(":\\  ") +
                                  QString::fromStdString(drive.FileSystem));
  CleanDriveALComboBox->setCurrentIndex(0);
}

void T_cleanForm::FormActivate() {
  // A show event during a cleaning must not wipe its log or change the choices it is working from.
  if (cleaning_)
    return;
  AdvMemo->clear();
  out_text(LangText(msg::kCleanLoadedAt) + LoadLineTime(QDateTime::currentDateTime()).toStdString(),
           kPlain, false);
  // Placed relative to the main window at each showing, so it follows a window that has been
  // moved.
  if (const QWidget *main = parentWidget())
    move(main->frameGeometry().topLeft() + QPoint(kOffsetLeft, kOffsetTop));
  FillDriveList();
  for (QCheckBox *box :
       {DirectoryEntriesHTMLCheckBox, ClusterTipsHTMLCheckBox, FreeSpaceHTMLCheckBox})
    box->setChecked(false);
}

void T_cleanForm::CleanDriveALComboBoxChange(int index) {
  // "[Select drive]" names no drive and puts no restriction on the directory-entry box.
  if (index <= 0 || static_cast<std::size_t>(index) > Drives.size()) {
    DirectoryEntriesHTMLCheckBox->setEnabled(true);
    return;
  }
  if (Drives[static_cast<std::size_t>(index) - 1].FileSystem == "NTFS") {
    DirectoryEntriesHTMLCheckBox->setEnabled(true);
  } else {
    DirectoryEntriesHTMLCheckBox->setEnabled(false);
    // Disabling alone would keep the tick, and RunActions looks at the tick, not at whether the
    // box is enabled.
    DirectoryEntriesHTMLCheckBox->setChecked(false);
  }
}

// Only raises the flag; RunActions tests it before it starts the next action.
void T_cleanForm::StopButtonClick() { StopRequested = true; }

void T_cleanForm::CleanAdvToolButtonClick() {
  // One button both starts and stops, told apart by its caption. The flag left from an earlier
  // stop is cleared first; if the caption is not the start text, the click means stop and raises
  // it again.
  StopRequested = false;
  if (CleanAdvToolButton->text() != Text(msg::kStartClean)) {
    StopRequested = true;
    return;
  }
  const int item = CleanDriveALComboBox->currentIndex();
  if (item <= 0 || static_cast<std::size_t>(item) > Drives.size()) {
    LogText(msg::kNoDriveToClean);
    return;
  }
  // At least one action must be ticked; otherwise the run would lock and unlock the controls
  // without doing anything.
  if (!DirectoryEntriesHTMLCheckBox->isChecked() && !ClusterTipsHTMLCheckBox->isChecked() &&
      !FreeSpaceHTMLCheckBox->isChecked()) {
    LogText(msg::kNoActionSelected);
    return;
  }
  const DriveInfo &drive = Drives[static_cast<std::size_t>(item) - 1];
  // A drive is cleaned through its mounted file system; without one nothing is touched.
  std::string reason;
  const auto root = DriveRoot(drive.Letter, reason);
  if (!root) {
    out_text(reason, kError, false);
    LogText(msg::kFinishedWithErrors);
    return;
  }
  // The captions and locks are set before the work and undone after it in the same function, so
  // the dialog shows the running state for as long as RunActions lasts.
  disable_all();
  StopButton->setEnabled(true);
  CleanAdvToolButton->setText(Text(msg::kStopClean));
  // Must be set before the actions start, since a close request can arrive at the first pump.
  cleaning_ = true;
  // The last argument is the space in use: a drive of 100 bytes with 30 free passes 70.
  RunActions(drive.Letter, *root, drive.ClusterSize, drive.TotalBytes - drive.FreeBytes);
  cleaning_ = false;
  enable_all();
  StopButton->setEnabled(false);
  CleanAdvToolButton->setText(Text(msg::kStartClean));
  // Clears a stop that ended this run, so it does not linger in the shared flag.
  StopRequested = false;
}

void T_cleanForm::RunActions(char letter, const std::string &root, std::int32_t cluster_size,
                             std::int64_t bytes_in_use) {
  // Makes this form the host until the function returns, so messages and progress of the actions
  // come here.
  const HostScope host(this);
  // A stopped action reads " Process interrupted", also when the stop kept it from its goal
  // (the directory-entry fill reports false when it ends before the MFT grew).
  const auto outcome = [this](bool done) {
    // The stop is tested first, so it wins over both success and failure.
    LogText(StopRequested ? msg::kInterrupted : done ? msg::kOk : msg::kFinishedWithErrors);
  };
  if (DirectoryEntriesHTMLCheckBox->isChecked()) {
    LogText(msg::kEraseEntries);
    // The action runs while the argument is evaluated, so outcome sees a stop made during it.
    outcome(EraseDirectoryEntries(root, letter));
  }
  // After a stop the remaining actions are skipped without a log line of their own.
  if (ClusterTipsHTMLCheckBox->isChecked() && !StopRequested) {
    LogText(msg::kEraseTips);
    EraseClusterTips(root, cluster_size, bytes_in_use);
    // No result is taken from this action, so its line reads as done unless it was stopped.
    outcome(true);
  }
  if (FreeSpaceHTMLCheckBox->isChecked() && !StopRequested) {
    LogText(msg::kEraseFreeSpace);
    outcome(EraseFreeSpace(root));
  }
}

} // namespace vantrel
