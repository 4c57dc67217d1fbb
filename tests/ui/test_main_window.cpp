// The main window's start-up, settings, administrator mode, layout, links, drive list and
// host seam, driven through the real window.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <cstdlib>
#include <fstream>

#include "banner/uAdRotator.h"
#include "engine/host.h"
#include "engine/undelete_unit.h"
#include "i18n/message_ids.h"
#include "tests/ui/window_fixture.h"
#include "ui/clean_unit.h"
#include "ui/filter_unit.h"
#include "ui/html_label.h"
#include "ui/main_internal.h"
#include "ui/nav_bar.h"

namespace vantrel::ui_test {
namespace {

// Collects the addresses the window hands to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT

public:
  // The handler is given by the name of a slot, which Qt looks up at run time: renaming Open
  // without changing the string still compiles but no address arrives any more.
  explicit UrlRecorder(const QStringList &schemes) : schemes_(schemes) {
    for (const QString &scheme : schemes_)
      QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  // Handlers are registered for the whole process, so they are taken back here to keep later tests
  // from having their addresses caught.
  ~UrlRecorder() override {
    for (const QString &scheme : schemes_)
      QDesktopServices::unsetUrlHandler(scheme);
  }
  // In the order of opening, which the links test compares as a whole.
  QList<QUrl> urls;

public slots:
  void Open(const QUrl &url) { urls << url; }

private:
  QStringList schemes_;
};

// A file of zeros: a volume with no file system.
std::string ZeroImage(const testing::TempDir &dir, std::size_t mebibytes) {
  // The name is fixed, so a second call with the same directory overwrites the first image.
  const std::string path = (dir.path() / "zeros.img").string();
  std::ofstream(path, std::ios::binary) << std::string(mebibytes * 1048576, '\0');
  return path;
}

void PressCtrlA() {
  // The key goes to whatever has the focus, as it would for a user, so the shortcut has to work
  // from there and not only on the form itself.
  QWidget *target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
}

using MainWindowTest = WindowTest;

// Checks the state before any input: which windows and controls are visible or enabled, the
// default texts, and that starting alone leaves no settings behind.
TEST_F(MainWindowTest, FirstStartCreatesTheWindowsAndWritesOnlyTheStartLine) {
  T_mainForm &form = Open();
  EXPECT_EQ(_mainForm, &form);
  ASSERT_NE(_fileterForm, nullptr);
  ASSERT_NE(_cleanForm, nullptr);
  EXPECT_FALSE(_fileterForm->isVisible());
  EXPECT_FALSE(_cleanForm->isVisible());
  const QObjectList children = form.children();
  // The filter dialog has to come before the cleaning dialog among the form's children, so their
  // order of creation matters.
  EXPECT_LT(children.indexOf(_fileterForm), children.indexOf(_cleanForm));
  // The form is itself the engine's host, so messages, questions and progress from the engine
  // arrive at this window.
  EXPECT_EQ(&CurrentHost(), static_cast<Host *>(&form));

  EXPECT_EQ(form.windowTitle(), "Vantrel -  Main");
  const QStringList log = Log();
  // Exactly one line, and an ASSERT because log[0] is read next.
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith(" Application was started at ")) << log[0].toStdString();
  EXPECT_GT(log[0].size(), QStringLiteral(" Application was started at ").size());
  EXPECT_EQ(form.SaveAdvDirectoryEdit->text(),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  // Showing the default save folder must not count as a change: no settings file appears until the
  // user alters something.
  EXPECT_FALSE(SettingsFileExists());

  EXPECT_EQ(form.StatusPanels[0]->text(), "Version: 2.9.6.0");
  EXPECT_EQ(form.StatusPanels[1]->text(), "Filter OFF");
  EXPECT_EQ(form.StatusPanels[2]->text(), "Files: 0");
  EXPECT_EQ(form.FastSearchSection->text(), "Fast Search (0)");
  EXPECT_EQ(form.DriveHTMLTreeview->topLevelItem(0)->text(0), "My Computer");
  EXPECT_FALSE(form.AdvNavBarLeft->IsTabVisible(T_mainForm::kTypesPanel));
  EXPECT_FALSE(form.AdvNavBarLeft->IsTabVisible(T_mainForm::kFoldersPanel));
  EXPECT_TRUE(form.AdvNavBarLeft->IsTabVisible(T_mainForm::kDrivesPanel));
  EXPECT_FALSE(form.UndeleteAdvToolButton->isEnabled());
  EXPECT_FALSE(form.CleanAdvToolButton->isVisible());
  EXPECT_FALSE(form.WipeAdvToolButton->isVisible());
  EXPECT_FALSE(form.StopButton->isEnabled());
  EXPECT_FALSE(form.SortByALComboBox->isEnabled());
  EXPECT_EQ(form.SortByALComboBox->count(), 7);
  EXPECT_EQ(form.SortByALComboBox->itemText(6), "Date Modified");
  EXPECT_FALSE(form.TotalFilesizeHTMLStaticText->isVisible());
  EXPECT_EQ(TableBufferSectors, 2);
  EXPECT_EQ(ReaderBufferSectors, 64);
}

// Showing the filter dialog takes activation away from the main window and hiding it gives it
// back, so the form is activated a second time. Its start-up work must not run again.
TEST_F(MainWindowTest, LaterActivationsAddNoSecondStartLine) {
  T_mainForm &form = Open();
  _fileterForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(_fileterForm));
  _fileterForm->hide();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(Log().size(), 1);
  EXPECT_FALSE(form.admin_mode());
  EXPECT_EQ(form.windowTitle(), "Vantrel -  Main");
}

TEST_F(MainWindowTest, SettingsAreWrittenAsTextWhenTheyChange) {
  T_mainForm &form = Open();
  QTest::mouseClick(form.KeepFolderHTMLCheckBox, Qt::LeftButton);
  EXPECT_EQ(Setting("kfs").toString(), "1");
  QTest::mouseClick(form.KeepFolderHTMLCheckBox, Qt::LeftButton);
  // Switching the option off stores "0" rather than removing the value, unlike the language, where
  // English removes it.
  EXPECT_EQ(Setting("kfs").toString(), "0");

  const QString elsewhere = QString::fromStdString(settings_dir_.path().string());
  // Setting the text is enough: the folder is stored and passed on to SaveFolder with each change,
  // without a button to confirm it.
  form.SaveAdvDirectoryEdit->setText(elsewhere);
  EXPECT_EQ(Setting("path").toString(), elsewhere);
  EXPECT_EQ(SaveFolder, elsewhere.toStdString());
  form.SaveAdvDirectoryEdit->setText(
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  EXPECT_EQ(Setting("path").toString(), elsewhere); // the Documents folder is never stored

  auto *russian = form.findChild<QToolButton *>(QStringLiteral("RussianAdvToolButton"));
  ASSERT_NE(russian, nullptr);
  QTest::mouseClick(russian, Qt::LeftButton);
  EXPECT_EQ(Setting("language").toString(), "20000");
  EXPECT_EQ(LanguageBase, 20000);
  // The language change has to reach the cleaning dialog and the navigation captions too, not only
  // the main window.
  EXPECT_EQ(_cleanForm->windowTitle().toStdString(),
            "Vantrel" + LangTextFrom(20000, msg::kCleanTitle));
  EXPECT_EQ(form.AdvNavBarLeft->Caption(T_mainForm::kDrivesPanel).toStdString(),
            LangTextFrom(20000, msg::kDrives));
  auto *english = form.findChild<QToolButton *>(QStringLiteral("EnglishAdvToolButton"));
  ASSERT_NE(english, nullptr);
  QTest::mouseClick(english, Qt::LeftButton);
  EXPECT_FALSE(Setting("language").isValid());
  EXPECT_EQ(form.StartAdvToolButton->text(), "Start Scan");
}

// The stored values are kept as text because that is how the settings hold them, which also allows
// entries that are not numbers.
struct RestoreCase {
  const char *what;
  std::vector<std::pair<const char *, const char *>> stored;
  std::int32_t language;
  bool keep_folders;
  bool admin;
};

TEST_F(MainWindowTest, StoredSettingsAreRestoredAtStart) {
  // Base 0 is a real language, so a stored "0" must not be taken for a missing value. Text such as
  // "1x" is refused as a whole instead of being read as 1, and the defaults apply.
  const RestoreCase cases[] = {
      {"all set", {{"language", "20000"}, {"kfs", "1"}, {"admin_mode", "1"}}, 20000, true, true},
      {"Czech has base 0", {{"language", "0"}, {"kfs", "0"}}, 0, false, false},
      {"text that is no decimal number",
       {{"language", "ru"}, {"kfs", "yes"}, {"admin_mode", "1x"}},
       10000,
       false,
       false},
      {"only a path", {{"path", "/srv/restored"}}, 10000, false, false},
  };
  for (const RestoreCase &c : cases) {
    // Each case starts from empty settings; otherwise "admin_mode" from the first case would still
    // be there in the second.
    QSettings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel")).clear();
    for (const auto &[name, value] : c.stored)
      StoreSetting(name, QString::fromUtf8(value));
    // LanguageBase is global and outlives the window. Without this reset the third case would
    // start from the 0 left by the Czech one and not from the English 10000 it expects.
    LanguageBase = 10000;
    T_mainForm &form = Open();
    EXPECT_EQ(LanguageBase, c.language) << c.what;
    EXPECT_EQ(form.StartAdvToolButton->text().toStdString(),
              LangTextFrom(c.language, msg::kStartScan))
        << c.what;
    EXPECT_EQ(form.KeepFolderHTMLCheckBox->isChecked(), c.keep_folders) << c.what;
    EXPECT_EQ(form.admin_mode(), c.admin) << c.what;
    EXPECT_EQ(form.WipeAdvToolButton->isVisible(), c.admin) << c.what;
    const QString plain = QStringLiteral("Vantrel") +
                          QString::fromStdString(LangTextFrom(c.language, msg::kMainTitle));
    const QString suffix = QString::fromStdString(LangTextFrom(c.language, msg::kAdminMode));
    EXPECT_EQ(form.windowTitle(), c.admin ? plain + suffix : plain) << c.what;
    const QString path = Setting("path").toString();
    // With no stored path the edit shows the Documents folder; only the last case stores one.
    EXPECT_EQ(form.SaveAdvDirectoryEdit->text(),
              path.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                             : path)
        << c.what;
    // Mode restored from the settings must also be possible to leave: one Ctrl+A drops the title
    // suffix and stores "0".
    if (c.admin) {
      PressCtrlA();
      EXPECT_EQ(form.windowTitle(), plain) << c.what;
      EXPECT_EQ(Setting("admin_mode").toString(), "0") << c.what;
    }
  }
}

TEST_F(MainWindowTest, CtrlATogglesAdministratorModeAndItsItems) {
  T_mainForm &form = Open();
  const QString caption = form.windowTitle();
  // The menu entries and separators that appear and disappear together with the mode; a separator
  // left visible would show as a stray line.
  const QList<QAction *> admin_items = {form.AdminSeparator,  form.ReadMFT,
                                        form.AdminSeparator2, form.Read1stSector,
                                        form.WipeSelected1,   form.N2};
  PressCtrlA();
  EXPECT_TRUE(form.admin_mode());
  EXPECT_EQ(form.windowTitle(), caption + " ADMIN MODE");
  EXPECT_EQ(Setting("admin_mode").toString(), "1");
  EXPECT_TRUE(form.WipeAdvToolButton->isVisible());
  for (QAction *item : admin_items)
    EXPECT_TRUE(item->isVisible()) << item->objectName().toStdString();
  // Taken while the wipe button is visible, because its place is needed again after the mode is
  // switched off.
  const QRect wipe = form.WipeAdvToolButton->geometry();
  EXPECT_EQ(form.AdRotator->x(), wipe.x() + wipe.width() + 2);
  // QRect's right() is x + width - 1, so this means that the banner reaches exactly to the panel's
  // right edge.
  EXPECT_EQ(form.AdRotator->geometry().right(), form.PanelTop->width() - 1);

  PressCtrlA();
  EXPECT_FALSE(form.admin_mode());
  EXPECT_EQ(form.windowTitle(), caption);
  EXPECT_EQ(Setting("admin_mode").toString(), "0");
  EXPECT_FALSE(form.WipeAdvToolButton->isVisible());
  for (QAction *item : admin_items)
    EXPECT_FALSE(item->isVisible()) << item->objectName().toStdString();
  // With the wipe button hidden the banner moves left into its place, so no gap remains.
  EXPECT_EQ(form.AdRotator->x(), wipe.x());
  EXPECT_EQ(Log().size(), 1);
}

TEST_F(MainWindowTest, BannerKeepsItsPlaceBelow949PixelsAndIsRightAlignedFrom949) {
  T_mainForm &form = Open();
  const int arrow = form.SpeedButton1->width();
  // Each entry is the window width, then the x of the banner and of the arrow buttons. From 949
  // on, the arrows end one pixel short of the window's edge and the banner ends where they begin;
  // going from 949 to 1200 moves both by 251. At 948 the fixed places apply.
  const std::pair<int, std::pair<int, int>> cases[] = {
      {948, {604, 926}},
      {949, {949 - arrow - 1 - form.AdRotator->width(), 949 - arrow - 1}},
      {1200, {1200 - arrow - 1 - form.AdRotator->width(), 1200 - arrow - 1}},
  };
  for (const auto &[width, places] : cases) {
    form.resize(width, form.height());
    // Stops if the window did not take the width asked for, as the places below would then be
    // compared for the wrong size.
    ASSERT_EQ(form.width(), width);
    EXPECT_EQ(form.AdRotator->x(), places.first) << width;
    EXPECT_EQ(form.SpeedButton1->x(), places.second) << width;
    EXPECT_EQ(form.SpeedButton2->x(), places.second) << width;
  }
  EXPECT_EQ(form.AdRotator->objectName(), "AdRotator");
}

// On each axis the window's middle is the screen's; an axis on which the window is larger than
// the screen starts at the screen's edge instead, so that the title bar stays reachable.
TEST_F(MainWindowTest, OpensCentredOnTheScreen) {
  T_mainForm &form = Open();
  const QRect area = form.screen()->availableGeometry();
  // The frame is included, so the title bar and borders count towards the centring.
  const QRect window = form.frameGeometry();
  // Twice the middle is compared, which avoids halves. A length of 101 at 49 in an area of 200
  // from 0 gives 199 against 200, a difference of 1; the limit of 2 allows the middle to be off by
  // one pixel.
  const auto placed = [](int start, int length, int area_start, int area_length) {
    return length > area_length
               ? start == area_start
               : std::abs(2 * start + length - (2 * area_start + area_length)) <= 2;
  };
  EXPECT_TRUE(placed(window.x(), window.width(), area.x(), area.width()))
      << window.x() << " " << window.width() << " on " << area.width();
  EXPECT_TRUE(placed(window.y(), window.height(), area.y(), area.height()))
      << window.y() << " " << window.height() << " on " << area.height();
}

TEST_F(MainWindowTest, LinksAndHelpGoToTheDesktopsUrlHandler) {
  T_mainForm &form = Open();
  // Has to exist before the first click, so that the addresses are collected here and no browser
  // or mail program is started.
  UrlRecorder recorder({QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("file")});
  const QString help = QDir(QCoreApplication::applicationDirPath()).filePath("vt-help.html");
  // The first help click must find no local help file, which sends it to the online help. A file
  // left over from elsewhere would change that, so the test stops here.
  ASSERT_FALSE(QFile::exists(help));
  QTest::mouseClick(form.HelpAdvToolButton, Qt::LeftButton);
  QFile file(help);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // An empty file is enough: the second help click checks only that the file is there, and then
  // opens it instead of the online page.
  file.close();
  QTest::mouseClick(form.HelpAdvToolButton, Qt::LeftButton);
  QFile::remove(help);
  QTest::mouseClick(form.UpdateAdvToolButton, Qt::LeftButton);
  // The label's own address "#" is only a placeholder; the address opened comes from the form's
  // constants.
  emit form.SiteLabel->linkActivated(QStringLiteral("#"));
  emit form.Label3->linkActivated(QStringLiteral("#"));
  emit form.OpenLabel->linkActivated(QStringLiteral("#"));

  // Listed in the order of the actions above, starting with the two help clicks, since the lists
  // are compared element by element.
  const QList<QUrl> expected = {
      QUrl(T_mainForm::kOnlineHelpUrl),
      QUrl::fromLocalFile(help),
      QUrl(T_mainForm::kDownloadUrl),
      QUrl(T_mainForm::kSiteUrl),
      QUrl(QStringLiteral("mailto:") + T_mainForm::kSupportMail),
      QUrl::fromLocalFile(form.SaveAdvDirectoryEdit->text()),
  };
  EXPECT_EQ(recorder.urls, expected);
}

TEST_F(MainWindowTest, DriveSizesReadInGigabytesFrom1000MiB) {
  // Gigabytes start at 1000 but the divisor is 1024: 1000 / 1024 gives 0.98 and 76316 / 1024 gives
  // 74.53, while 999 stays in megabytes.
  const std::pair<double, const char *> cases[] = {
      {1000, " (0.98 GB)"}, {999, " (999.00 MB)"}, {76316, " (74.53 GB)"}, {1, " (1.00 MB)"}};
  for (const auto &[size, text] : cases)
    EXPECT_EQ(main_window::DriveSizeText(size).toStdString(), text) << size;
}

TEST_F(MainWindowTest, DriveTreeChecksFollowClicksPopupEntriesAndRefresh) {
  const std::string zeros = ZeroImage(settings_dir_, 2);
  T_mainForm &form = Open({FixtureImage(), zeros});
  QTreeWidget *tree = form.DriveHTMLTreeview;
  QTreeWidgetItem *root = tree->topLevelItem(0);
  // The volume without a file system is listed as well, with its size, so it can be chosen for a
  // scan.
  EXPECT_EQ(ChildTexts(root), (QStringList{"C:\\  (7.00 MB)", "D:\\  (2.00 MB)"}));
  EXPECT_EQ(form.FastSearchSection->text(), "Fast Search (2)");
  ASSERT_EQ(Drives.size(), 2u);
  // On opening, only the first drive is selected.
  EXPECT_TRUE(Drives[0].Checked);
  EXPECT_FALSE(Drives[1].Checked);

  // Clicks the middle of the node, so the label toggles the mark and not just the check box.
  const auto click = [&](QTreeWidgetItem *node) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
  };
  click(root->child(1));
  EXPECT_TRUE(Drives[1].Checked);
  click(root->child(1));
  EXPECT_FALSE(Drives[1].Checked);
  // The root node has no mark of its own, and clicking it must leave those of the drives as they
  // are.
  click(root);
  EXPECT_FALSE(Drives[1].Checked);
  EXPECT_TRUE(Drives[0].Checked);

  // Inverts the selection: C was checked and D not, so they change places. The two entries that
  // follow check all drives and none.
  form.MenuItem5->trigger();
  EXPECT_FALSE(Drives[0].Checked);
  EXPECT_TRUE(Drives[1].Checked);
  form.MenuItem3->trigger();
  EXPECT_TRUE(Drives[0].Checked && Drives[1].Checked);
  form.MenuItem4->trigger();
  EXPECT_FALSE(Drives[0].Checked || Drives[1].Checked);
  click(root->child(0));
  EXPECT_TRUE(Drives[0].Checked);

  // Checks every drive first, so that the refresh has something to undo: it reads the list again
  // and returns to the initial selection of the first drive alone.
  form.MenuItem3->trigger();
  QTest::mouseClick(form.RefreshAdvRepeatButton, Qt::LeftButton);
  ASSERT_EQ(Drives.size(), 2u);
  EXPECT_TRUE(Drives[0].Checked);
  EXPECT_FALSE(Drives[1].Checked);

  EXPECT_TRUE(form.add_image(QString::fromStdString(FixtureImage())));
  ASSERT_EQ(Drives.size(), 3u);
  EXPECT_TRUE(Drives[2].Checked);
  // The root is fetched again instead of using the pointer taken before the refresh. The added
  // image goes to the end of the list, gets the next free letter and is checked at once.
  EXPECT_EQ(tree->topLevelItem(0)->child(2)->text(0), "E:\\  (7.00 MB)");
  EXPECT_EQ(form.FastSearchSection->text(), "Fast Search (3)");
  const int lines = static_cast<int>(Log().size());
  // A file that cannot be opened leaves the drive list as it was and is reported by one log line.
  EXPECT_FALSE(
      form.add_image(QString::fromStdString((settings_dir_.path() / "missing.img").string())));
  EXPECT_EQ(Drives.size(), 3u);
  EXPECT_EQ(LogAfter(lines).size(), 1);
}

TEST_F(MainWindowTest, MessageBoxesAndQuestionsGoThroughTheWindowsHooks) {
  T_mainForm &form = Open();
  // The last argument decides whether a box is shown as well; both texts go to the log, but only
  // the first reaches the message hook.
  out_text(" Boom", kError, true);
  out_text(" Quiet", kInformation, false);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, " Boom");
  EXPECT_EQ(boxes_[0].kind, kError);
  // Skips the start line, which is the first line of the log.
  EXPECT_EQ(LogAfter(1), (QStringList{" Boom", " Quiet"}));

  QStringList asked;
  // Answers yes to the first question and no to the second, so that both answers are seen to come
  // back through the host.
  form.ask_yes_no = [&](const QString &text) {
    asked << text;
    return asked.size() == 1;
  };
  EXPECT_TRUE(CurrentHost().confirm("first?"));
  EXPECT_FALSE(CurrentHost().confirm("second?"));
  EXPECT_EQ(asked, (QStringList{"first?", "second?"}));

  // These calls go through the host interface, as the engine makes them, and must show up in the
  // form's own controls.
  CurrentHost().set_file_count_panel("Files: 12");
  CurrentHost().set_progress(3, 4);
  EXPECT_EQ(form.StatusPanels[2]->text(), "Files: 12");
  EXPECT_EQ(form.ProgressBar->value(), 3);
  EXPECT_EQ(form.ProgressBar->maximum(), 4);
}

} // namespace
} // namespace vantrel::ui_test

#include "test_main_window.moc"
