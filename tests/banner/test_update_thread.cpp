// The update thread against a real HTTP server on 127.0.0.1: the ad list and its pictures, the
// cache folder and its "adlist.txt", 304 answers, clean-up, and the banner going away.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <memory>

#include "banner/ad_list.h"
#include "banner/uAdRotator.h"
#include "tests/banner/banner_fixture.h"

namespace vantrel {
namespace {

using testing::AdServer;
using testing::ReadFileBytes;
using testing::ShowsColour;
using testing::WaitForUpdate;
using testing::WriteFileBytes;
using testing::WriteJpeg;

const QString kDesignedLink = QStringLiteral("http://partner.test/offer");
const QString kPictureAccept = QStringLiteral("image/jpeg,image/pjpeg");

class UpdateThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(site_.isValid());
    ASSERT_TRUE(work_.isValid());
    ASSERT_TRUE(server_.Running());
  }

  QString Site(const QString &name) const { return site_.filePath(name); }
  // Without a name this gives the cache folder itself, ending in a slash. The folder is not
  // created here, so its contents come from the test or from the update.
  QString Cache(const QString &name = QString()) const {
    return work_.filePath(QStringLiteral("cache/") + name);
  }
  QString ListUrl() const { return server_.Url("ads.txt"); }

  void WriteList(const QStringList &lines) const {
    // Lines end in CR LF as served, while the cached list is expected with plain LF, so the tests
    // also cover the change of line ends.
    ASSERT_TRUE(WriteFileBytes(Site("ads.txt"), lines.join("\r\n").toUtf8() + "\r\n"));
  }

  // A banner on the ad list that has finished its first update.
  std::unique_ptr<TAdRotator> UpdatedBanner(const QString &url) const {
    auto banner = std::make_unique<TAdRotator>(url, Cache(), kDesignedLink);
    banner->Loaded();
    // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(WaitForUpdate(*banner));
    return banner;
  }

