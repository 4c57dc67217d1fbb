// The undelete command through the window on the demo volumes: restored bytes, folder
// structure, log lines, marks, the total label, stops inside a file, files of size 0, and the
// warning before restoring onto a scanned volume.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QTreeWidget>

#include "engine/conversions.h"
#include "engine/host.h"
#include "i18n/message_ids.h"
#include "tests/ui/demo_fixture.h"
#include "ui/html_label.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

// Runs the undelete command on scanned demo images and compares three results: the files on disk,
// the lines added to the log, and the state of the window and catalogue afterwards. The Undelete
// helper sets the destination, clicks the button and returns just the lines of that run, so it can
// be called again within one test. The command works on the marks in FoundFiles, not on the
// visible rows, and clears the mark of a file once it has been handled. To stop inside a file, a
// test swaps in its own Host, whose pump runs during the command.
class UndeleteTest : public DemoWindowTest {
protected:
  // Sets the destination and the folder-structure box, clicks Start Undelete; yields the log
  // lines the command wrote.
  QStringList Undelete(const fs::path &destination, bool keep) {
    window_->SaveAdvDirectoryEdit->setText(QString::fromStdString(destination.string()));
    window_->KeepFolderHTMLCheckBox->setChecked(keep);
    // Must be read before the click; the lines past this count are the ones this run wrote.
    const auto before = Log().size();
    QTest::mouseClick(window_->UndeleteAdvToolButton, Qt::LeftButton);
    return LogAfter(static_cast<int>(before));
  }

  // Adds up the marks over the whole catalogue, so a checked file that the current filter hides is
  // counted as well.
  static int CheckedCount() {
    int checked = 0;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      checked += FoundFiles[i].Checked;
    return checked;
  }
};

