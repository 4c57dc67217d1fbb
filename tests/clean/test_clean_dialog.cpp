// The cleaning dialog on the offscreen platform: activation, the refusals before a cleaning,
// the drive rule of the directory-entry box, the language step, whole runs on a mounted NTFS
// copy and stops through both stop controls.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"
#include "tests/clean/clean_support.h"
#include "ui/app_setup.h"
#include "ui/clean_unit.h"
#include "ui/main_unit.h"
#include "ui/wipe_unit.h"
#include "view/version_info.h"

namespace vantrel::clean_test {
namespace {

// Splitting an empty text gives one empty string, so an empty memo counts as one line, not none.
QStringList MemoLines(const T_cleanForm &form) { return form.AdvMemo->toPlainText().split('\n'); }

QStringList ComboItems(const QComboBox &combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i)
    items << combo.itemText(i);
  return items;
}

// Reads the text through the current LanguageBase, so its result changes while a test has another
// language set.
QString Text(int index) { return QString::fromStdString(LangText(index)); }

// The dialog is idle: Start caption, Stop button off, the drive choice and boxes on.
void ExpectIdle(const T_cleanForm &form) {
  EXPECT_EQ(form.CleanAdvToolButton->text(), Text(msg::kStartClean));
  EXPECT_FALSE(form.StopButton->isEnabled());
  EXPECT_TRUE(form.CleanDriveALComboBox->isEnabled());
  EXPECT_TRUE(form.ClusterTipsHTMLCheckBox->isEnabled());
  EXPECT_TRUE(form.FreeSpaceHTMLCheckBox->isEnabled());
  EXPECT_FALSE(form.cleaning());
  EXPECT_FALSE(StopRequested);
}

// A dialog over the fixture NTFS copy (drive C:) and the fixture FAT12 image (drive D:).
class CleanDialogTest : public NtfsVolumeTest {
protected:
  void SetUp() override {
    NtfsVolumeTest::SetUp();
    // A skip or failure in the base SetUp returns from that function only; without this check the
    // code below would go on without a usable drive.
    if (IsSkipped() || HasFatalFailure())
      return;
    fat_image_ = dir_.path() / "clean-fat12.img";
    std::filesystem::copy_file(FixtureImages() / "clean-fat12.img", fat_image_);
    // The item numbers used in the tests rest on this order: 1 is the NTFS drive and 2 the FAT
    // drive right after it.
    ASSERT_EQ(testing::AddImageDrive(fat_image_), drive_ + 1);
    // A known place away from the origin, so the dialog's offset from its owner can be checked.
    main_.move(100, 50);
    form_ = std::make_unique<T_cleanForm>(&main_);
  }
  void TearDown() override {
    // The dialog goes before the base class unmounts the volume and resets the global state.
    form_.reset();
    NtfsVolumeTest::TearDown();
  }

  // Shows the dialog (activation) and chooses a drive item and the action boxes.
  void Choose(int item, bool entries, bool tips, bool free_space) {
    // Showing comes first because activation clears the boxes and the drive choice, which would
    // undo anything set earlier.
    form_->show();
    // The drive is set before the boxes, since choosing a FAT drive clears and disables the
    // directory-entry box.
    form_->CleanDriveALComboBox->setCurrentIndex(item);
    form_->DirectoryEntriesHTMLCheckBox->setChecked(entries);
    form_->ClusterTipsHTMLCheckBox->setChecked(tips);
    form_->FreeSpaceHTMLCheckBox->setChecked(free_space);
  }

  // Presses Start; during (at the cleaning's first pump) runs while_cleaning.
  void Start(std::function<void()> while_cleaning = {}) {
    // The cleaning runs inside click(), so the zero timer can only fire when the cleaning lets
    // events through. The form as context drops the call if the dialog goes first.
    if (while_cleaning)
      QTimer::singleShot(0, form_.get(), while_cleaning);
    form_->CleanAdvToolButton->click();
  }

