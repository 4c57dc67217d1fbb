#pragma once
// The advertising banner of the toolbar: a stretched picture that rotates the ads of a
// downloaded ad list, each with its own link and display time, and opens the shown ad's link
// on a click. A background thread fetches the list and the pictures into a cache folder; with
// no ad at hand the banner shows its built-in picture and link.
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace vantrel {

// One advertisement.
struct TAd {
  QString HRef;        // the link opened by a click
  QString ImageSrc;    // full path of the cached picture file
  qint32 Interval = 0; // display time in milliseconds
};

class AdHttpClient;
struct AdLine;
class TUpdateThread;

class TAdRotator : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool Active READ Active WRITE SetActive)
  Q_PROPERTY(QString AdListUrl READ AdListUrl WRITE SetAdListUrl)
  Q_PROPERTY(quint32 Interval READ Interval WRITE SetInterval)
  Q_PROPERTY(QString LocalCacheDir READ LocalCacheDir WRITE SetLocalCacheDir)
  Q_PROPERTY(QString HRef READ HRef WRITE SetHRef)
  Q_PROPERTY(QPixmap Picture READ Picture WRITE SetPicture)

public:
  // A banner with the build's ad list address and default link, caching below the user's
  // cache folder (DefaultCacheDir).
  explicit TAdRotator(QWidget *parent = nullptr);
  // A banner with its own ad list address (empty: no downloads), cache folder and default link.
  TAdRotator(const QString &ad_list_url, const QString &cache_dir, const QString &href,
             QWidget *parent = nullptr);
  ~TAdRotator() override;

  // The cache folder of a banner built without one: "AdRotator" in the user's cache folder.
  static QString DefaultCacheDir();

  bool Active() const { return active_; }
  // Switching on after loading takes a rotation step at once.
  void SetActive(bool active);
  QString AdListUrl() const { return ad_list_url_; }
  // A new address empties the ad collection.
  void SetAdListUrl(const QString &url);
  quint32 Interval() const { return interval_; }
  // Display time of the built-in picture in milliseconds; 0 throws std::invalid_argument
  // ("Invalid property value") and keeps the old value.
  void SetInterval(quint32 interval);
  QString LocalCacheDir() const { return cache_dir_; }
  // A folder starting with "./" is taken below the current folder; a "/" is added at the end.
  // A new folder empties the ad collection.
  void SetLocalCacheDir(const QString &dir);
  QString HRef() const { return href_; }
  void SetHRef(const QString &href);
  QPixmap Picture() const { return picture_; }
  void SetPicture(const QPixmap &picture);

  const QList<TAd> &Ads() const { return ads_; }
  // Index of the ad shown, -1 while the built-in picture shows.
  int ShownIndex() const { return shown_; }
  // Display time of the picture shown, in milliseconds.
  qint32 DisplayTime() const { return display_time_; }
  bool TimerRunning() const { return timer_.isActive(); }
  // The running update thread, if any.
  TUpdateThread *UpdateThread() const { return update_; }

  // Appends an ad (the update thread's hand-over); shows it at once while the default shows.
  void AddAd(const TAd &ad);
  // Shows an ad, or the default when its picture cannot be loaded.
  void ShowAd(int index);
  // Shows the built-in picture with the designed link for Interval.
  void ShowDefault();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

public slots:
  // Ends the loading state (run once, queued from the constructor): keeps the built-in picture
  // and the designed link to return to and, when active, takes the first rotation step.
  void Loaded();
  // Rotation steps: the next or previous ad, wrapping around; with no ads, the default and a
  // new update thread.
  void StepForward();
  void StepBackward();

signals:
  // After every rotation step.
  void OnRotate();
  // When the update thread started by this banner has ended.
  void UpdateFinished();

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  void Rotate(int step);
  void ArmTimer(qint32 ms);
  void TimerTick();
  void StartUpdate();
  void StopUpdate();
  void ClearAds();
  void OpenLink() const;

  bool active_ = true;
  bool loading_ = true;
  QString ad_list_url_;
  quint32 interval_ = 30000;
  QString cache_dir_;
  QString href_;
  QPixmap picture_;
  QString designed_href_;
  QPixmap default_picture_;
  QList<TAd> ads_;
  int shown_ = -1;
  qint32 display_time_ = 0;
  QTimer timer_;
  QPointer<TUpdateThread> update_;
  quint64 update_generation_ = 0;
};

// Fetches the ad list and its pictures into the cache folder and hands every ad to the banner
// on the banner's thread; ends at its first failure, swallowing it, and frees itself.
class TUpdateThread : public QThread {
  Q_OBJECT

public:
  TUpdateThread(TAdRotator *banner, const QString &ad_list_url, const QString &cache_dir);
  // Called on the banner's thread: no ad is handed to the banner from now on.
  void Detach();

protected:
  void run() override;

private:
  void Update();
  void HandCachedList();
  bool FetchPicture(AdHttpClient &http, const AdLine &ad);
  void HandOver(const TAd &ad);
  void SaveList(const QStringList &lines) const;
  void RemoveUnlistedPictures(const QStringList &lines) const;
  QString CachePath(const QString &name) const;

  TAdRotator *banner_; // read and cleared on the banner's thread only
  const QString ad_list_url_;
  const QString cache_dir_;
};

} // namespace vantrel
