#pragma once
// The banner's ad list: one ad per line, blank-separated fields (a field in double quotes may
// hold blanks): the picture's address, the link, the display time in whole seconds.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace vantrel {

// One usable line of an ad list.
struct AdLine {
  QString picture;    // field 1: the picture's address (in the cached list, its local name)
  QString link;       // field 2: the link opened by a click
  qint32 seconds = 0; // field 3, or 30 when it is not a whole number
  QString local_name; // the picture's file name in the cache folder
};

// Display time of a line whose third field is not a whole number.
inline constexpr qint32 kDefaultAdSeconds = 30;

// The fields of a line: runs of blanks separate them; a field that starts with a double quote
// runs to the closing quote ("" inside stands for one quote) and may hold blanks.
QStringList SplitAdFields(QStringView line);

// The text of a field list, each field quoted only where it would not read back alone.
QString JoinAdFields(const QStringList &fields);

// The lines of a text split at CR LF, LF or CR; a final line break adds no empty line.
QStringList SplitListLines(QStringView text);

// The cache file name of a picture address: the part after its last "/" in lower case, or the
// whole address unchanged when it holds no "/".
QString LocalPictureName(const QString &picture);

// True when a name from the network can be a file of the cache folder as it stands: not empty,
// not "." or "..", and free of "/", "\", NUL and control characters.
bool IsPlainFileName(const QString &name);

// The ad of a line, or nothing when the line is not usable: fewer than three fields, an empty
// address or link, a local name that is not a plain file name or does not end in ".jpeg" or
// ".jpg".
std::optional<AdLine> ParseAdLine(QStringView line);

// The line the cached list keeps for a processed ad: local name, link and seconds.
QString CachedAdLine(const AdLine &ad);

// Display time in milliseconds of a number of seconds, held to the 32-bit range.
qint32 AdIntervalMs(qint32 seconds);

// An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") of a moment, written in UTC.
QString HttpDate(const QDateTime &moment);

} // namespace vantrel
