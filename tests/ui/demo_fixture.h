#pragma once
// The demo volumes (FAT16, NTFS and exFAT) with their contents list, for window tests that check
// restored bytes, wipes and dumps against what the volumes hold.
#include <QCryptographicHash>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QString>
#include <QTableView>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records.h"
#include "tests/ui/window_fixture.h"
#include "ui/result_model.h"

namespace vantrel::ui_test {

// One line of demo/demo-contents.tsv.
struct DemoFile {
  std::string image;     // "fat16", "ntfs" or "exfat"
  std::string path;      // where the file was, '/' between folders
  std::string listed_as; // where a scan lists it ("-" when it does not)
  std::int64_t size = 0;
  std::string sha256;
  std::string state;
  std::string status; // per cent, or "-"

  // The name a scan gives the file.
  std::string ListedName() const { return listed_as.substr(listed_as.rfind('/') + 1); }
  // Listed, and every cluster still free: restoring gives back the original bytes.
  bool Recoverable() const { return listed_as != "-" && status == "100"; }
};

inline std::vector<DemoFile> DemoContents() {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/demo/demo-contents.tsv");
  std::vector<DemoFile> files;
  std::string line;
  std::getline(in, line); // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    DemoFile file;
    std::string size;
    std::getline(fields, file.image, '\t');
    std::getline(fields, file.path, '\t');
    std::getline(fields, file.listed_as, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, file.sha256, '\t');
    std::getline(fields, file.state, '\t');
    std::getline(fields, file.status, '\t');
    file.size = std::stoll(size);
    files.push_back(file);
  }
  return files;
}

// The demo files of one image that a restore gives back whole.
inline std::vector<DemoFile> RecoverableDemoFiles(const std::string &image) {
  std::vector<DemoFile> files;
  for (const DemoFile &file : DemoContents())
    if (file.image == image && file.Recoverable())
      files.push_back(file);
  return files;
}

// The unpacked demo image ("fat16", "ntfs" or "exfat"), shared by the tests; copy it before
// writing.
inline std::string DemoImage(const std::string &image) {
  const std::string dir = std::string(VANTREL_UI_FIXTURE_DIR) + "/demo";
  const int status = testing::RunCommand(std::string(VANTREL_SOURCE_DIR) +
                                         "/scripts/unpack-demo-volumes.sh '" + dir + "'");
  EXPECT_EQ(status, 0) << "unpack-demo-volumes.sh failed";
  return dir + "/demo-" + image + ".img";
}

// A private copy of a demo image in dir (for commands that write to the volume).
inline std::string DemoCopy(const std::string &image, const std::filesystem::path &dir) {
  const std::filesystem::path copy = dir / ("copy-" + image + ".img");
  std::filesystem::copy_file(DemoImage(image), copy,
                             std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

inline QString Sha256Of(const std::filesystem::path &file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly))
    return QStringLiteral("(missing)");
  return QString::fromLatin1(
      QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex());
}

// The window on the demo volumes, with the scan and the lookups the command tests use.
class DemoWindowTest : public WindowTest {
protected:
  // Opens the window on the images, selects every drive and scans them.
  T_mainForm &OpenAndScan(std::vector<std::string> images) {
    questions_.clear();
    boxes_.clear();
    T_mainForm &form = Open(std::move(images));
    form.ask_yes_no = [this](const QString &text) {
      questions_.push_back(text);
      return answer_;
    };
    form.MenuItem3->trigger();
    Scan();
    return form;
  }

  void Scan() { QTest::mouseClick(window_->StartAdvToolButton, Qt::LeftButton); }

  // Catalogue index of the first named record with that name and (when given) path.
  static std::size_t IndexOf(const std::string &name, const std::string &path = {}) {
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == name && (path.empty() || FoundFiles[i].Path == path))
        return i;
    ADD_FAILURE() << "not in the catalogue: " << path << name;
    return 0;
  }

  static void Check(const std::string &name) { SetMark(FoundFiles[IndexOf(name)], 1); }

  static bool Listed(const std::string &name) {
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == name)
        return true;
    return false;
  }

  // Row of the view that shows a name, -1 when none does.
  int RowOf(const std::string &name) const {
    for (int row = 0; row < window_->ListModel->rowCount(); ++row)
      if (window_->ListModel->index(row, 0).data().toString().toStdString() == name)
        return row;
    return -1;
  }

  // A real left click on a cell of the result list (column 0 is the check box's).
  void ClickCell(int row, int column, Qt::KeyboardModifiers modifiers = {}) {
    QTableView &list = *window_->AdvListView;
    const QModelIndex cell = list.model()->index(row, column);
    list.scrollTo(cell);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, list.visualRect(cell).center());
  }

  // A real left click on a column header of the result list.
  void ClickColumnHeader(int column) {
    QHeaderView &header = *window_->AdvListView->horizontalHeader();
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                      QPoint(header.sectionViewportPosition(column) + 5, header.height() / 2));
  }

  // The selected row of the result list, -1 when none is.
  int SelectedRow() const {
    const QModelIndexList rows = window_->AdvListView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
  }

  // Saves a picture of the main window in the build folder's test output.
  void SavePicture(const QString &name) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(QStringLiteral(VANTREL_UI_OUTPUT_DIR) + '/' + name))
        << name.toStdString();
  }

  void SelectRow(int row) {
    ASSERT_GE(row, 0);
    window_->AdvListView->setFocus(Qt::MouseFocusReason);
    window_->AdvListView->selectRow(row);
  }

  std::vector<QString> questions_;
  bool answer_ = false;
};

} // namespace vantrel::ui_test
