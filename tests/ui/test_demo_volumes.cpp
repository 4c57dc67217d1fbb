// The bundled demo volumes (FAT16, NTFS and exFAT) scanned through the window: every deleted file
// that demo/demo-contents.tsv lists shows with its folder, size and status, and the trees hold
// the folders of both drives.
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/ui/demo_fixture.h"
#include "ui/html_label.h"
#include "ui/result_model.h"

namespace vantrel::ui_test {
namespace {

// "C:\Documents\|Meeting notes.txt|3517|100": a found file as the demo list describes it.
std::string Describe(const std::string &path, const std::string &name, std::int64_t size,
                     int status) {
  return path + "|" + name + "|" + std::to_string(size) + "|" + std::to_string(status);
}

// The deleted files a scan lists, from the demo's contents table (drive c: FAT16, d: NTFS,
// e: exFAT).
std::vector<std::string> ExpectedFiles() {
  std::ifstream table(std::string(VANTREL_SOURCE_DIR) + "/demo/demo-contents.tsv");
  std::vector<std::string> files;
  std::string line;
  std::getline(table, line); // header
  while (std::getline(table, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
      fields.push_back(field);
    if (fields.size() < 7 || fields[5] == "live" || fields[2] == "-")
      continue;
    std::string listed = fields[2];
    std::replace(listed.begin(), listed.end(), '/', '\\');
    const auto slash = listed.rfind('\\');
    const std::string folder = slash == std::string::npos ? "" : listed.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? listed : listed.substr(slash + 1);
    const std::string drive = fields[0] == "fat16" ? "C:\\" : fields[0] == "ntfs" ? "D:\\" : "E:\\";
    files.push_back(Describe(drive + folder, name, std::stoll(fields[3]), std::stoi(fields[6])));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> FoundFilesDescribed() {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    files.push_back(Describe(file.Path, file.Name, file.Size, file.Status));
  }
  std::sort(files.begin(), files.end());
  return files;
}

using DemoVolumesTest = DemoWindowTest;

TEST_F(DemoVolumesTest, TheDemoVolumesScanThroughTheWindow) {
  const std::string demo = std::string(VANTREL_UI_FIXTURE_DIR) + "/demo";
  ASSERT_EQ(testing::RunCommand(std::string(VANTREL_SOURCE_DIR) +
                                "/scripts/unpack-demo-volumes.sh '" + demo + "'"),
            0);
  T_mainForm &form =
      Open({demo + "/demo-fat16.img", demo + "/demo-ntfs.img", demo + "/demo-exfat.img"});
  form.MenuItem3->trigger();
  const auto before = Log().size();
  QTest::mouseClick(form.StartAdvToolButton, Qt::LeftButton);
  const std::vector<std::string> expected = ExpectedFiles();
  EXPECT_EQ(LogAfter(static_cast<int>(before)),
            (QStringList{" Scan C:\\ ...", " End scan C:\\", " Scan D:\\ ...", " End scan D:\\",
                         " Scan E:\\ ...", " End scan E:\\", " Building list. Please wait ... ",
                         " Files with potentially recoverable content: " +
                             QString::number(expected.size())}));
  EXPECT_EQ(FoundFilesDescribed(), expected);
  EXPECT_EQ(form.ListModel->rowCount(), static_cast<int>(expected.size()));
  EXPECT_TRUE(boxes_.empty());

  QTreeWidgetItem *root = form.FolderHTMLTreeView->topLevelItem(0);
  ASSERT_EQ(ChildTexts(root), (QStringList{"C:\\", "D:\\", "E:\\"}));
  for (int drive = 0; drive < 3; ++drive) {
    QTreeWidgetItem *node = root->child(drive);
    for (const char *folder : {"Projects", "Old drafts", "Sketches"}) {
      node = Child(node, QString::fromUtf8(folder));
      ASSERT_NE(node, nullptr) << folder << " on drive " << drive;
    }
  }
  EXPECT_TRUE(
      ChildTexts(form.TypesTreeView->topLevelItem(0)).contains("JPEG Standard Graphics (10)"));

  // The exFAT picture whose name holds a surrogate pair shows in the preview.
  const int sunrise = RowOf("\xF0\x9F\x8C\x85 Sunrise.jpg");
  SelectRow(sunrise);
  form.AdvListView->scrollTo(form.ListModel->index(sunrise, 0));
  EXPECT_FALSE(form.PreviewStatusHTMLabel->pixmap().isNull());
  SavePicture(QStringLiteral("demo-volumes.png"));
}

} // namespace
} // namespace vantrel::ui_test
