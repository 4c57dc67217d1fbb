/*
 * Runs a Python HTTP server as a child process for the banner tests and supplies helpers for
 * files, pictures and opened URLs. Server and tests share a temporary log: the constructor passes
 * its path to the script, and Requests() reads it afresh on each call. Url() is of use only once
 * the constructor has learned the port. Stop() ends the process but keeps the log, so requests can
 * still be examined until destruction.
 */
#include "tests/banner/banner_fixture.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>
#include <cstdlib>

namespace vantrel::testing {

AdServer::AdServer(const QString &root) {
  QTemporaryFile log;
  // The log must outlast this local object, because the server is given its name; the destructor
  // removes it.
  log.setAutoRemove(false);
  if (!log.open()) {
    return;
  }
  log_path_ = log.fileName();
  process_.start(QStringLiteral(VANTREL_PYTHON3),
                 {QStringLiteral("-u"), QStringLiteral(VANTREL_AD_SERVER_SCRIPT), root, log_path_});
  QByteArray said;
  QDeadlineTimer deadline(20000);
  // The port line may arrive in pieces, so output is gathered until a newline, the deadline or the
  // end of the process. With "PORT 8080" port_ becomes 8080; with other output it stays 0 and
  // Running() is false.
  while (!said.contains('\n') && !deadline.hasExpired() &&
         process_.state() != QProcess::NotRunning) {
    process_.waitForReadyRead(200);
    said += process_.readAllStandardOutput();
  }
  if (said.startsWith("PORT ")) {
    port_ = said.mid(5).trimmed().toInt();
  }
}

AdServer::~AdServer() {
  Stop();
  if (!log_path_.isEmpty()) {
    QFile::remove(log_path_);
  }
}

void AdServer::Stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

QString AdServer::Url(const QString &path) const {
  return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(path);
}

QList<AdServer::Request> AdServer::Requests() const {
  QList<Request> requests;
  const QString text = QString::fromUtf8(ReadFileBytes(log_path_));
  for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
    const QStringList parts = line.split(u'\t');
    // value() gives an empty string for a field the line lacks, so a short line is still listed.
    requests.append({parts.value(0), parts.value(1), parts.value(2)});
  }
  return requests;
}

QList<AdServer::Request> AdServer::RequestsOf(const QString &path) const {
  QList<Request> matching;
  for (const Request &request : Requests()) {
    // The caller's path has no leading slash but the logged one does: "pics/a.jpg" matches
    // "/pics/a.jpg".
    if (request.path == u'/' + path) {
      matching.append(request);
    }
  }
  return matching;
}

bool WriteJpeg(const QString &path, const QColor &color) {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(color);
  return QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path, "JPEG", 95);
}

bool WriteFileBytes(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
         file.write(bytes) == bytes.size();
}

QByteArray ReadFileBytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool SetModified(const QString &path, const QDateTime &when) {
  QFile file(path);
  // Qt sets file times only on an open file, and ReadWrite keeps the contents that WriteOnly would
  // empty.
  return file.open(QIODevice::ReadWrite) &&
         file.setFileTime(when, QFileDevice::FileModificationTime);
}

bool ShowsColour(const QPixmap &picture, const QColor &color) {
  if (picture.isNull()) {
    return false;
  }
  const QImage image = picture.toImage();
  const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
  // Largest difference accepted per channel: 224 passes for 200, 225 does not.
  constexpr int kJpegError = 24;
  return std::abs(centre.red() - color.red()) <= kJpegError &&
         std::abs(centre.green() - color.green()) <= kJpegError &&
         std::abs(centre.blue() - color.blue()) <= kJpegError;
}

bool WaitForUpdate(const TAdRotator &banner) {
  return WaitUntil([&banner] { return banner.UpdateThread() == nullptr; });
}

OpenedUrls::OpenedUrls(const QStringList &schemes) : schemes_(schemes) {
  for (const QString &scheme : schemes_) {
    // Qt finds the slot by this string at run time, so renaming Open means changing it here too.
    QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
}

OpenedUrls::~OpenedUrls() {
  for (const QString &scheme : schemes_) {
    QDesktopServices::unsetUrlHandler(scheme);
  }
}

void OpenedUrls::Open(const QUrl &url) { urls_.append(url); }

} // namespace vantrel::testing
