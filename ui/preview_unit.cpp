#include "ui/preview_unit.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>

#include "engine/host.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "ui/html_label.h"
#include "ui/main_unit.h"
#include "view/view_state.h"

namespace vantrel {

namespace {

// The preview's own restore state: while it lives the engines report to no one and the
// restore goes to the private folder; everything it changed comes back afterwards.
class QuietRestore : public Host {
public:
  explicit QuietRestore(const std::string &folder)
      : previous_host_(SetHost(this)), save_folder_(SaveFolder), scan_drive_(ScanDrive),
        bytes_done_(BytesDone), bytes_total_(BytesTotal), stop_(StopRequested.load()) {
    SaveFolder = folder;
    StopRequested = false;
    BeginRestoreRun();
  }
  ~QuietRestore() override {
    EndRestoreRun();
    StopRequested = stop_;
    BytesTotal = bytes_total_;
    BytesDone = bytes_done_;
    ScanDrive = scan_drive_;
    SaveFolder = save_folder_;
    SetHost(previous_host_);
  }
  QuietRestore(const QuietRestore &) = delete;
  QuietRestore &operator=(const QuietRestore &) = delete;

  void out_text(const std::string &, int, bool) override {}
  void show_box(const std::string &, int) override {}
  bool confirm(const std::string &) override { return false; }
  void set_file_count_panel(const std::string &) override {}
  void set_progress(int, int) override {}
  // No pump: nothing else may run while the preview borrows the restore state.
  void pump() override {}

private:
  Host *previous_host_;
  std::string save_folder_;
  std::int32_t scan_drive_;
  std::int64_t bytes_done_;
  std::int64_t bytes_total_;
  bool stop_;
};

// The private folder of the preview's restores (owner-only; removed at exit).
const QTemporaryDir &PreviewFolder() {
  static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vantrel-preview-XXXXXX"));
  return folder;
}

std::string UpperExtension(const std::string &name) {
  const auto dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (char &c : extension)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - ('a' - 'A'));
  return extension;
}

} // namespace

bool IsJpegName(const std::string &name) {
  const std::string extension = UpperExtension(name);
  return extension == ".JPG" || extension == ".JPEG";
}

std::string PreviewNoticeHtml(const FoundFile &file) {
  if (IsJpegName(file.Name))
    return {};
  return "<p align=\"center\">" + LangText(msg::kNoPreviewForType) + "</p>";
}

std::optional<QByteArray> RecoverIntoMemory(const FoundFile &file) {
  const QTemporaryDir &folder = PreviewFolder();
  if (file.Size > kPreviewByteLimit || !folder.isValid())
    return std::nullopt;
  std::string path;
  RestoreOutcome outcome = RestoreOutcome::kNotRestored;
  {
    const QuietRestore quiet(folder.path().toStdString());
    BytesTotal = file.Size;
    BytesDone = 0;
    ScanDrive = file.DriveIndex;
    path = DestinationPath(file, false, false);
    outcome = RestoreFile(file, false);
  }
  if (outcome != RestoreOutcome::kRestored && outcome != RestoreOutcome::kPartlyRestored)
    return std::nullopt;
  QFile restored(QString::fromStdString(path));
  if (!restored.open(QIODevice::ReadOnly)) {
    restored.remove();
    return std::nullopt;
  }
  QByteArray data = restored.read(kPreviewByteLimit);
  restored.close();
  restored.remove();
  return data;
}

QImage DecodePreviewPicture(const QByteArray &data, QSize bounds) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  const QSize size = reader.size();
  if (size.isValid() && bounds.isValid() &&
      (size.width() > bounds.width() || size.height() > bounds.height()))
    reader.setScaledSize(size.scaled(bounds, Qt::KeepAspectRatio));
  return reader.read();
}

// ---- The window's preview -------------------------------------------------------------------

void T_mainForm::ShowPreview(const FoundFile &file) {
  PreviewStatusHTMLabel->setHtml(QString());
  const std::string notice = PreviewNoticeHtml(file);
  if (!notice.empty()) {
    PreviewStatusHTMLabel->setHtml(QString::fromStdString(notice));
    PreviewStatusHTMLabel->show();
    return;
  }
  ShowPreviewPicture(file);
}

void T_mainForm::ShowPreviewPicture(const FoundFile &file) {
  // A command owns the restore state while it runs; the panel then stays blank.
  if (command_running_ || file.Size > kPreviewByteLimit)
    return;
  const std::optional<QByteArray> content = RecoverIntoMemory(file);
  const QSize bounds = PanelBottom->contentsRect().size() - QSize(4, 4);
  const QImage picture = content ? DecodePreviewPicture(*content, bounds) : QImage();
  if (picture.isNull()) {
    PreviewStatusHTMLabel->setHtml(
        QString::fromStdString("<p align=\"center\">" + LangText(msg::kPreviewCorrupted) + "</p>"));
    return;
  }
  PreviewStatusHTMLabel->setPixmap(QPixmap::fromImage(picture));
}

void T_mainForm::HTMLabelStatusMouseDown(int x) {
  if (x < kPreviewTabLeft) {
    StatusSide();
    PreviewStatusHTMLabel->hide();
    return;
  }
  const QModelIndexList rows = AdvListView->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    out_text(LangText(msg::kNoFilesToPreview), kInformation, true);
    return;
  }
  PreviewSide();
  ShowPreview(FileAtRow(static_cast<std::size_t>(rows.front().row())));
}

} // namespace vantrel