  // Declared before form_, which has it as owner, so it also outlives the dialog.
  QWidget main_;
  std::filesystem::path fat_image_;
  std::unique_ptr<T_cleanForm> form_;
};

TEST_F(CleanDialogTest, ActivationLogsFillsTheDriveListAndClearsTheBoxes) {
  // The second round starts from the leftovers of the first, which shows that the reset belongs to
  // each activation and not to construction.
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    form_->show();
    const QStringList lines = MemoLines(*form_);
    // Exactly one line, also in the second round, proves that the extra line added at the end of
    // the first was cleared.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(Text(msg::kCleanLoadedAt))) << lines[0].toStdString();
    // More than 8 characters must follow the caption, so the caption alone does not pass.
    EXPECT_GT(lines[0].size(), Text(msg::kCleanLoadedAt).size() + 8);
    EXPECT_EQ(ComboItems(*form_->CleanDriveALComboBox),
              QStringList({Text(msg::kSelectDrive), "C:\\  NTFS", "D:\\  FAT"}));
    EXPECT_EQ(form_->CleanDriveALComboBox->currentIndex(), 0);
    for (const QCheckBox *box : {form_->DirectoryEntriesHTMLCheckBox,
                                 form_->ClusterTipsHTMLCheckBox, form_->FreeSpaceHTMLCheckBox})
      EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(form_->pos(), main_.frameGeometry().topLeft() + QPoint(400, 120));
    ExpectIdle(*form_);
    // What the user leaves behind is undone by the next activation.
    form_->ClusterTipsHTMLCheckBox->setChecked(true);
    form_->CleanDriveALComboBox->setCurrentIndex(2);
    // This line has to be gone in the next round, where the memo is expected to hold a single
    // line.
    form_->out_text(" an extra line", kPlain, false);
    form_->hide();
  }
}

TEST_F(CleanDialogTest, StartRefusesWithoutADriveOrAnActionAndLeavesDrivesAlone) {
  struct Case {
    const char *name;
    int item;
    bool entries, tips, free_space;
    QStringList lines; // after the activation line
  };
  // The reasons the routines give for drives that are not mounted.
  std::string ntfs_reason, fat_reason;
  // The reasons are taken from the same routine the cleaning asks, so the test does not repeat
  // their wording. A drive that had a root would make the cases below meaningless.
  ASSERT_FALSE(DriveRoot('c', ntfs_reason));
  ASSERT_FALSE(DriveRoot('d', fat_reason));
  // The first two cases stop before any drive is touched and log one line. The unmounted ones pass
  // the dialog's own checks, fail at the drive and log the reason and then the closing error line.
  const Case cases[] = {
      {"no drive", 0, true, true, true, {Text(msg::kNoDriveToClean)}},
      {"no action", 1, false, false, false, {Text(msg::kNoActionSelected)}},
      {"unmounted drive",
       1,
       true,
       true,
       true,
       {QString::fromStdString(ntfs_reason), Text(msg::kFinishedWithErrors)}},
      {"unmounted FAT drive",
       2,
       false,
       false,
       true,
       {QString::fromStdString(fat_reason), Text(msg::kFinishedWithErrors)}},
  };
  // Both images are compared in full afterwards, so a single byte written by a refused run would
  // be noticed.
  const auto ntfs_bytes = testing::ReadFileBytes(image_);
  const auto fat_bytes = testing::ReadFileBytes(fat_image_);
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    Choose(test.item, test.entries, test.tips, test.free_space);
    Start();
    // The first line is the activation line with its changing time, so the comparison starts after
    // it.
    EXPECT_EQ(MemoLines(*form_).mid(1), test.lines);
    ExpectIdle(*form_);
    form_->hide();
  }
  EXPECT_EQ(testing::ReadFileBytes(image_), ntfs_bytes);
  EXPECT_EQ(testing::ReadFileBytes(fat_image_), fat_bytes);
}

TEST_F(CleanDialogTest, OnlyAnNtfsDriveOffersDirectoryEntries) {
  form_->show();
  QCheckBox *entries = form_->DirectoryEntriesHTMLCheckBox;
  struct Step {
    int item;
    bool enabled, checked;
  };
  // The box is ticked before each choice; a FAT drive clears and disables it.
  const Step steps[] = {{2, false, false}, {1, true, true}, {2, false, false}, {0, true, true}};
  // Each item differs from the one before it, because a combo box reports no change when the same
  // index is set again. Item 0, no drive, allows the box just as NTFS does.
  for (const Step &step : steps) {
    SCOPED_TRACE(step.item);
    // Restores the box before each choice, so the state found afterwards comes from this choice
    // alone.
    entries->setEnabled(true);
    entries->setChecked(true);
    form_->CleanDriveALComboBox->setCurrentIndex(step.item);
    EXPECT_EQ(entries->isEnabled(), step.enabled);
    EXPECT_EQ(entries->isChecked(), step.checked);
  }
}

