/*
 * Downloads the ad list and its pictures on a worker thread and delivers each ad as soon as its
 * picture is up to date. Processed lines are rewritten to name the local file, then the list is
 * saved and unlisted pictures are removed. If the list cannot be fetched, the saved one supplies
 * the ads. HandOver blocks until the banner's thread has run it, so that thread must keep its
 * event loop going and must not wait for this one.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include "banner/ad_http.h"
#include "banner/ad_list.h"
#include "banner/uAdRotator.h"

namespace vantrel {

namespace {

constexpr auto kCachedListName = "adlist.txt";
constexpr auto kListAccept = "*/*";
constexpr auto kPictureAccept = "image/jpeg,image/pjpeg";

// Replaces a file as a whole, so the banner never loads a half-written picture or list.
bool WriteWholeFile(const QString &path, const QByteArray &bytes) {
  // QSaveFile writes to a temporary file and puts it in place on commit; a failure before that
  // leaves the old file as it was.
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

TUpdateThread::TUpdateThread(TAdRotator *banner, const QString &ad_list_url,
                             const QString &cache_dir)
    : banner_(banner), ad_list_url_(ad_list_url), cache_dir_(cache_dir) {
  // The thread object deletes itself through the event loop of the thread that created it, so no
  // one else may delete it.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

// Needs no lock, because HandOver also reads the pointer on the banner's thread.
void TUpdateThread::Detach() { banner_ = nullptr; }

void TUpdateThread::run() {
  try {
    Update();
  } catch (...) {
    // Network, file and parse errors never reach the user; the thread simply ends.
  }
}

void TUpdateThread::Update() {
  if (cache_dir_.isEmpty() || !QDir().mkpath(cache_dir_)) {
    return;
  }
  // The client polls this during a transfer, so an interruption ends a running download too.
  AdHttpClient http([this] { return isInterruptionRequested(); });
  http.SetAccept(kListAccept);
  const std::optional<QByteArray> list = http.Get(ad_list_url_.toStdString());
  if (!list) {
    HandCachedList();
    return;
  }
  QStringList lines = SplitListLines(QString::fromUtf8(*list));
  http.SetAccept(kPictureAccept);
  for (QString &line : lines) {
    if (isInterruptionRequested()) {
      break;
    }
    const std::optional<AdLine> ad = ParseAdLine(line);
    // A line that cannot be used, or whose picture fails to arrive, stays as it came, and the loop
    // goes on with the next.
    if (!ad || !FetchPicture(http, *ad)) {
      continue;
    }
    HandOver(TAd{ad->link, CachePath(ad->local_name), AdIntervalMs(ad->seconds)});
    line = CachedAdLine(*ad);
  }
  SaveList(lines);
  // After an interruption the lines not yet reached still hold full addresses. They would match no
  // file name, and the clean-up would delete their pictures.
  if (!isInterruptionRequested()) {
    RemoveUnlistedPictures(lines);
  }
}

// Without the network: the ads of the list cached by an earlier run.
void TUpdateThread::HandCachedList() {
  QFile file(CachePath(QString::fromLatin1(kCachedListName)));
  if (!file.open(QIODevice::ReadOnly)) {
    return;
  }
  const QStringList lines = SplitListLines(QString::fromUtf8(file.readAll()));
  for (const QString &line : lines) {
    if (isInterruptionRequested()) {
      return;
    }
    if (const std::optional<AdLine> ad = ParseAdLine(line)) {
      HandOver(TAd{ad->link, CachePath(ad->local_name), AdIntervalMs(ad->seconds)});
    }
  }
}

// Brings the cached copy of a picture up to date; a 304 answer keeps the cached file.
bool TUpdateThread::FetchPicture(AdHttpClient &http, const AdLine &ad) {
  const QString path = CachePath(ad.local_name);
  http.ClearCustomHeaders();
  const QFileInfo cached(path);
  if (cached.exists()) {
    // The cached file's own time serves as the date, so the server need not send an unchanged
    // picture again.
    http.AddCustomHeader("If-Modified-Since: " + HttpDate(cached.lastModified()).toStdString());
  }
  const std::optional<QByteArray> body = http.Get(ad.picture.toStdString(), true);
  if (!body) {
    return false;
  }
  // An empty body is how Get reports a 304, so there is nothing to write.
  return body->isEmpty() || WriteWholeFile(path, *body);
}

void TUpdateThread::HandOver(const TAd &ad) {
  QMetaObject::invokeMethod(
      this,
      [this, ad] {
        if (banner_ != nullptr) {
          banner_->AddAd(ad);
        }
      },
      Qt::BlockingQueuedConnection);
}

void TUpdateThread::SaveList(const QStringList &lines) const {
  QByteArray text;
  for (const QString &line : lines) {
    text += line.toUtf8() + '\n';
  }
  WriteWholeFile(CachePath(QString::fromLatin1(kCachedListName)), text);
}

// Deletes the cached pictures that no line of the list names any more.
void TUpdateThread::RemoveUnlistedPictures(const QStringList &lines) const {
  QSet<QString> listed;
  for (const QString &line : lines) {
    const QStringList fields = SplitAdFields(line);
    if (!fields.isEmpty()) {
      listed.insert(fields.first());
    }
  }
  // Hidden files are included so that names starting with a dot are found too.
  const QFileInfoList pictures =
      QDir(cache_dir_)
          .entryInfoList({QStringLiteral("*.jpeg"), QStringLiteral("*.jpg")},
                         QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo &picture : pictures) {
    if (!listed.contains(picture.fileName().toLower())) {
      QFile::remove(picture.filePath());
    }
  }
}

// Relies on the folder ending in "/", which SetLocalCacheDir sees to.
QString TUpdateThread::CachePath(const QString &name) const { return cache_dir_ + name; }

} // namespace vantrel
