// The preview: the notice for files without a preview, the picture of a JPEG file read into
// memory from the volume, message 77 for JPEG data that does not decode, and the Status/Preview
// header.
#include <QBuffer>
#include <QCheckBox>
#include <QImageWriter>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>

#include "tests/ui/demo_fixture.h"
#include "ui/html_label.h"
#include "ui/preview_unit.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

const QString kNotice =
    QStringLiteral("<p align=\"center\">Preview is not available for this type of file</p>");
const QString kCorrupt = QStringLiteral(
    "<p align=\"center\">Preview is not available for this file. File is corrupted.</p>");

class PreviewTest : public DemoWindowTest {
protected:
  HtmlLabel &Label() const { return *window_->PreviewStatusHTMLabel; }
  bool ShowsPicture() const {
    return !Label().pixmap().isNull() && Label().isVisible() && Label().html().isEmpty();
  }
  void ClickHeader(int x) {
    QTest::mouseClick(window_->HTMLabelStatus, Qt::LeftButton, {},
                      QPoint(x, window_->HTMLabelStatus->height() / 2));
  }
};

TEST(PreviewNames, JpegNamesAreTheOnlyOnesWithoutANotice) {
  struct Case {
    const char *name;
    bool jpeg;
  };
  const Case cases[] = {{"holiday.JPG", true}, {"holiday.jpeg", true}, {"a.b.JpG", true},
                        {"report.doc", false}, {"README", false},      {"photo.jpg.txt", false},
                        {"clip.jpeg2", false}, {"jpg", false},         {".jpg", true}};
  for (const Case &c : cases) {
    EXPECT_EQ(IsJpegName(c.name), c.jpeg) << c.name;
    FoundFile file;
    file.SetName(c.name);
    EXPECT_EQ(PreviewNoticeHtml(file).empty(), c.jpeg) << c.name;
  }
}

TEST(PreviewNames, PicturesShrinkToTheirBoundsAndOtherDataDoesNotDecode) {
  QImage source(400, 200, QImage::Format_RGB32);
  source.fill(Qt::darkGreen);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(source));
  EXPECT_EQ(DecodePreviewPicture(jpeg, QSize(100, 100)).size(), QSize(100, 50));
  EXPECT_EQ(DecodePreviewPicture(jpeg, QSize(1000, 1000)).size(), QSize(400, 200));
  EXPECT_TRUE(DecodePreviewPicture(QByteArray(2000, 'x'), QSize(100, 100)).isNull());
  EXPECT_TRUE(DecodePreviewPicture(QByteArray(), QSize(100, 100)).isNull());
  EXPECT_TRUE(DecodePreviewPicture(jpeg.left(20), QSize(100, 100)).isNull());
}

TEST_F(PreviewTest, SelectingFilesShowsTheNoticeOrThePicture) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  const testing::TempDir destination;
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString(destination.path().string()));
  const auto log_lines = Log().size();
  const int progress = form.ProgressBar->value();

  SelectRow(RowOf("Meeting notes.txt"));
  EXPECT_FALSE(form.AdvMemo->isVisible());
  EXPECT_TRUE(Label().isVisible());
  EXPECT_EQ(Label().html(), kNotice);
  EXPECT_TRUE(form.HTMLabelStatus->html().contains("<B>Preview</B>"));

  // A real JPEG right after a notice: the notice goes, the picture comes, fitted to the panel.
  SelectRow(RowOf("_MG_0042.JPG"));
  EXPECT_TRUE(ShowsPicture());
  EXPECT_LE(Label().pixmap().height(), form.PanelBottom->height());
  EXPECT_GT(Label().pixmap().width(), 0);

  SelectRow(RowOf("写真.jpg"));
  EXPECT_TRUE(ShowsPicture());

  // The recovery for the preview leaves no trace: no log line, no file, no progress.
  EXPECT_EQ(Log().size(), log_lines);
  EXPECT_TRUE(fs::is_empty(destination.path()));
  EXPECT_EQ(form.ProgressBar->value(), progress);

  SelectRow(RowOf("_ODO.TXT"));
  EXPECT_EQ(Label().html(), kNotice);
  EXPECT_TRUE(Label().pixmap().isNull());
}