TEST_F(CleanDialogTest, LanguageStepRetextsCaptionBoxesAndButton) {
  const std::int32_t russian = 20000;
  LanguageBase = russian;
  form_->ApplyLanguage();
  // The language base is global, so it goes back to English at once, leaving only the dialog's
  // widgets with the other texts.
  LanguageBase = kEnglishBase;
  const auto russian_text = [](int index) {
    return QString::fromStdString(LangTextFrom(russian, index));
  };
  EXPECT_EQ(form_->windowTitle(),
            QString::fromStdString(VersionValue("ProductName")) + russian_text(msg::kCleanTitle));
  EXPECT_EQ(form_->DirectoryEntriesHTMLCheckBox->text(), russian_text(msg::kDirectoryEntries));
  EXPECT_EQ(form_->ClusterTipsHTMLCheckBox->text(), russian_text(msg::kClusterTips));
  EXPECT_EQ(form_->FreeSpaceHTMLCheckBox->text(), russian_text(msg::kFreeSpace));
  EXPECT_EQ(form_->CleanAdvToolButton->text(), russian_text(msg::kStartClean));
  // If both languages gave the same caption, the checks above would pass without any change of
  // text.
  EXPECT_NE(russian_text(msg::kStartClean), Text(msg::kStartClean));
}

TEST_F(CleanDialogTest, AWholeRunLogsEachActionInOrderAndEndsIdle) {
  // The mark has to be present beforehand, or finding none of it at the end would prove nothing.
  ASSERT_GT(CountInFile(image_, "DELETED-SECRET-MARK"), 0u);
  Mount();
  Choose(1, true, true, true);
  // Stays false if the callback does not run, so a cleaning that lets no events through fails the
  // test as well.
  bool disabled_while_cleaning = false;
  Start([&] {
    disabled_while_cleaning =
        form_->cleaning() && form_->CleanAdvToolButton->text() == Text(msg::kStopClean) &&
        form_->StopButton->isEnabled() && !form_->CleanDriveALComboBox->isEnabled() &&
        !form_->DirectoryEntriesHTMLCheckBox->isEnabled() &&
        !form_->ClusterTipsHTMLCheckBox->isEnabled() && !form_->FreeSpaceHTMLCheckBox->isEnabled();
  });
  EXPECT_TRUE(disabled_while_cleaning);
  // Each action logs its name and then its result, in the fixed order entries, tips, free space,
  // whatever the order in which the boxes were ticked.
  EXPECT_EQ(MemoLines(*form_).mid(1),
            QStringList({Text(msg::kEraseEntries), Text(msg::kOk), Text(msg::kEraseTips),
                         Text(msg::kOk), Text(msg::kEraseFreeSpace), Text(msg::kOk)}));
  EXPECT_EQ(form_->ProgressBar->value(), 100);
  ExpectIdle(*form_);
  // Only what the user had is left (the leftover TMPDIR000000 went with the entry fill).
  const std::vector<std::string> expected = {"Docs",    "Packed",     "exact.bin", "live.txt",
                                             "one.bin", "sparse.bin", "tip.bin"};
  EXPECT_EQ(FolderNames(root()), expected);
  // The image may be searched and scanned only after the unmount, when the driver has written
  // everything back and let go of it.
  mount_->Unmount();
  EXPECT_EQ(CountInFile(image_, "DELETED-SECRET-MARK"), 0u);
  EXPECT_EQ(CountInFile(image_, "TIP-SLACK-MARK"), 0u);
  // The deleted file's name must be gone from the file records too, not just its contents from the
  // clusters.
  EXPECT_EQ(ScannedNames(drive_).count("secret01.txt"), 0u);
}

