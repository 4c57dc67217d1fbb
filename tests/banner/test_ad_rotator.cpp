// The banner widget: the built-in picture, rotation steps, showing ads and the default, the
// timer, its properties, and the click that opens the shown link.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include "banner/uAdRotator.h"
#include "tests/banner/banner_fixture.h"

namespace vantrel {
namespace {

using testing::ShowsColour;
using testing::WaitForUpdate;
using testing::WaitUntil;
using testing::WriteJpeg;

// Given to the constructor as the link of the default; the tests expect it back from HRef()
// whenever the default shows and no other link was set.
const QString kDesignedLink = QStringLiteral("http://partner.test/offer");
// Ad i gets colour i, so a test can tell from the picture alone which ad shows.
const QColor kAdColours[] = {Qt::red, Qt::green, Qt::blue};

class AdRotatorTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with paths in a
  // folder that was not created.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Path(const QString &name) const { return dir_.filePath(name); }

  // A loaded banner without an ad list address.
  std::unique_ptr<TAdRotator> LoadedBanner(const QString &url = QString()) const {
    // Path("cache") is only a name here; the folder is not created, which lets a test check that a
    // banner without an address leaves the disk alone.
    auto banner = std::make_unique<TAdRotator>(url, Path("cache"), kDesignedLink);
    banner->resize(banner->sizeHint());
    banner->Loaded();
    return banner;
  }

  // Appends three ads with red, green and blue pictures; ad i links to ".../ad<i>".
  void AddThreeAds(TAdRotator &banner, qint32 interval = 15000) const {
    // An ASSERT in here returns from this helper only, so the calling test goes on with fewer ads.
    for (int i = 0; i < 3; ++i) {
      const QString picture = Path(QStringLiteral("ad%1.jpg").arg(i));
      ASSERT_TRUE(WriteJpeg(picture, kAdColours[i]));
      // The picture has to be on disk before this call, because the first ad added is shown at
      // once and a picture that cannot be loaded brings up the default instead.
      banner.AddAd({QStringLiteral("http://partner.test/ad%1").arg(i), picture, interval});
    }
  }

  QTemporaryDir dir_;
};

TEST_F(AdRotatorTest, WithoutAnAddressTheBuiltInPictureShowsAndNothingIsFetched) {
  const auto banner = LoadedBanner();
  EXPECT_EQ(banner->ShownIndex(), -1);
  EXPECT_EQ(banner->Picture().size(), QSize(644, 48));
  EXPECT_EQ(banner->HRef(), kDesignedLink);
  EXPECT_EQ(banner->DisplayTime(), 30000);
  EXPECT_TRUE(banner->TimerRunning());
  EXPECT_EQ(banner->UpdateThread(), nullptr);
  // The folder was named but not made by the fixture, so its absence shows that loading without an
  // address wrote no cache.
  EXPECT_FALSE(QDir(Path("cache")).exists());
}

TEST_F(AdRotatorTest, FirstAdShowsAtOnceAndLaterAdsWait) {
  const auto banner = LoadedBanner();
  AddThreeAds(*banner);
  EXPECT_EQ(banner->Ads().size(), 3);
  EXPECT_EQ(banner->ShownIndex(), 0);
  EXPECT_TRUE(ShowsColour(banner->Picture(), Qt::red));
  EXPECT_EQ(banner->HRef(), "http://partner.test/ad0");
  EXPECT_EQ(banner->DisplayTime(), 15000);
  EXPECT_TRUE(banner->TimerRunning());
}

struct StepCase {
  const char *name;
  int from; // -1: the default shows
  bool forward;
  // Also the index into kAdColours and the number in the expected link, so it has to name a real
  // ad and cannot be -1.
  int to;
};

TEST_F(AdRotatorTest, StepsWrapAroundInBothDirections) {
  const StepCase cases[] = {
      {"forward from the default", -1, true, 0}, {"forward", 1, true, 2},
      {"forward past the last", 2, true, 0},     {"backward", 1, false, 0},
      {"backward past the first", 0, false, 2},  {"backward from the default", -1, false, 2},
  };
  for (const StepCase &c : cases) {
    // A fresh banner for each case keeps the position of the case before from deciding where the
    // step starts.
    const auto banner = LoadedBanner();
    AddThreeAds(*banner);
    // The default is brought up although three ads are present, so a step from -1 has somewhere to
    // go: forward lands on 0, backward on 2.
    if (c.from < 0) {
      banner->ShowDefault();
    } else {
      banner->ShowAd(c.from);
    }
    // The spy starts after the ads were added and the starting point was chosen, so it counts the
    // one step and not the changes that set it up.
    QSignalSpy rotated(banner.get(), &TAdRotator::OnRotate);
    c.forward ? banner->StepForward() : banner->StepBackward();
    EXPECT_EQ(banner->ShownIndex(), c.to) << c.name;
    EXPECT_TRUE(ShowsColour(banner->Picture(), kAdColours[c.to])) << c.name;
    EXPECT_EQ(banner->HRef(), QStringLiteral("http://partner.test/ad%1").arg(c.to)) << c.name;
    EXPECT_EQ(rotated.count(), 1) << c.name;
  }
}

TEST_F(AdRotatorTest, PictureThatCannotBeLoadedShowsTheDefault) {
  // The format argument outranks the file extension, giving a valid PNG under a .jpg name: the
  // banner is expected to refuse it for its content.
  const QString png = Path("png.jpg");
  ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(png, "PNG"));
  ASSERT_TRUE(testing::WriteFileBytes(Path("empty.jpg"), {}));
  const QString pictures[] = {Path("missing.jpg"), png, Path("empty.jpg")};
  for (const QString &picture : pictures) {
    const auto banner = LoadedBanner();
    // 12000 differs from the ad's 15000 and from the initial 30000, so the display time below
    // reveals whose interval was used.
    banner->SetInterval(12000);
    banner->AddAd({"http://partner.test/bad", picture, 15000});
    EXPECT_EQ(banner->ShownIndex(), -1) << picture.toStdString();
    EXPECT_EQ(banner->HRef(), kDesignedLink) << picture.toStdString();
    EXPECT_EQ(banner->Picture().size(), QSize(644, 48)) << picture.toStdString();
    EXPECT_EQ(banner->DisplayTime(), 12000) << picture.toStdString();
  }
}

