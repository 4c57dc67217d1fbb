/*
 * Shows one picture at a time, moves on by timer or by hand, and opens the current link on a left
 * click. Steps go through Rotate, which picks the next ad or, with an empty collection, shows the
 * built-in picture and starts a TUpdateThread; that thread delivers its ads through AddAd. ShowAd
 * and ShowDefault change index, picture, link and timer together. The state belongs to the
 * widget's thread, and no display timer starts until Loaded has run.
 */
#include "banner/uAdRotator.h"

#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QUrl>
#include <limits>
#include <stdexcept>

#include "banner/banner_settings.h"

// The built-in picture lives in the banner library's resources, which a static library must
// register itself.
static void InitBannerResources() { Q_INIT_RESOURCE(banner); }

namespace vantrel {

namespace {

constexpr auto kBuiltInPicture = ":/banner/default_banner.png";

// Toolbar slot of the banner: between the last tool button and the two arrow buttons.
constexpr QSize kBannerSize(322, 24);
constexpr QSize kSmallestBanner(60, 16);

// The timer takes a signed number, so 3000000000 ms becomes 2147483647 instead of turning
// negative.
qint32 ClampToTimer(quint32 ms) {
  constexpr quint32 kLongest = std::numeric_limits<qint32>::max();
  return static_cast<qint32>(ms > kLongest ? kLongest : ms);
}

// Only web links go to the desktop's URL handler; anything else from the ad list is ignored.
bool IsWebLink(const QUrl &url) {
  return url.isValid() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

TAdRotator::TAdRotator(QWidget *parent)
    : TAdRotator(QString::fromUtf8(banner_settings::kAdListUrl), DefaultCacheDir(),
                 QString::fromUtf8(banner_settings::kDefaultLink), parent) {}

TAdRotator::TAdRotator(const QString &ad_list_url, const QString &cache_dir, const QString &href,
                       QWidget *parent)
    : QWidget(parent), ad_list_url_(ad_list_url), href_(href) {
  // The resources must be registered before the next line loads a picture from them.
  InitBannerResources();
  picture_ = QPixmap(QString::fromLatin1(kBuiltInPicture));
  default_picture_ = picture_;
  designed_href_ = href_;
  SetLocalCacheDir(cache_dir);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&timer_, &QTimer::timeout, this, &TAdRotator::TimerTick);
  // Queued, so the creator can still set properties before the event loop runs it. A picture or
  // link set by then becomes the one ShowDefault returns to.
  QMetaObject::invokeMethod(this, &TAdRotator::Loaded, Qt::QueuedConnection);
}

// Does not wait for the thread. StopUpdate clears its banner pointer, so a hand-over that is still
// queued does nothing.
TAdRotator::~TAdRotator() { StopUpdate(); }

QString TAdRotator::DefaultCacheDir() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  return base.isEmpty() ? QString() : base + QLatin1String("/AdRotator/");
}

// Switching off leaves a running timer alone; its next tick stops it without taking a step.
void TAdRotator::SetActive(bool active) {
  active_ = active;
  if (active_ && !loading_) {
    Rotate(1);
  }
}

void TAdRotator::SetAdListUrl(const QString &url) {
  if (url != ad_list_url_) {
    ad_list_url_ = url;
    // The shown picture and its index stay. The next step finds no ads and starts a download from
    // the new address.
    ClearAds();
  }
}

void TAdRotator::SetInterval(quint32 interval) {
  if (interval == 0) {
    throw std::invalid_argument("Invalid property value");
  }
  interval_ = interval;
}

void TAdRotator::SetLocalCacheDir(const QString &dir) {
  QString resolved = dir;
  if (resolved.startsWith(QLatin1String("./"))) {
    resolved = QDir::currentPath() + u'/' + resolved.mid(2);
  }
  // The folder is completed before the comparison, so "./ads" and "./ads/" count as the same
  // folder and the ads are kept.
  if (!resolved.isEmpty() && !resolved.endsWith(u'/')) {
    resolved += u'/';
  }
  if (resolved != cache_dir_) {
    cache_dir_ = resolved;
    ClearAds();
  }
}

void TAdRotator::SetHRef(const QString &href) { href_ = href; }

void TAdRotator::SetPicture(const QPixmap &picture) {
  picture_ = picture;
  update();
}

void TAdRotator::AddAd(const TAd &ad) {
  ads_.append(ad);
  if (shown_ == -1) {
    ShowAd(0);
  }
}

void TAdRotator::ShowAd(int index) {
  if (index < 0 || index >= ads_.size()) {
    ShowDefault();
    return;
  }
  const TAd ad = ads_[index];
  QImage image;
  if (!image.load(ad.ImageSrc, "JPEG")) {
    ShowDefault();
    return;
  }
  shown_ = index;
  picture_ = QPixmap::fromImage(image);
  href_ = ad.HRef;
  ArmTimer(ad.Interval);
  update();
}

void TAdRotator::ShowDefault() {
  // An index of -1 tells AddAd to show an arriving ad at once instead of just appending it.
  shown_ = -1;
  picture_ = default_picture_;
  href_ = designed_href_;
  ArmTimer(ClampToTimer(interval_));
  update();
}

QSize TAdRotator::sizeHint() const { return kBannerSize; }

QSize TAdRotator::minimumSizeHint() const { return kSmallestBanner; }

void TAdRotator::Loaded() {
  if (!loading_) {
    return;
  }
  // Must be cleared before the first step, because ArmTimer starts no timer while loading.
  loading_ = false;
  default_picture_ = picture_;
  designed_href_ = href_;
  if (active_) {
    Rotate(1);
  }
}

void TAdRotator::StepForward() { Rotate(1); }

void TAdRotator::StepBackward() { Rotate(-1); }

void TAdRotator::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  if (picture_.isNull()) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(rect(), picture_);
}