TEST_F(CleanDialogTest, EitherStopControlInterruptsTheFreeSpaceFill) {
  Mount();
  // Free space and names are noted before the fill, since an interrupted run has to give back what
  // it took and remove its own files.
  const std::uint64_t free_before = FreeClusters(root());
  const std::vector<std::string> names_before = FolderNames(root());
  // Both controls are tried on the same mount, so the second round also shows that a run can start
  // normally after an interrupted one.
  for (const char *control : {"StopButton", "CleanAdvToolButton"}) {
    SCOPED_TRACE(control);
    // Only the free-space action: the stop is pressed at its first pump, in the large fill.
    Choose(1, false, false, true);
    // The button is looked up by its object name when the callback runs. The Start button doubles
    // as a stop control while a cleaning is under way.
    Start([&] { form_->findChild<QToolButton *>(control)->click(); });
    EXPECT_EQ(MemoLines(*form_).mid(1),
              QStringList({Text(msg::kEraseFreeSpace), Text(msg::kInterrupted)}));
    ExpectIdle(*form_);
    // Exact equality means that the clusters taken by the fill are free again once the dialog is
    // idle.
    EXPECT_EQ(FreeClusters(root()), free_before);
    EXPECT_EQ(FolderNames(root()), names_before);
    form_->hide();
  }
}

TEST_F(CleanDialogTest, AStopSkipsTheActionsThatHaveNotStarted) {
  Mount();
  Choose(1, true, true, true);
  // The stop arrives at the first pump, during the entry action. The log then ends with the
  // interruption, and the tips and free-space actions leave no line because they were not begun.
  Start([&] { form_->StopButton->click(); });
  EXPECT_EQ(MemoLines(*form_).mid(1),
            QStringList({Text(msg::kEraseEntries), Text(msg::kInterrupted)}));
  ExpectIdle(*form_);
  // An interrupted entry fill must still remove its temporary folders, whose names begin with
  // TMPDIR.
  for (const std::string &name : FolderNames(root()))
    EXPECT_FALSE(name.starts_with("TMPDIR")) << name;
}

TEST_F(CleanDialogTest, ClosingIsRefusedWhileCleaning) {
  Mount();
  // One action is enough here, since the callback needs only a single pump to try closing the
  // dialog.
  Choose(1, false, true, false);
  bool visible_after_reject = false;
  Start([&] {
    // The result is stored and checked after the run, when the same call has to close the dialog
    // that it could not close before.
    form_->reject();
    visible_after_reject = form_->isVisible();
  });
  EXPECT_TRUE(visible_after_reject);
  form_->reject();
  EXPECT_FALSE(form_->isVisible());
}

// How the user reaches the dialog: the drive popup's entry in administrator mode.
TEST(CleanDialogEntry, TheDrivePopupShowsTheDialogInAdministratorModeOnly) {
  testing::ResetAll();
  testing::TempDir settings;
  // Set before the windows are created, so their settings go to the temporary folder and the
  // user's own are neither read nor changed.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(settings.path().string()));
  auto main = CreateWindows({}, false);
  ASSERT_NE(_cleanForm, nullptr);
  EXPECT_FALSE(main->CleanDisk1->isVisible());
  main->toggle_admin_mode();
  EXPECT_TRUE(main->CleanDisk1->isVisible());
  EXPECT_EQ(main->CleanDisk1->text(), Text(msg::kCleanDrive));

  bool shown_modally = false;
  // Has to be queued before the trigger below: that call returns only when the modal dialog
  // closes, and this callback is what closes it.
  QTimer::singleShot(0, _cleanForm, [&] {
    shown_modally = _cleanForm->isVisible() && _cleanForm->isModal() &&
                    MemoLines(*_cleanForm).first().startsWith(Text(msg::kCleanLoadedAt));
    _cleanForm->reject();
  });
  main->CleanDisk1->trigger();
  // Checked only after the dialog has closed; it also fails if the callback did not run while the
  // dialog was open.
  EXPECT_TRUE(shown_modally);
  EXPECT_FALSE(_cleanForm->isVisible());

  // A language change re-texts the entry and the dialog with the main window.
  const std::int32_t russian = 20000;
  main->ApplyLanguage(russian);
  EXPECT_EQ(main->CleanDisk1->text(),
            QString::fromStdString(LangTextFrom(russian, msg::kCleanDrive)));
  EXPECT_EQ(_cleanForm->windowTitle(),
            QString::fromStdString(VersionValue("ProductName") +
                                   LangTextFrom(russian, msg::kCleanTitle)));
  // Language and mode are switched back, which also shows that leaving administrator mode hides
  // the entry again.
  main->ApplyLanguage(kEnglishBase);
  main->toggle_admin_mode();
  EXPECT_FALSE(main->CleanDisk1->isVisible());
  // The windows are destroyed before the engine's global state is reset, so they do not outlast
  // the data they show.
  main.reset();
  testing::ResetAll();
}

} // namespace
} // namespace vantrel::clean_test