TEST_F(AdRotatorTest, IntervalZeroIsRefused) {
  const auto banner = LoadedBanner();
  EXPECT_THROW(banner->SetInterval(0), std::invalid_argument);
  EXPECT_EQ(banner->Interval(), 30000u);
  banner->SetInterval(4000);
  // The new interval is checked through the default, whose display time comes from the banner and
  // not from an ad.
  banner->ShowDefault();
  EXPECT_EQ(banner->DisplayTime(), 4000);
}

TEST_F(AdRotatorTest, TimerStepsForwardThroughTheAdsAndWraps) {
  const auto banner = LoadedBanner();
  // At 20 ms an ad the timer passes 0 to 1, 1 to 2 and 2 back to 0 within a short test.
  AddThreeAds(*banner, 20);
  for (const int next : {1, 2, 0}) {
    EXPECT_TRUE(WaitUntil([&] { return banner->ShownIndex() == next; })) << next;
  }
}

TEST_F(AdRotatorTest, InactiveBannerStopsItsTimerAndSwitchingOnStepsAtOnce) {
  const auto banner = LoadedBanner();
  AddThreeAds(*banner);
  banner->SetActive(false);
  // An inactive banner can still be told to show an ad, but doing so must not restart the timer.
  // From ad 1 the switch to active then steps to ad 2.
  banner->ShowAd(1);
  EXPECT_FALSE(banner->TimerRunning());
  QSignalSpy rotated(banner.get(), &TAdRotator::OnRotate);
  banner->SetActive(true);
  EXPECT_EQ(rotated.count(), 1);
  EXPECT_EQ(banner->ShownIndex(), 2);
  EXPECT_TRUE(banner->TimerRunning());
}

TEST_F(AdRotatorTest, DisplayTimeOfZeroOrLessKeepsTheAdUntilTheNextStep) {
  // An ad with 0 or -5000 is still shown, but it starts no timer, so only an explicit step would
  // replace it.
  for (const qint32 interval : {0, -5000}) {
    const auto banner = LoadedBanner();
    AddThreeAds(*banner, interval);
    EXPECT_EQ(banner->ShownIndex(), 0) << interval;
    EXPECT_FALSE(banner->TimerRunning()) << interval;
  }
}

TEST_F(AdRotatorTest, NewAddressOrCacheFolderEmptiesTheAds) {
  // Both changes make the present ads stale, since they came from another list or their pictures
  // lie in another folder.
  const std::function<void(TAdRotator &)> changes[] = {
      [](TAdRotator &banner) { banner.SetAdListUrl("http://ads.test/other.txt"); },
      [this](TAdRotator &banner) { banner.SetLocalCacheDir(Path("other")); },
  };
  for (const auto &change : changes) {
    const auto banner = LoadedBanner();
    AddThreeAds(*banner);
    change(*banner);
    EXPECT_TRUE(banner->Ads().isEmpty());
  }
}

