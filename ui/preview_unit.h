#pragma once
// The preview of a found file: a notice for files that have no preview, and the picture of a
// JPEG file read into memory from the volume's bytes.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/records.h"

namespace vantrel {

// The largest file whose data the preview reads.
inline constexpr std::int64_t kPreviewByteLimit = 16 * 1024 * 1024;

// True for a name whose extension (from the last "." on, ASCII letters in upper case) is
// ".JPG" or ".JPEG".
bool IsJpegName(const std::string &name);

// The text the preview label shows for a file: empty for a JPEG name, else the centred notice
// of message 76.
std::string PreviewNoticeHtml(const FoundFile &file);

// A found file's data read into memory from the volume that holds it, through its engine's
// restore checks and readers: no file is written, nothing reaches the log or the progress bar,
// and the window repaints meanwhile without taking clicks or keys. Empty when the file is
// larger than kPreviewByteLimit or nothing could be read.
std::optional<QByteArray> ReadPreviewData(const FoundFile &file);

// Decodes JPEG data into a picture that fits within bounds (aspect ratio kept; never enlarged).
// A null image when the data cannot be decoded.
QImage DecodePreviewPicture(const QByteArray &data, QSize bounds);

} // namespace vantrel
