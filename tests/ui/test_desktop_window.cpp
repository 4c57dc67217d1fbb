// The window on a desktop: an image dropped onto it becomes a drive, a restore offers to open
// the destination in the file manager, the restart with administrator rights keeps the
// user's settings file and display, and a chosen settings file keeps its owner.
#include <QDesktopServices>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include "i18n/message_ids.h"
#include "tests/ui/demo_fixture.h"
#include "ui/settings_store.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

// Receives the addresses the window hands to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT
public:
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  UrlRecorder(const UrlRecorder &) = delete;
  UrlRecorder &operator=(const UrlRecorder &) = delete;
  std::vector<QUrl> opened;
public slots:
  void Open(const QUrl &url) { opened.push_back(url); }
};

class DesktopWindowTest : public DemoWindowTest {
protected:
  // Drops local files onto the window as a file manager does; yields whether it was taken.
  bool Drop(const std::vector<std::string> &paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string &path : paths)
      urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data.setUrls(urls);
    const QPoint at = window_->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &enter);
    if (!enter.isAccepted())
      return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &drop);
    return drop.isAccepted();
  }

  QStringList DriveNodes() const { return ChildTexts(window_->DriveHTMLTreeview->topLevelItem(0)); }
};

TEST_F(DesktopWindowTest, DroppedImageBecomesASelectedDrive) {
  T_mainForm &form = Open({DemoImage("fat16")});
  ASSERT_EQ(DriveNodes().size(), 1);
  ASSERT_TRUE(Drop({DemoImage("ntfs")}));
  ASSERT_EQ(DriveNodes().size(), 2);
  EXPECT_TRUE(DriveNodes()[1].startsWith("D:\\")) << DriveNodes()[1].toStdString();
  ASSERT_EQ(Drives.size(), 2u);
  EXPECT_EQ(Drives[1].FileSystem, "NTFS");
  EXPECT_TRUE(Drives[1].Checked);

  // A folder, or anything that is not a local file, is not taken.
  const testing::TempDir folder;
  EXPECT_FALSE(Drop({folder.path().string()}));
  // A file that holds no volume is refused in the log, as "Add image..." refuses it.
  std::ofstream(folder.path() / "notes.txt") << "not a volume";
  Drop({(folder.path() / "notes.txt").string()});
  EXPECT_EQ(DriveNodes().size(), 2);
  // While a command runs the drive list is locked and takes no drop.
  form.AdvNavBarPanelDrives->setEnabled(false);
  EXPECT_FALSE(Drop({DemoImage("fat16")}));
}

TEST_F(DesktopWindowTest, RestoreOffersToOpenTheDestination) {
  UrlRecorder desktop;
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  const testing::TempDir destination;
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString(destination.path().string()));
  form.SelectAll1Click();
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);

  auto *box = form.findChild<QMessageBox *>(QStringLiteral("OpenRestoredFolderBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Open the folder of the restored files?");
  box->button(QMessageBox::Yes)->click();
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(desktop.opened[0],
            QUrl::fromLocalFile(QString::fromStdString(destination.path().string())));

  // "No" opens nothing; a restore that wrote nothing offers nothing.
  form.SelectAll1Click();
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  box = form.findChild<QMessageBox *>(QStringLiteral("OpenRestoredFolderBox"));
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::No)->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(desktop.opened.size(), 1u);
  form.UnselectAll1Click();
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  EXPECT_EQ(form.findChild<QMessageBox *>(QStringLiteral("OpenRestoredFolderBox")), nullptr);
}

TEST_F(DesktopWindowTest, RestartKeepsTheSettingsFileAndTheDisplay) {
  T_mainForm &form = Open({DemoImage("fat16")});
  qputenv("DISPLAY", ":7");
  qunsetenv("WAYLAND_DISPLAY");
  std::string program;
  std::vector<std::string> arguments;
  form.start_restart = [&](const std::string &p, const std::vector<std::string> &a) {
    program = p;
    arguments = a;
    return true;
  };
  form.RunAsAdministratorClick();
  EXPECT_EQ(program, "pkexec");
  ASSERT_GE(arguments.size(), 3u);
  EXPECT_EQ(arguments[0], QCoreApplication::applicationFilePath().toStdString());
  EXPECT_EQ(arguments[1], "--settings");
  EXPECT_EQ(arguments[2], SettingsFileName().toStdString());
  // The user's own file exists before the restart, so the restarted window writes into it.
  EXPECT_TRUE(fs::exists(arguments[2]));
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), "DISPLAY=:7"), arguments.end());
  EXPECT_EQ(arguments.back(), DemoImage("fat16"));

  // pkexec missing or refused: the window says so and stays.
  form.start_restart = [](const std::string &, const std::vector<std::string> &) { return false; };
  form.RunAsAdministratorClick();
  EXPECT_EQ(Log().back(), " Could not restart with administrator rights: pkexec");
}

TEST_F(DesktopWindowTest, ChosenSettingsFileKeepsItsOwner) {
  const testing::TempDir folder;
  const fs::path file = folder.path() / "user.conf";
  std::ofstream(file) << "[General]\nlanguage=30000\n";
  // Run as root (as the restarted window is), the file belongs to another user first.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  UseSettingsFile(QString::fromStdString(file.string()));
  EXPECT_EQ(ReadSettingInt(QStringLiteral("language"), 10000), 30000);
  WriteSettingStr(QStringLiteral("kfs"), QStringLiteral("1"));
  UseSettingsFile({});
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kfs=1"), std::string::npos) << text;
  EXPECT_NE(text.find("language=30000"), std::string::npos) << text;
}

} // namespace
} // namespace vantrel::ui_test

#include "test_desktop_window.moc"