TEST_F(UndeleteTest, RestoredFilesEqualTheOriginalsWithAndWithoutFolders) {
  struct Case {
    const char *image;
    bool keep;
  };
  for (const Case c :
       {Case{"fat16", false}, Case{"fat16", true}, Case{"ntfs", false}, Case{"ntfs", true}}) {
    SCOPED_TRACE(std::string(c.image) + (c.keep ? " with folders" : " without folders"));
    T_mainForm &form = OpenAndScan({DemoImage(c.image)});
    form.SelectAll1Click();
    // Proves that the label was showing, which gives its disappearance after the run a meaning.
    ASSERT_TRUE(form.TotalFilesizeHTMLStaticText->isVisible());
    // A new folder for each case, so files left by the run without folders cannot satisfy the run
    // with them.
    const testing::TempDir destination;
    const QStringList lines = Undelete(destination.path(), c.keep);

    for (const DemoFile &file : RecoverableDemoFiles(c.image)) {
      // With folders the file lies under its listed path; without them just its listed name is put
      // directly into the destination.
      const fs::path restored =
          destination.path() / (c.keep ? fs::path(file.listed_as) : fs::path(file.ListedName()));
      EXPECT_EQ(Sha256Of(restored).toStdString(), file.sha256) << restored;
    }
    if (!c.keep) { // nothing but files in the destination itself
      for (const auto &entry : fs::directory_iterator(destination.path()))
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    }
    // The smallest valid log is start, one file, end and tally; the check also guards the index
    // counted back from the end below.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.front(), " Start undelete");
    EXPECT_EQ(lines[lines.size() - 2], " End undelete");
    // The overwritten files come back only in part; every file has its line, and the tally
    // counts them.
    const qsizetype restored = lines.filter(" Undeleted successfully: ").size();
    const qsizetype partly =
        lines.filter(" Error: only part of the data could be restored: ").size();
    EXPECT_GE(partly, 1);
    // Every row was selected, so the two kinds of file line must add up to the row count. With 12
    // rows, 10 full and 2 partial restores fit, and the tally then ends in "10, 2, 0".
    EXPECT_EQ(restored + partly, static_cast<qsizetype>(form.ListModel->rowCount()));
    EXPECT_EQ(lines.back(), QString(" Files restored, partly restored, not restored: %1, %2, 0")
                                .arg(restored)
                                .arg(partly));
    EXPECT_EQ(CheckedCount(), 0);
    EXPECT_EQ(CheckedTotal, 0);
    EXPECT_FALSE(form.TotalFilesizeHTMLStaticText->isVisible());
    EXPECT_EQ(form.ProgressBar->value(), 100);
    EXPECT_EQ(form.UndeleteAdvToolButton->text(), "Start Undelete");
    EXPECT_EQ(form.UndeleteSelected1->text(), "Undelete Selected");
    EXPECT_FALSE(form.StopButton->isEnabled());
    for (QWidget *control : std::initializer_list<QWidget *>{
             form.StartAdvToolButton, form.SortByALComboBox, form.SaveAdvDirectoryEdit,
             form.PanelCenterLang, form.AdvListView, form.AdvNavBarPanelDrives})
      EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(UndeleteTest, CheckedFilesHiddenByTheViewAreRestoredToo) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  for (const char *name : {"Meeting notes.txt", "_ODO.TXT", "Annual Summary.doc"})
    Check(name);
  // Set after the three files were checked, so that two of them are marked but out of view when
  // the command starts.
  ActiveFilter.NameOn = true;
  ActiveFilter.NamePart = "meeting";
  form.set_folder_filter(0, 'c', 0);
  ASSERT_EQ(form.ListModel->rowCount(), 1);
  const testing::TempDir destination;
  Undelete(destination.path(), false);
  for (const char *name : {"Meeting notes.txt", "_ODO.TXT", "Annual Summary.doc"})
    EXPECT_TRUE(fs::exists(destination.path() / name)) << name;
  EXPECT_EQ(CheckedCount(), 0);
  EXPECT_FALSE(form.TotalFilesizeHTMLStaticText->isVisible());
}

// Forwards the engines' reports to the window and, at the first pump once more bytes were
// read than the first file holds, presses a stop control: the click lands inside the second
// file.
class StopInSecondFile : public Host {
public:
  StopInSecondFile(T_mainForm &form, QWidget *control, std::int64_t first_size)
      : form_(form), control_(control), first_size_(first_size) {}
  // Reports go straight to the window, so its log and labels behave as usual while this host is
  // installed.
  void out_text(const std::string &text, int kind, bool show) override {
    form_.out_text(text, kind, show);
  }
  void show_box(const std::string &text, int kind) override { form_.show_box(text, kind); }
  bool confirm(const std::string &text) override { return form_.confirm(text); }
  void set_file_count_panel(const std::string &text) override { form_.set_file_count_panel(text); }
  void set_progress(int position, int maximum) override { form_.set_progress(position, maximum); }
  void pump() override {
    // The comparison is strict because the count equals the first size when that file has just
    // been read: with a first file of 1000 bytes, 1000 does not press yet and 1001 does.
    if (BytesDone > first_size_ && !pressed_) {
      // Set before the click, so a pump that runs while the click is being handled does not press
      // a second time.
      pressed_ = true;
      QTest::mouseClick(control_, Qt::LeftButton);
    }
  }

private:
  T_mainForm &form_;
  QWidget *control_;
  std::int64_t first_size_;
  bool pressed_ = false;
};

TEST_F(UndeleteTest, StopDuringTheSecondOfThreeFilesLeavesTheThirdChecked) {
  // Both controls must stop a running command: the stop button, and the start button pressed again
  // while the command works.
  for (const char *control : {"StopButton", "UndeleteAdvToolButton"}) {
    SCOPED_TRACE(control);
    T_mainForm &form = OpenAndScan({DemoImage("fat16")});
    const char *const names[] = {"backup 2024.zip", "Track 01 - Intro.mp3", "Annual Summary.doc"};
    std::vector<std::size_t> order;
    for (const char *name : names) {
      Check(name);
      order.push_back(IndexOf(name));
    }
    std::sort(order.begin(), order.end()); // the command goes in catalogue order
    // Copied before the run, so that later checks use the name and size as they were at the start.
    const FoundFile second = FoundFiles[order[1]];
    const FoundFile third = FoundFiles[order[2]];
    // The threshold is the size of the file that comes first in catalogue order, which need not be
    // the first one in the names array.
    StopInSecondFile host(form, form.findChild<QWidget *>(control), FoundFiles[order[0]].Size);
    Host *previous = SetHost(&host);
    const testing::TempDir destination;
    const QStringList lines = Undelete(destination.path(), false);
    // Put back before any ASSERT can leave the test, because the host is a local object and the
    // installed pointer would otherwise outlive it.
    SetHost(previous);

    // Start, one restored file, one interrupted file, the interruption and the tally. The third
    // file gets no line, since its turn never came.
    ASSERT_EQ(lines.size(), 5) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], " Start undelete");
    EXPECT_TRUE(lines[1].startsWith(" Undeleted successfully: "));
    const fs::path partial = destination.path() / second.Name;
    EXPECT_EQ(lines[2].toStdString(), LangText(msg::kInterruptedFile) + partial.string());
    EXPECT_EQ(lines[3], " Undelete process interrupted");
    EXPECT_EQ(lines[4], " Files restored, partly restored, not restored: 1, 1, 0");
    // The part written before the stop stays on disk and is shorter than the full size; the tally
    // counts it as partly restored.
    EXPECT_LT(fs::file_size(partial), static_cast<std::uintmax_t>(second.Size));
    EXPECT_FALSE(fs::exists(destination.path() / third.Name));
    EXPECT_EQ(FoundFiles[order[0]].Checked, 0);
    // The interrupted file loses its mark too, so a second press does not try it again.
    EXPECT_EQ(FoundFiles[order[1]].Checked, 0);
    EXPECT_EQ(FoundFiles[order[2]].Checked, 1);
    // The total has dropped by the sizes of both handled files, which leaves the size of the third
    // alone.
    EXPECT_EQ(CheckedTotal, third.Size);
    EXPECT_TRUE(form.TotalFilesizeHTMLStaticText->isVisible());
    EXPECT_TRUE(form.TotalFilesizeHTMLStaticText->html().contains(
        QString::fromStdString("<b>" + FormatSize(third.Size) + "</b>")));
    // A stopped run also ends with a full bar.
    EXPECT_EQ(form.ProgressBar->value(), 100);
    EXPECT_EQ(form.UndeleteAdvToolButton->text(), "Start Undelete");

    // A second press goes on with the file left checked.
    const QStringList again = Undelete(destination.path(), false);
    EXPECT_EQ(again.filter(" Undeleted successfully: ").size(), 1);
    EXPECT_EQ(CheckedCount(), 0);
  }
}

