/*
 * Turns the text of an ad list into checked ads and writes processed ads back in the same format.
 * A text is cut into lines, a line into fields, and ParseAdLine accepts the fields only if they
 * give a usable picture name for the cache folder. CachedAdLine quotes its fields so that the same
 * parser can read them again. The functions share no state; the last two convert values for the
 * banner's timer and for HTTP requests.
 */
#include "banner/ad_list.h"

#include <QTimeZone>
#include <array>
#include <limits>

namespace vantrel {

namespace {

// Tabs, NUL and the other control characters below the space count as blanks; a no-break space
// does not.
bool IsBlank(QChar c) { return c.unicode() <= u' '; }

// Reads a quoted field starting at the opening quote; pos ends after the closing quote.
QString ReadQuoted(QStringView line, qsizetype &pos) {
  // For "a""b" the doubled quote adds one quote and the last one ends the field, giving a"b.
  // Without a closing quote the field takes the rest of the line.
  QString field;
  ++pos;
  while (pos < line.size()) {
    const QChar c = line[pos++];
    if (c != u'"') {
      field += c;
    } else if (pos < line.size() && line[pos] == u'"') {
      field += c;
      ++pos;
    } else {
      break;
    }
  }
  return field;
}

bool NeedsQuotes(const QString &field) {
  // An empty field would vanish when read back, and a leading quote would be taken for an opening
  // one. A quote further inside reads back unchanged.
  if (field.isEmpty() || field.startsWith(u'"')) {
    return true;
  }
  for (const QChar c : field) {
    if (IsBlank(c)) {
      return true;
    }
  }
  return false;
}

// The number of a whole-number field (optional sign, decimal digits, 32-bit range).
std::optional<qint32> WholeNumber(const QString &text) {
  const bool negative = text.startsWith(u'-');
  const qsizetype start = (negative || text.startsWith(u'+')) ? 1 : 0;
  // Ten digits cannot overflow the 64-bit sum, so the range can be checked afterwards. Leading
  // zeros count as digits too.
  if (start == text.size() || text.size() - start > 10) {
    return std::nullopt;
  }
  qint64 value = 0;
  for (qsizetype pos = start; pos < text.size(); ++pos) {
    const char16_t c = text[pos].unicode();
    if (c < u'0' || c > u'9') {
      return std::nullopt;
    }
    value = value * 10 + (c - u'0');
  }
  // The sign is applied before the range check: -2147483648 passes, while 2147483648 is refused.
  value = negative ? -value : value;
  if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
    return std::nullopt;
  }
  return static_cast<qint32>(value);
}

// The comparison is case-sensitive. LocalPictureName lowers names cut from an address, so
// "x/A.JPG" passes, but a bare "A.JPG" does not.
bool HasPictureExtension(const QString &local_name) {
  return local_name.endsWith(QLatin1String(".jpeg")) || local_name.endsWith(QLatin1String(".jpg"));
}

} // namespace

QStringList SplitAdFields(QStringView line) {
  QStringList fields;
  qsizetype pos = 0;
  while (true) {
    while (pos < line.size() && IsBlank(line[pos])) {
      ++pos;
    }
    if (pos >= line.size()) {
      return fields;
    }
    QString field = line[pos] == u'"' ? ReadQuoted(line, pos) : QString();
    // Text directly after a closing quote still belongs to the field: "a b"c becomes the single
    // field a bc.
    while (pos < line.size() && !IsBlank(line[pos])) {
      field += line[pos++];
    }
    fields.append(field);
  }
}

QString JoinAdFields(const QStringList &fields) {
  QStringList written;
  for (const QString &field : fields) {
    if (NeedsQuotes(field)) {
      QString quoted = field;
      // Inner quotes are doubled before the outer pair is added; the other order would double the
      // outer pair as well.
      quoted.replace(u'"', QLatin1String("\"\""));
      written.append(u'"' + quoted + u'"');
    } else {
      written.append(field);
    }
  }
  return written.join(u' ');
}

QStringList SplitListLines(QStringView text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype pos = 0; pos < text.size(); ++pos) {
    if (text[pos] != u'\r' && text[pos] != u'\n') {
      continue;
    }
    lines.append(text.mid(start, pos - start).toString());
    // Skipping the LF makes CR LF one break; otherwise an empty line would appear between the two.
    if (text[pos] == u'\r' && pos + 1 < text.size() && text[pos + 1] == u'\n') {
      ++pos;
    }
    start = pos + 1;
  }
  if (start < text.size()) {
    lines.append(text.mid(start).toString());
  }
  return lines;
}

QString LocalPictureName(const QString &picture) {
  const qsizetype slash = picture.lastIndexOf(u'/');
  return slash < 0 ? picture : picture.mid(slash + 1).toLower();
}

bool IsPlainFileName(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    return false;
  }
  for (const QChar c : name) {
    if (c == u'/' || c == u'\\' || c.unicode() < u' ' || c.unicode() == 0x7f) {
      return false;
    }
  }
  return true;
}

std::optional<AdLine> ParseAdLine(QStringView line) {
  const QStringList fields = SplitAdFields(line);
  if (fields.size() < 3 || fields[0].isEmpty() || fields[1].isEmpty()) {
    return std::nullopt;
  }
  // Fields after the third are ignored, and a third field such as "ten" gives 30 seconds instead
  // of refusing the line.
  AdLine ad{fields[0], fields[1], WholeNumber(fields[2]).value_or(kDefaultAdSeconds),
            LocalPictureName(fields[0])};
  if (!IsPlainFileName(ad.local_name) || !HasPictureExtension(ad.local_name)) {
    return std::nullopt;
  }
  return ad;
}

QString CachedAdLine(const AdLine &ad) {
  return JoinAdFields({ad.local_name, ad.link, QString::number(ad.seconds)});
}

qint32 AdIntervalMs(qint32 seconds) {
  // The product is formed in 64 bits: 3000000 seconds would be 3000000000 ms and is held to
  // 2147483647. Negative times stay negative.
  const qint64 ms = qint64{seconds} * 1000;
  constexpr qint64 kLow = std::numeric_limits<qint32>::min();
  constexpr qint64 kHigh = std::numeric_limits<qint32>::max();
  return static_cast<qint32>(ms < kLow ? kLow : (ms > kHigh ? kHigh : ms));
}

QString HttpDate(const QDateTime &moment) {
  static constexpr std::array<const char *, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                        "Fri", "Sat", "Sun"};
  static constexpr std::array<const char *, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The names are spelled out because an HTTP date is English in every locale. Days count from 1
  // for Monday and months from 1, hence the - 1 below; the moment must be valid, as an invalid
  // date gives 0 for both.
  const QDateTime utc = moment.toTimeZone(QTimeZone::utc());
  const QDate date = utc.date();
  const QTime time = utc.time();
  return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[date.dayOfWeek() - 1],
                           date.day(), kMonths[date.month() - 1], date.year(), time.hour(),
                           time.minute(), time.second());
}

} // namespace vantrel
