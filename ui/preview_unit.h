#pragma once
// The preview of a found file: a notice for files that have no preview, and the picture of a
// JPEG file recovered into memory through the restore path.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/records.h"

namespace vantrel {

// The largest file whose data the preview recovers.
inline constexpr std::int64_t kPreviewByteLimit = 32 * 1024 * 1024;

// True for a name whose extension (from the last "." on, ASCII letters in upper case) is
// ".JPG" or ".JPEG".
bool IsJpegName(const std::string &name);

// The text the preview label shows for a file: empty for a JPEG name, else the centred notice
// of message 76.
std::string PreviewNoticeHtml(const FoundFile &file);

// Recovers a found file's data into memory through the restore routine of its file system:
// restored into a private temporary folder, read back and removed. Nothing reaches the log,
// the progress bar or the destination folder, and the process-wide restore state is left as
// it was. Empty when the file is larger than kPreviewByteLimit or nothing could be restored.
std::optional<QByteArray> RecoverIntoMemory(const FoundFile &file);

// Decodes JPEG data into a picture that fits within bounds (aspect ratio kept; never enlarged).
// A null image when the data cannot be decoded.
QImage DecodePreviewPicture(const QByteArray &data, QSize bounds);

} // namespace vantrel
