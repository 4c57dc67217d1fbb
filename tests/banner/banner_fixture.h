#pragma once
// Helpers of the banner tests: a local HTTP server over a folder, small real JPEG pictures,
// files, and waiting for the banner's update thread.
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QPixmap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <ostream>

#include "banner/uAdRotator.h"

namespace vantrel::testing {

// Python's http.server serving a folder on 127.0.0.1 at a free port, logging every GET.
class AdServer {
public:
  struct Request {
    QString path;
    QString accept;
    QString if_modified_since;
  };

  explicit AdServer(const QString &root);
  ~AdServer();
  AdServer(const AdServer &) = delete;
  AdServer &operator=(const AdServer &) = delete;

  bool Running() const { return port_ != 0; }
  void Stop();
  // The address of a path below the served folder ("pics/a.jpg").
  QString Url(const QString &path) const;
  // The GETs answered so far, in order.
  QList<Request> Requests() const;
  // The GETs of one path.
  QList<Request> RequestsOf(const QString &path) const;

private:
  QProcess process_;
  QString log_path_;
  int port_ = 0;
};

// Writes a 16 x 16 JPEG of one colour (creating its folder); false on failure.
bool WriteJpeg(const QString &path, const QColor &color);
// Writes bytes to a file (creating its folder); false on failure.
bool WriteFileBytes(const QString &path, const QByteArray &bytes);
QByteArray ReadFileBytes(const QString &path);
// Sets a file's modification time.
bool SetModified(const QString &path, const QDateTime &when);

// True when a picture's centre is the colour, within the error of a JPEG round trip.
bool ShowsColour(const QPixmap &picture, const QColor &color);

// Waits until the banner's update thread has ended (at once when none runs).
bool WaitForUpdate(const TAdRotator &banner);

// Lets the GUI thread run queued calls until a condition holds or 20 s pass.
template <typename Condition> bool WaitUntil(Condition condition) {
  QDeadlineTimer deadline(20000);
  while (!condition()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QTest::qWait(10);
  }
  return true;
}

// Collects the URLs handed to the desktop's URL handler for a set of schemes.
class OpenedUrls : public QObject {
  Q_OBJECT
public:
  explicit OpenedUrls(const QStringList &schemes);
  ~OpenedUrls() override;
  const QList<QUrl> &urls() const { return urls_; }

public slots:
  void Open(const QUrl &url);

private:
  QStringList schemes_;
  QList<QUrl> urls_;
};

} // namespace vantrel::testing

// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}