  QStringList CachedFiles() const {
    // Folders are listed along with files and the order is by name, so a stray entry of either
    // kind breaks an exact comparison.
    return QDir(Cache()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }

  QTemporaryDir site_;
  QTemporaryDir work_;
  // Has to stay below site_: its initialiser reads that folder's path, and the reverse order of
  // destruction ends the server before the folder is removed.
  AdServer server_{site_.path()};
};

void ExpectAd(const TAd &ad, const QString &href, const QString &image_src, qint32 interval) {
  EXPECT_EQ(ad.HRef, href);
  EXPECT_EQ(ad.ImageSrc, image_src);
  EXPECT_EQ(ad.Interval, interval);
}

TEST_F(UpdateThreadTest, FetchesTheUsableLinesAndCachesTheirPictures) {
  ASSERT_TRUE(WriteJpeg(Site("pics/Banner1.JPG"), Qt::red));
  ASSERT_TRUE(WriteJpeg(Site("pics/abc.jpg"), Qt::green));
  ASSERT_TRUE(WriteJpeg(Site("pics/two.jpg"), Qt::blue));
  ASSERT_TRUE(WriteFileBytes(Site("pics/anim.gif"), "GIF89a"));
  // The server answers a folder's address without its final "/" with a redirect.
  ASSERT_TRUE(QDir().mkpath(Site("pics/moved.jpg")));
  // Of these seven lines only the first and the last become ads. The GIF and the line without a
  // display time are passed over, the blank line holds nothing, one picture is missing and one
  // answers with a redirect.
  WriteList({
      server_.Url("pics/Banner1.JPG") + " http://partner.test/one 15",
      server_.Url("pics/anim.gif") + " http://partner.test/gif 10",
      server_.Url("pics/two.jpg") + " http://partner.test/two",
      "",
      server_.Url("pics/missing.jpg") + " http://partner.test/missing 5",
      server_.Url("pics/moved.jpg") + " http://partner.test/moved 5",
      server_.Url("pics/abc.jpg") + " \"http://partner.test/three and more\" abc",
  });
  const auto banner = UpdatedBanner(ListUrl());

  ASSERT_EQ(banner->Ads().size(), 2);
  // The name is cached in lower case, and the 15 seconds of the list become 15000 milliseconds.
  ExpectAd(banner->Ads()[0], "http://partner.test/one", Cache("banner1.jpg"), 15000);
  // The quotes keep a link with spaces together and are then dropped. "abc" is no number, so the
  // ad gets 30 seconds, which is 30000 here.
  ExpectAd(banner->Ads()[1], "http://partner.test/three and more", Cache("abc.jpg"), 30000);
  EXPECT_EQ(banner->ShownIndex(), 0);
  EXPECT_TRUE(ShowsColour(banner->Picture(), Qt::red));
  EXPECT_EQ(banner->DisplayTime(), 15000);
  EXPECT_TRUE(banner->TimerRunning());
  EXPECT_EQ(CachedFiles(), QStringList({"abc.jpg", "adlist.txt", "banner1.jpg"}));
  EXPECT_EQ(ReadFileBytes(Cache("banner1.jpg")), ReadFileBytes(Site("pics/Banner1.JPG")));

  const QList<AdServer::Request> list = server_.RequestsOf("ads.txt");
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].accept, "*/*");
  for (const QString picture : {"pics/Banner1.JPG", "pics/abc.jpg", "pics/missing.jpg"}) {
    const QList<AdServer::Request> got = server_.RequestsOf(picture);
    ASSERT_EQ(got.size(), 1) << picture.toStdString();
    EXPECT_EQ(got[0].accept, kPictureAccept) << picture.toStdString();
    // The cache was empty, so there was no write time to send with the request.
    EXPECT_EQ(got[0].if_modified_since, "") << picture.toStdString();
  }
  // These two lines are rejected from their text alone, before a request is made.
  EXPECT_TRUE(server_.RequestsOf("pics/anim.gif").isEmpty());
  EXPECT_TRUE(server_.RequestsOf("pics/two.jpg").isEmpty());
  EXPECT_EQ(server_.RequestsOf("pics/moved.jpg").size(), 1);
  // The server would redirect to the address with the slash; no request for it means that the
  // redirect was not followed.
  EXPECT_TRUE(server_.RequestsOf("pics/moved.jpg/").isEmpty());

  // The cached list keeps every line in its place. A usable line gets the local file name instead
  // of the address and a numeric time, so "abc" turns into 30, while unusable lines, the blank one
  // included, stay as they were.
  EXPECT_EQ(QString::fromUtf8(ReadFileBytes(Cache("adlist.txt"))),
            "banner1.jpg http://partner.test/one 15\n" + server_.Url("pics/anim.gif") +
                " http://partner.test/gif 10\n" + server_.Url("pics/two.jpg") +
                " http://partner.test/two\n\n" + server_.Url("pics/missing.jpg") +
                " http://partner.test/missing 5\n" + server_.Url("pics/moved.jpg") +
                " http://partner.test/moved 5\n"
                "abc.jpg \"http://partner.test/three and more\" 30\n");
}

TEST_F(UpdateThreadTest, WithTheNetworkDownTheCachedAdsShow) {
  ASSERT_TRUE(WriteJpeg(Site("pics/Banner1.JPG"), Qt::red));
  ASSERT_TRUE(WriteJpeg(Site("pics/second.jpeg"), Qt::blue));
  WriteList({server_.Url("pics/Banner1.JPG") + " http://partner.test/one 15",
             server_.Url("pics/second.jpeg") + " \"http://partner.test/two words\" 8"});
  // The banner is a temporary that goes at the end of this statement, so its ads are kept in a
  // list of their own for the comparison below.
  const QList<TAd> online = UpdatedBanner(ListUrl())->Ads();
  ASSERT_EQ(online.size(), 2);
  // The cache was filled by the run above; from here on it is the only source of ads.
  server_.Stop();

  const auto offline = UpdatedBanner(ListUrl());
  ASSERT_EQ(offline->Ads().size(), 2);
  for (int i = 0; i < 2; ++i) {
    ExpectAd(offline->Ads()[i], online[i].HRef, online[i].ImageSrc, online[i].Interval);
  }
  EXPECT_EQ(offline->ShownIndex(), 0);
  EXPECT_TRUE(ShowsColour(offline->Picture(), Qt::red));
  offline->StepForward();
  EXPECT_TRUE(ShowsColour(offline->Picture(), Qt::blue));
  EXPECT_EQ(offline->HRef(), "http://partner.test/two words");
  // An update that fails to fetch the list must not clean up either, or the pictures it falls back
  // on would be lost.
  EXPECT_EQ(CachedFiles(), QStringList({"adlist.txt", "banner1.jpg", "second.jpeg"}));
}

