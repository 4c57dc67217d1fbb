/*
 * Shows a found file in the main window's preview label, as a notice or as a decoded JPEG picture.
 * A click on the label picks the side and passes the selected row's file to ShowPreview, which
 * stops at the notice if there is one. Otherwise the data is read into memory under a temporary
 * silent host, decoded to fit the panel and set as a pixmap.
 */
#include "ui/preview_unit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <vector>

#include "engine/host.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "ui/html_label.h"
#include "ui/main_unit.h"
#include "view/view_state.h"

namespace vantrel {

namespace {

// The host while the preview reads a file: the engines' lines and boxes go nowhere, and the
// window keeps painting (timers and paint events run) while no click or key is taken, so
// nothing can start in the middle of the read.
class PreviewHost : public Host {
public:
  // SetHost hands back the host it replaces, and the destructor reinstates that one, so the swap
  // lasts exactly as long as this object.
  PreviewHost() : previous_host_(SetHost(this)) {}
  ~PreviewHost() override { SetHost(previous_host_); }
  PreviewHost(const PreviewHost &) = delete;
  PreviewHost &operator=(const PreviewHost &) = delete;

  void out_text(const std::string &, int, bool) override {}
  void show_box(const std::string &, int) override {}
  bool confirm(const std::string &) override { return false; }
  void set_file_count_panel(const std::string &) override {}
  void set_progress(int, int) override {}
  void pump() override {
    if (throttle_.Due())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

private:
  Host *previous_host_;
  PumpThrottle throttle_;
};

// Keeps the dot in the result: "a.jpeg" gives ".JPEG", "a.jpg.bak" gives ".BAK", and a name
// without a dot gives an empty string.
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

std::optional<QByteArray> ReadPreviewData(const FoundFile &file) {
  if (file.Size > kPreviewByteLimit)
    return std::nullopt;
  std::vector<std::byte> bytes;
  RestoreOutcome outcome = RestoreOutcome::kNotRestored;
  {
    // The block ends the silent host's life right after the read, so the previous host is back
    // before the outcome is examined, and also if the read throws.
    const PreviewHost quiet;
    outcome = ReadFileData(file, static_cast<std::size_t>(kPreviewByteLimit), bytes);
  }
  // A partly restored file still goes to the decoder, which decides whether a picture can be made
  // of it.
  if (outcome != RestoreOutcome::kRestored && outcome != RestoreOutcome::kPartlyRestored)
    return std::nullopt;
  // This constructor copies the bytes, so the result outlives the local vector.
  return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

QImage DecodePreviewPicture(const QByteArray &data, QSize bounds) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  const QSize size = reader.size();
  // Only a picture too large in at least one direction is scaled: 4000 × 3000 in bounds of 400 ×
  // 400 becomes 400 × 300. When the size cannot be told beforehand, the picture is read at full
  // size.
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
  // The picture is read only for the preview side; while a command runs the panel stays blank.
  if (command_running_ || !PreviewSideShown() || file.Size > kPreviewByteLimit)
    return;
  const std::optional<QByteArray> content = ReadPreviewData(file);
  const QSize bounds = PanelBottom->contentsRect().size() - QSize(4, 4);
  const QImage picture = content ? DecodePreviewPicture(*content, bounds) : QImage();
  // A null picture stands for both failures: no data could be read, or the data could not be
  // decoded.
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
  const int row = SelectedRow();
  if (row < 0) {
    out_text(LangText(msg::kNoFilesToPreview), kInformation, true);
    return;
  }
  // The side is chosen before the file is shown, because ShowPreviewPicture returns without
  // reading when PreviewSideShown() is false.
  PreviewSide();
  ShowPreview(FileAtRow(static_cast<std::size_t>(row)));
}

} // namespace vantrel
