// The administrator dumps on the demo volumes: a checked NTFS file's MFT record and the first
// sector of each checked drive, compared with the image's own bytes; files without a record
// are skipped; a cancelled dialog saves nothing; a file that cannot be created ends the run.
#include <QAction>

#include "engine/le_reader.h"
#include "tests/ui/demo_fixture.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> ImageBytes(const std::string &image, std::uint64_t position,
                                  std::size_t count) {
  const std::vector<std::byte> all = testing::ReadFileBytes(image);
  if (position + count > all.size())
    return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(position),
          all.begin() + static_cast<std::ptrdiff_t>(position + count)};
}

class DumpTest : public DemoWindowTest {
protected:
  // Answers the save dialogs with the given paths in turn (empty = cancel) and records the
  // suggested names.
  void AnswerSaveDialogs(std::vector<QString> paths) {
    answers_ = std::move(paths);
    window_->ask_save_file_name = [this](const QString &suggested) {
      suggestions_.push_back(suggested);
      if (answers_.empty())
        return QString();
      QString path = answers_.front();
      answers_.erase(answers_.begin());
      return path;
    };
  }

  static QString In(const testing::TempDir &dir, const char *name) {
    return QString::fromStdString((dir.path() / name).string());
  }

  std::vector<QString> answers_;
  std::vector<QString> suggestions_;
};

TEST_F(DumpTest, MftRecordsOfCheckedNtfsFilesAreTheRecordsOnTheVolume) {
  const std::string ntfs = DemoImage("ntfs");
  T_mainForm &form = OpenAndScan({DemoImage("fat16"), ntfs});
  form.toggle_admin_mode();
  ASSERT_TRUE(form.ReadMFT->isVisible());
  const std::size_t todo = IndexOf("todo.txt", "D:\\Documents\\");
  const std::size_t draft = IndexOf("draft1.txt", "D:\\Projects\\Old drafts\\");
  const std::size_t fat_file = IndexOf("Meeting notes.txt", "C:\\Documents\\");
  for (std::size_t index : {todo, draft, fat_file})
    SetMark(FoundFiles[index], 1);
  // Only the file of the current folder view is shown; the others are dumped all the same.
  form.set_folder_filter(0, 'c', 0);
  const testing::TempDir out;
  AnswerSaveDialogs({In(out, "first.bin"), In(out, "second.bin")});
  const auto lines = Log().size();
  form.ReadMFT->trigger();

  // Catalogue order: the FAT drive's file first (skipped), then the NTFS ones in their order.
  std::vector<std::size_t> ntfs_files = {todo, draft};
  std::sort(ntfs_files.begin(), ntfs_files.end());
  ASSERT_EQ(suggestions_.size(), 2u);
  EXPECT_EQ(LogAfter(static_cast<int>(lines)),
            QStringList{" No MFT record to read: Meeting notes.txt"});
  const std::vector<std::byte> boot = ImageBytes(ntfs, 0, 512);
  const LeReader fields(boot);
  const std::uint64_t bytes_per_sector = fields.U16(11).value_or(0);
  const std::uint64_t per_cluster = fields.U8(13).value_or(0);
  ASSERT_GT(bytes_per_sector * per_cluster, 0u);
  const char *const saved[] = {"first.bin", "second.bin"};
  for (std::size_t k = 0; k < 2; ++k) {
    const FoundFile &file = FoundFiles[ntfs_files[k]];
    SCOPED_TRACE(file.Name);
    EXPECT_EQ(suggestions_[k].toStdString(), file.Name + ".mft");
    const std::vector<std::byte> dump = testing::ReadFileBytes(out.path() / saved[k]);
    ASSERT_EQ(dump.size(), 1024u);
    const std::uint64_t position =
        (static_cast<std::uint64_t>(file.EntryCluster) * per_cluster +
         static_cast<std::uint64_t>(file.EntryOffset) / bytes_per_sector) *
        bytes_per_sector;
    EXPECT_EQ(dump, ImageBytes(ntfs, position, 1024));
    // It is the file's own record: the signature and the record number it carries.
    const LeReader record(dump);
    EXPECT_EQ(record.U32(0).value_or(0), 0x454C4946u); // "FILE"
    EXPECT_EQ(record.U32(0x2C).value_or(0), static_cast<std::uint32_t>(file.EntryNo));
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DumpTest, CancellingOneDialogStillOffersTheNext) {
  T_mainForm &form = OpenAndScan({DemoImage("ntfs")});
  form.toggle_admin_mode();
  Check("todo.txt");
  Check("note.txt");
  const testing::TempDir out;
  AnswerSaveDialogs({QString(), In(out, "second.bin")});
  form.ReadMFT->trigger();
  EXPECT_EQ(suggestions_.size(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::file_size(out.path() / "second.bin"), 1024u);
}

TEST_F(DumpTest, FirstSectorsOfCheckedDrivesAreTheImagesFirstBytes) {
  const std::string fat = DemoImage("fat16");
  const std::string ntfs = DemoImage("ntfs");
  T_mainForm &form = OpenAndScan({fat, ntfs});
  form.toggle_admin_mode();
  ASSERT_TRUE(form.Read1stSector->isVisible());
  const testing::TempDir out;
  AnswerSaveDialogs({In(out, "c.bin"), In(out, "d.bin")});
  form.Read1stSector->trigger();
  EXPECT_EQ(suggestions_, (std::vector<QString>{"C-sector0.bin", "D-sector0.bin"}));
  EXPECT_EQ(testing::ReadFileBytes(out.path() / "c.bin"), ImageBytes(fat, 0, 512));
  EXPECT_EQ(testing::ReadFileBytes(out.path() / "d.bin"), ImageBytes(ntfs, 0, 512));

  // Only checked drives are dumped.
  form.MenuItem4->trigger();
  form.DriveHTMLTreeview->setCurrentItem(form.DriveHTMLTreeview->topLevelItem(0)->child(1));
  form.DriveHTMLTreeviewClick();
  suggestions_.clear();
  AnswerSaveDialogs({In(out, "only.bin")});
  form.Read1stSector->trigger();
  EXPECT_EQ(suggestions_, std::vector<QString>{"D-sector0.bin"});
  EXPECT_EQ(testing::ReadFileBytes(out.path() / "only.bin"), ImageBytes(ntfs, 0, 512));
}

TEST_F(DumpTest, AFileThatCannotBeCreatedShowsTheErrorAndEndsTheRun) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16"), DemoImage("ntfs")});
  const testing::TempDir out;
  AnswerSaveDialogs({In(out, "missing/folder/c.bin"), In(out, "d.bin")});
  form.Read1stSector->trigger();
  EXPECT_EQ(suggestions_.size(), 1u);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, kError);
  EXPECT_TRUE(boxes_[0].text.contains("missing/folder/c.bin"));
  EXPECT_FALSE(fs::exists(out.path() / "d.bin"));
}

} // namespace
} // namespace vantrel::ui_test