TEST_F(UpdateThreadTest, WithTheNetworkDownAndNoCachedListTheDefaultStays) {
  server_.Stop();
  const auto banner = UpdatedBanner(ListUrl());
  EXPECT_TRUE(banner->Ads().isEmpty());
  EXPECT_EQ(banner->ShownIndex(), -1);
  EXPECT_EQ(banner->HRef(), kDesignedLink);
  // A failed fetch leaves no list file behind that a later start could take for a cached one.
  EXPECT_EQ(CachedFiles(), QStringList());
}

struct CachedPictureCase {
  const char *name;
  int cached_days_after_server; // the cached copy's write time against the server's file
  bool replaced;
};

TEST_F(UpdateThreadTest, CachedPictureIsAskedForOnlyIfModified) {
  // With 10 the cached copy is newer than the server's file, so the answer is 304 and the blue
  // copy stays. With -10 the server's file is newer and its red picture takes the place of the
  // blue one.
  const CachedPictureCase cases[] = {
      {"newer cached copy: 304 keeps it", 10, false},
      {"older cached copy: replaced", -10, true},
  };
  // A fixed time in whole seconds, since HTTP dates carry nothing finer and the header is compared
  // exactly below.
  const QDateTime served(QDate(2022, 3, 14), QTime(9, 26, 53), QTimeZone::utc());
  ASSERT_TRUE(WriteJpeg(Site("pics/ad.jpg"), Qt::red));
  ASSERT_TRUE(testing::SetModified(Site("pics/ad.jpg"), served));
  WriteList({server_.Url("pics/ad.jpg") + " http://partner.test/ad 20"});
  for (const CachedPictureCase &c : cases) {
    const QDateTime cached_time = served.addDays(c.cached_days_after_server);
    // The cached copy is blue and the served one red, so the colour shown tells which of them
    // survived.
    ASSERT_TRUE(WriteJpeg(Cache("ad.jpg"), Qt::blue));
    ASSERT_TRUE(testing::SetModified(Cache("ad.jpg"), cached_time));
    // The server's record runs on across the cases, so each case compares with the count from
    // before its own update.
    const qsizetype asked_before = server_.RequestsOf("pics/ad.jpg").size();

    const auto banner = UpdatedBanner(ListUrl());
    const QList<AdServer::Request> asked = server_.RequestsOf("pics/ad.jpg");
    ASSERT_EQ(asked.size(), asked_before + 1) << c.name;
    EXPECT_EQ(asked.last().if_modified_since, HttpDate(cached_time)) << c.name;
    ASSERT_EQ(banner->Ads().size(), 1) << c.name;
    ExpectAd(banner->Ads()[0], "http://partner.test/ad", Cache("ad.jpg"), 20000);
    EXPECT_TRUE(ShowsColour(banner->Picture(), c.replaced ? Qt::red : Qt::blue)) << c.name;
    // The bytes must match the server's file exactly when the case expects a replacement, and
    // differ when it does not.
    EXPECT_EQ(ReadFileBytes(Cache("ad.jpg")) == ReadFileBytes(Site("pics/ad.jpg")), c.replaced)
        << c.name;
  }
}