TEST_F(AdRotatorTest, CacheFolderEndsInASlashAndDotSlashMeansTheCurrentFolder) {
  // Each pair is the folder as set and as read back. A slash is added only where it is lacking,
  // and an empty name stays empty instead of becoming "/".
  const std::pair<QString, QString> cases[] = {
      {"./AdRotator", QDir::currentPath() + "/AdRotator/"},
      {"/var/tmp/ads", "/var/tmp/ads/"},
      {"/var/tmp/ads/", "/var/tmp/ads/"},
      {"", ""},
  };
  const auto banner = LoadedBanner();
  for (const auto &[set, kept] : cases) {
    banner->SetLocalCacheDir(set);
    EXPECT_EQ(banner->LocalCacheDir(), kept) << set.toStdString();
  }
  EXPECT_TRUE(TAdRotator::DefaultCacheDir().endsWith("/AdRotator/"));
}

TEST_F(AdRotatorTest, StepWithoutAdsShowsTheDefaultAndStartsAnUpdate) {
  // The test counts on this address giving no list, so the update started by loading ends without
  // ads.
  const auto banner = LoadedBanner("http://127.0.0.1:1/ads.txt");
  EXPECT_NE(banner->UpdateThread(), nullptr);
  // The update is already under way here, yet its one finishing signal still has to reach a spy
  // attached before the wait.
  QSignalSpy finished(banner.get(), &TAdRotator::UpdateFinished);
  EXPECT_TRUE(WaitForUpdate(*banner));
  EXPECT_EQ(finished.count(), 1);
  EXPECT_TRUE(banner->Ads().isEmpty());
  EXPECT_EQ(banner->ShownIndex(), -1);
  // With no ads to step to, the step itself begins another update, which is waited for so that the
  // banner does not go away in the middle of it.
  banner->StepBackward();
  EXPECT_NE(banner->UpdateThread(), nullptr);
  EXPECT_TRUE(WaitForUpdate(*banner));
}

TEST_F(AdRotatorTest, LinkAndPictureSetBeforeLoadingAreTheDefaultsToReturnTo) {
  // Built by hand because LoadedBanner() has already called Loaded(), and the link and picture
  // count as defaults only when set before that call.
  TAdRotator banner(QString(), Path("cache"), kDesignedLink);
  QPixmap own(30, 10);
  own.fill(Qt::blue);
  banner.SetHRef("https://own.test/");
  banner.SetPicture(own);
  banner.Loaded();
  AddThreeAds(banner);
  // A link set after loading changes what shows now but not the default, so ShowDefault() goes
  // back to the earlier one.
  banner.SetHRef("https://changed.test/");
  banner.ShowDefault();
  EXPECT_EQ(banner.HRef(), "https://own.test/");
  EXPECT_TRUE(ShowsColour(banner.Picture(), Qt::blue));
}

TEST_F(AdRotatorTest, ClickOpensTheShownLinkOnlyWhenItIsAWebLink) {
  const std::pair<QString, bool> cases[] = {
      {"http://partner.test/a", true},  {"https://partner.test/b?x=1", true},
      {"HTTPS://partner.test/C", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {"mailto:ads@partner.test", false},
      {"ftp://partner.test/x", false},  {"partner.test/no-scheme", false},
  };
  const QString picture = Path("ad.jpg");
  ASSERT_TRUE(WriteJpeg(picture, Qt::red));
  for (const auto &[link, opened] : cases) {
    // The refused schemes are listed too, so an empty result means that the banner opened nothing
    // and not that nobody was recording.
    testing::OpenedUrls urls({"http", "https", "file", "javascript", "mailto", "ftp"});
    const auto banner = LoadedBanner();
    banner->AddAd({link, picture, 15000});
    // Without this check a click on the default would open the designed link and be mistaken for a
    // result of the case.
    ASSERT_EQ(banner->ShownIndex(), 0);
    QTest::mouseClick(banner.get(), Qt::LeftButton);
    ASSERT_EQ(urls.urls().size(), opened ? 1 : 0) << link.toStdString();
    if (opened) {
      EXPECT_EQ(urls.urls().first(), QUrl(link)) << link.toStdString();
    }
  }
}

TEST_F(AdRotatorTest, ClickOnTheDefaultOpensTheDesignedLink) {
  testing::OpenedUrls urls({"http", "https"});
  const auto banner = LoadedBanner();
  QTest::mouseClick(banner.get(), Qt::LeftButton);
  // The right button must add nothing, so the count below stays at the one opening of the left
  // click.
  QTest::mouseClick(banner.get(), Qt::RightButton);
  ASSERT_EQ(urls.urls().size(), 1);
  EXPECT_EQ(urls.urls().first(), QUrl(kDesignedLink));
}

} // namespace
} // namespace vantrel