void TAdRotator::mousePressEvent(QMouseEvent *event) {
  // Accepting the left press brings the matching release to this widget; other buttons pass on to
  // the parent.
  event->setAccepted(event->button() == Qt::LeftButton);
}

void TAdRotator::mouseReleaseEvent(QMouseEvent *event) {
  // Releasing the button outside the banner cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    OpenLink();
  }
}

void TAdRotator::Rotate(int step) {
  if (ads_.isEmpty()) {
    ShowDefault();
    // An unfinished download is given up first, so at most one thread can deliver ads to the
    // banner.
    StopUpdate();
    StartUpdate();
  } else {
    const int count = static_cast<int>(ads_.size());
    // After ClearAds the old index may lie past a shorter new collection and then counts as -1.
    // With three ads, a step forward from 2 gives 0, and from -1 a step leads to 0 or back to 2.
    const int from = shown_ < count ? shown_ : -1;
    if (step > 0) {
      ShowAd(from + 1 >= count ? 0 : from + 1);
    } else {
      ShowAd(from <= 0 ? count - 1 : from - 1);
    }
  }
  emit OnRotate();
}

// A display time of 0 or less keeps the picture until the next step by hand.
void TAdRotator::ArmTimer(qint32 ms) {
  // Recorded even while loading or inactive, when no timer is started.
  display_time_ = ms;
  if (loading_) {
    return;
  }
  timer_.stop();
  if (active_ && ms > 0) {
    timer_.start(ms);
  }
}

void TAdRotator::TimerTick() {
  timer_.stop();
  if (active_) {
    Rotate(1);
  }
}

void TAdRotator::StartUpdate() {
  if (ad_list_url_.isEmpty()) {
    return;
  }
  auto *thread = new TUpdateThread(this, ad_list_url_, cache_dir_);
  // The number tells this thread from replaced ones. If it gets 2 and a further step raises the
  // counter to 4, its finished signal no longer matches and neither clears update_ nor emits
  // UpdateFinished.
  const quint64 generation = ++update_generation_;
  connect(thread, &QThread::finished, this, [this, generation] {
    if (generation == update_generation_) {
      update_ = nullptr;
      emit UpdateFinished();
    }
  });
  update_ = thread;
  thread->start();
}

void TAdRotator::StopUpdate() {
  ++update_generation_;
  if (update_ != nullptr) {
    // The interruption is only a request and the thread may run on for a while, so it is detached
    // as well.
    update_->Detach();
    update_->requestInterruption();
    update_ = nullptr;
  }
}

void TAdRotator::ClearAds() { ads_.clear(); }

void TAdRotator::OpenLink() const {
  // Strict parsing makes a malformed link invalid instead of repairing it, and IsWebLink then
  // refuses it.
  const QUrl url(href_, QUrl::StrictMode);
  if (IsWebLink(url)) {
    QDesktopServices::openUrl(url);
  }
}

} // namespace vantrel