TEST_F(UpdateThreadTest, CachedPicturesNoLongerListedAreDeleted) {
  ASSERT_TRUE(WriteJpeg(Site("pics/kept.jpg"), Qt::red));
  WriteList({server_.Url("pics/kept.jpg") + " http://partner.test/kept 15"});
  // The names cover both extensions and upper case, so the clean-up has to match without regard to
  // case. The one listed name must survive it.
  for (const QString old : {"old.jpg", "OLD2.JPG", "older.jpeg", "kept.jpg"}) {
    ASSERT_TRUE(WriteJpeg(Cache(old), Qt::green));
  }
  ASSERT_TRUE(WriteFileBytes(Cache("notes.txt"), "keep me"));
  // A folder with a picture's name tests that the clean-up goes by kind as well as by extension.
  ASSERT_TRUE(QDir().mkpath(Cache("folder.jpg")));

  const auto banner = UpdatedBanner(ListUrl());
  ASSERT_EQ(banner->Ads().size(), 1);
  EXPECT_EQ(CachedFiles(), QStringList({"adlist.txt", "folder.jpg", "kept.jpg", "notes.txt"}));
}

TEST_F(UpdateThreadTest, PictureNamesThatAreNotPlainFileNamesAreRefused) {
  ASSERT_TRUE(WriteJpeg(Site("pics/good.jpg"), Qt::red));
  // On Linux a backslash is an ordinary character in a file name, so the server really can deliver
  // these files and only the banner's own check keeps them out.
  ASSERT_TRUE(WriteJpeg(Site("pics/sub\\evil.jpg"), Qt::blue));
  ASSERT_TRUE(WriteJpeg(Site("pics/..\\..\\escape.jpg"), Qt::blue));
  WriteList({
      server_.Url("pics/sub\\evil.jpg") + " http://partner.test/evil 5",
      server_.Url("pics/..\\..\\escape.jpg") + " http://partner.test/escape 5",
      "..\\..\\escape.jpg http://partner.test/bare 5",
      server_.Url("pics/good.jpg") + " http://partner.test/good 5",
  });
  const auto banner = UpdatedBanner(ListUrl());

  ASSERT_EQ(banner->Ads().size(), 1);
  EXPECT_EQ(banner->Ads()[0].HRef, "http://partner.test/good");
  EXPECT_EQ(CachedFiles(), QStringList({"adlist.txt", "good.jpg"}));
  // Looks one level above the cache, where a name leading upwards could have left a file.
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({"cache"}));
  // One request for the list and one for the good picture: the refused names were dropped before
  // being asked for.
  ASSERT_EQ(server_.Requests().size(), 2);
  EXPECT_EQ(server_.Requests()[1].path, "/pics/good.jpg");
}

TEST_F(UpdateThreadTest, BannerGoingAwayMidUpdateEndsTheThreadWithoutHandingOver) {
  ASSERT_TRUE(WriteJpeg(Site("pics/ad.jpg"), Qt::red));
  WriteList({server_.Url("pics/ad.jpg") + " http://partner.test/ad 15"});
  // Serves as a witness: a completed update deletes unlisted pictures, so this file remains only
  // if the update ended before its clean-up.
  ASSERT_TRUE(WriteJpeg(Cache("unlisted.jpg"), Qt::green));
  auto banner = std::make_unique<TAdRotator>(ListUrl(), Cache(), kDesignedLink);
  banner->Loaded();
  // The pointer turns null when the thread object is deleted, so the end of the thread can be
  // watched after the banner is gone.
  const QPointer<TUpdateThread> thread = banner->UpdateThread();
  ASSERT_FALSE(thread.isNull());

  // Without letting the banner's thread run, the update cannot hand its ad over: it waits
  // inside the picture's request or at the hand-over while the banner goes away.
  QDeadlineTimer deadline(20000);
  while (server_.RequestsOf("pics/ad.jpg").isEmpty() && !deadline.hasExpired()) {
    QThread::msleep(10);
  }
  ASSERT_FALSE(server_.RequestsOf("pics/ad.jpg").isEmpty());
  banner.reset();

  // Waiting for the null pointer shows that the thread ended and was deleted although the banner
  // that started it no longer exists.
  EXPECT_TRUE(testing::WaitUntil([&thread] { return thread.isNull(); }));
  EXPECT_TRUE(QFileInfo::exists(Cache("unlisted.jpg")));
}

} // namespace
} // namespace vantrel