TEST_F(UndeleteTest, OnlyFilesOfSizeZeroCheckedRestoreNothing) {
  T_mainForm &form = OpenAndScan({DemoImage("ntfs")});
  Check("empty.log");
  ASSERT_EQ(FoundFiles[IndexOf("empty.log")].Size, 0);
  const testing::TempDir destination;
  const QStringList lines = Undelete(destination.path(), false);
  EXPECT_EQ(lines, QStringList{" No files to undelete"});
  // Ends the test here when no box came, because the next lines read the first element.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, " No files to undelete");
  EXPECT_EQ(boxes_[0].kind, kError);
  // A file of size 0 is passed over instead of handled, so its mark stays.
  EXPECT_EQ(FoundFiles[IndexOf("empty.log")].Checked, 1);
  EXPECT_TRUE(fs::is_empty(destination.path()));
  EXPECT_EQ(form.UndeleteAdvToolButton->text(), "Start Undelete");
  EXPECT_TRUE(form.StartAdvToolButton->isEnabled());

  // Nothing checked at all: the same.
  SetMark(FoundFiles[IndexOf("empty.log")], 0);
  EXPECT_EQ(Undelete(destination.path(), false), QStringList{" No files to undelete"});
}

TEST_F(UndeleteTest, PopupEntryStartsTheSameCommand) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  Check("_ODO.TXT");
  const testing::TempDir destination;
  // Filled in by hand, because the Undelete helper would click the button and not the popup entry.
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString(destination.path().string()));
  form.UndeleteSelected1->trigger();
  EXPECT_TRUE(fs::exists(destination.path() / "_ODO.TXT"));
  EXPECT_EQ(form.UndeleteSelected1->text(), "Undelete Selected");
}

} // namespace
} // namespace vantrel::ui_test