// The picture comes from the volume's bytes in memory: no file is written for it (here no
// file could grow past 1000 bytes), and the window goes on painting and running its timers
// while the data is read.
TEST_F(PreviewTest, PicturesAreReadIntoMemoryWhileTheWindowKeepsPainting) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  const int row = RowOf("_MG_0042.JPG");
  ASSERT_GT(FileAtRow(static_cast<std::size_t>(row)).Size, 1000);
  bool ran_during_read = false;
  QTimer::singleShot(0, &form, [&] { ran_during_read = &CurrentHost() != &form; });
  {
    const testing::FileSizeLimit no_file_past(1000);
    SelectRow(row);
  }
  EXPECT_TRUE(ShowsPicture());
  EXPECT_TRUE(ran_during_read);
  EXPECT_EQ(&CurrentHost(), &form);
}

TEST_F(PreviewTest, JpegNamedDataThatDoesNotDecodeShowsTheCorruptionNotice) {
  // The window fixture's JPEG names hold filler bytes, not pictures.
  OpenAndScan({FixtureImage()});
  SelectRow(RowOf("Photo.jpg"));
  EXPECT_EQ(Label().html(), kCorrupt);
  EXPECT_TRUE(Label().pixmap().isNull());
  SelectRow(RowOf("Beach.jpeg"));
  EXPECT_EQ(Label().html(), kCorrupt);
}

TEST_F(PreviewTest, HeaderClicksSwitchSidesAndAskForASelectedRow) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  SelectRow(RowOf("Meeting notes.txt"));
  ClickHeader(T_mainForm::kPreviewTabLeft - 1); // "Status"
  EXPECT_TRUE(form.AdvMemo->isVisible());
  EXPECT_FALSE(Label().isVisible());
  EXPECT_TRUE(form.HTMLabelStatus->html().contains("<B>Status</B>"));
  ClickHeader(T_mainForm::kPreviewTabLeft); // "Preview", row still selected
  EXPECT_FALSE(form.AdvMemo->isVisible());
  EXPECT_EQ(Label().html(), kNotice);
  EXPECT_TRUE(Label().isVisible());
  EXPECT_TRUE(boxes_.empty());

  // The list loses focus: the selection goes, and "Preview" asks for a row.
  form.DriveHTMLTreeview->setFocus(Qt::MouseFocusReason);
  ASSERT_FALSE(form.AdvListView->selectionModel()->hasSelection());
  const auto lines = Log().size();
  ClickHeader(T_mainForm::kPreviewTabLeft + 40);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, " No files to preview");
  EXPECT_EQ(boxes_[0].kind, kInformation);
  EXPECT_EQ(LogAfter(static_cast<int>(lines)), QStringList{" No files to preview"});
  EXPECT_TRUE(form.AdvMemo->isVisible());
}

// A JPEG the deep scan carved from a formatted volume (tests/fixtures/make_carved_images.sh) has
// no entry: its picture comes from the clusters the carver recorded, as its restore does.
TEST_F(PreviewTest, CarvedPicturesShowAfterADeepScan) {
  const std::string dir = std::string(VANTREL_UI_OUTPUT_DIR) + "/carved-fixtures";
  ASSERT_EQ(testing::RunCommand("flock '" + dir +
                                ".lock' bash '" VANTREL_FIXTURE_DIR "/make_carved_images.sh' '" +
                                dir + "' >/dev/null"),
            0);
  T_mainForm &form = Open({dir + "/fat16.img"});
  form.MenuItem3->trigger();
  form.DeepScanCheckBox->click();
  Scan();
  std::vector<std::string> carved_jpegs;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (FoundFiles[i].Origin == FileOrigin::kCarved && FoundFiles[i].Name.ends_with(".jpg"))
      carved_jpegs.push_back(FoundFiles[i].Name);
  ASSERT_FALSE(carved_jpegs.empty());
  for (const std::string &name : carved_jpegs) {
    SCOPED_TRACE(name);
    SelectRow(RowOf(name));
    EXPECT_TRUE(ShowsPicture()) << Label().html().toStdString();
  }
}

} // namespace
} // namespace vantrel::ui_test
