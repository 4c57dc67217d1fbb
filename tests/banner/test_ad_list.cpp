// Ad list lines: fields, local picture names, the usable-line rules, display times, the cached
// list's lines and HTTP dates.
#include <gtest/gtest.h>

#include <QTimeZone>
#include <limits>

#include "banner/ad_list.h"

namespace vantrel {
namespace {

struct FieldsCase {
  const char *name;
  QString line;
  QStringList fields;
};

// A quote opens a quoted part only at the start of a field: ab"c keeps its quote, whereas "a b"c
// loses both and takes the c on. Inside quotes a doubled quote stands for one. Runs of blanks make
// no empty fields, so an empty field has to be written as "".
TEST(AdListTest, SplitsFieldsAtBlanksAndKeepsQuotedBlanks) {
  const FieldsCase cases[] = {
      {"plain", "a b c", {"a", "b", "c"}},
      {"runs of blanks and tabs", "  a\t\tb   c  ", {"a", "b", "c"}},
      {"quoted field with blanks", "\"x y\" z 3", {"x y", "z", "3"}},
      {"doubled quote inside quotes", "\"say \"\"hi\"\"\" 1", {"say \"hi\"", "1"}},
      {"empty quoted field", "\"\" b c", {"", "b", "c"}},
      {"text glued to a closing quote", "\"a b\"c d", {"a bc", "d"}},
      {"quote inside a plain field", "ab\"c d", {"ab\"c", "d"}},
      {"unclosed quote runs to the end", "\"open field", {"open field"}},
      {"empty line", "", {}},
      {"blanks only", " \t ", {}},
  };
  for (const FieldsCase &c : cases) {
    EXPECT_EQ(SplitAdFields(c.line), c.fields) << c.name;
  }
}

// Joining has to quote what splitting would otherwise change: blanks, tabs, empty fields and a
// leading quote. The field say "hi" holds both a blank and quotes, so it survives only when its
// inner quotes are doubled as well.
TEST(AdListTest, JoinedFieldsReadBackUnchanged) {
  const QStringList cases[] = {
      {"banner1.jpg", "http://partner.test/one", "15"},
      {"my pic.jpg", "http://partner.test/a b", "30"},
      {"a.jpg", "", "5"},
      {"\"quoted\".jpg", "say \"hi\"", "1"},
      {"tab\there.jpg", "x", "2"},
  };
  for (const QStringList &fields : cases) {
    EXPECT_EQ(SplitAdFields(JoinAdFields(fields)), fields) << fields.join('|').toStdString();
  }
  // The round trip would also succeed if each field were quoted; this pins down that plain fields
  // stay bare.
  EXPECT_EQ(JoinAdFields({"banner1.jpg", "http://partner.test/one", "15"}),
            "banner1.jpg http://partner.test/one 15");
}

// CR LF counts as one break, so a\r\nb has no empty line in the middle, and a lone CR breaks too.
// A break at the very end adds no line, but an empty line between two others is kept.
TEST(AdListTest, SplitsLinesAtEveryLineBreak) {
  EXPECT_EQ(SplitListLines(u"a\r\nb\nc\rd"), QStringList({"a", "b", "c", "d"}));
  EXPECT_EQ(SplitListLines(u"a\r\n"), QStringList({"a"}));
  EXPECT_EQ(SplitListLines(u"a\n\nb"), QStringList({"a", "", "b"}));
  EXPECT_EQ(SplitListLines(u""), QStringList());
}

// Only a name taken from behind a slash is put in lower case. Banner1.JPG without a slash comes
// back as it is, which is why UsableLinesAndTheirDisplayTimes expects such a line to be refused.
// An address ending in a slash leaves an empty name.
TEST(AdListTest, LocalNameIsTheLowerCaseLastPartOfTheAddress) {
  const std::pair<QString, QString> cases[] = {
      {"http://ads.test/pics/Banner1.JPG", "banner1.jpg"},
      {"http://ads.test/Pics/Deep/Ad.Jpeg", "ad.jpeg"},
      {"Banner1.JPG", "Banner1.JPG"},
      {"http://ads.test/pics/", ""},
  };
  for (const auto &[picture, local_name] : cases) {
    EXPECT_EQ(LocalPictureName(picture), local_name) << picture.toStdString();
  }
}

// Both kinds of slash are refused, as are "." and "..", so a plain name cannot lead to another
// folder. Leading dots alone do no harm: "..jpg" is an ordinary name.
TEST(AdListTest, PlainFileNamesOnly) {
  // The null character is put in front through QChar, since a C string literal would end at it and
  // the case would test an empty name instead.
  const std::pair<QString, bool> cases[] = {
      {"banner1.jpg", true},
      {"..jpg", true},
      {"my pic.jpg", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b.jpg", false},
      {"..\\..\\evil.jpg", false},
      {QString("a\x01.jpg"), false},
      {QString("a\x7f.jpg"), false},
      {QString(QChar(0)) + "a.jpg", false},
  };
  for (const auto &[name, plain] : cases) {
    EXPECT_EQ(IsPlainFileName(name), plain) << name.toStdString();
  }
}

// For a refused line local_name and seconds are fillers that the test does not compare.
struct LineCase {
  const char *name;
  QString line;
  bool usable;
  QString local_name;
  qint32 seconds;
};

// A usable line has at least three fields, a link, and a picture whose local name is plain and
// ends in lower-case .jpg or .jpeg. Bad seconds do not refuse it: text that is no whole 32-bit
// number gives 30. So 2147483647 is kept, 2147483648 becomes 30, and -5 stays negative.
TEST(AdListTest, UsableLinesAndTheirDisplayTimes) {
  const LineCase cases[] = {
      {"jpg in upper case", "http://ads.test/pics/Banner1.JPG http://partner.test/ 15", true,
       "banner1.jpg", 15},
      {"jpeg", "http://ads.test/a.jpeg http://partner.test/ 7", true, "a.jpeg", 7},
      {"gif", "http://ads.test/pics/anim.gif http://partner.test/ 10", false, "", 0},
      {"two fields", "http://ads.test/pics/two.jpg http://partner.test/", false, "", 0},
      {"empty address", "\"\" http://partner.test/ 10", false, "", 0},
      {"empty link", "http://ads.test/a.jpg \"\" 10", false, "", 0},
      {"no extension", "http://ads.test/jpg http://partner.test/ 10", false, "", 0},
      {"jpg inside the name", "http://ads.test/a.jpg.png http://partner.test/ 10", false, "", 0},
      {"upper-case name without a slash", "Banner1.JPG http://partner.test/ 10", false, "", 0},
      {"cached local name", "banner1.jpg http://partner.test/ 15", true, "banner1.jpg", 15},
      {"backslashes in the name", "http://ads.test/x\\..\\evil.jpg http://partner.test/ 5", false,
       "", 0},
      {"control character", "\"http://ads.test/a\x01.jpg\" http://partner.test/ 5", false, "", 0},
      {"abc", "http://ads.test/a.jpg http://partner.test/ abc", true, "a.jpg", 30},
      {"fraction", "http://ads.test/a.jpg http://partner.test/ 1.5", true, "a.jpg", 30},
      {"empty seconds", "http://ads.test/a.jpg http://partner.test/ \"\"", true, "a.jpg", 30},
      {"beyond 32 bits", "http://ads.test/a.jpg http://partner.test/ 2147483648", true, "a.jpg",
       30},
      {"largest", "http://ads.test/a.jpg http://partner.test/ 2147483647", true, "a.jpg",
       2147483647},
      {"plus sign", "http://ads.test/a.jpg http://partner.test/ +15", true, "a.jpg", 15},
      {"minus sign", "http://ads.test/a.jpg http://partner.test/ -5", true, "a.jpg", -5},
      {"bare sign", "http://ads.test/a.jpg http://partner.test/ -", true, "a.jpg", 30},
      {"extra fields", "http://ads.test/a.jpg http://partner.test/ 9 more", true, "a.jpg", 9},
  };
  for (const LineCase &c : cases) {
    const std::optional<AdLine> ad = ParseAdLine(c.line);
    ASSERT_EQ(ad.has_value(), c.usable) << c.name;
    // A refused line has no value to look into, so its other columns are skipped.
    if (ad) {
      EXPECT_EQ(ad->local_name, c.local_name) << c.name;
      EXPECT_EQ(ad->seconds, c.seconds) << c.name;
      // The usable cases all share this link, so the table has no column for it.
      EXPECT_EQ(ad->link, "http://partner.test/") << c.name;
    }
  }
}

// The cached line carries the local name in place of the address and the seconds already worked
// out, so abc is stored as 30. Parsing it again must yield the same ad, which works because the
// stored name is already in lower case and needs no slash.
TEST(AdListTest, CachedLineNamesTheLocalFile) {
  const AdLine ad =
      ParseAdLine(u"\"http://ads.test/pics/My Pic.JPG\" \"http://partner.test/a b\" abc").value();
  EXPECT_EQ(CachedAdLine(ad), "\"my pic.jpg\" \"http://partner.test/a b\" 30");
  const AdLine cached = ParseAdLine(CachedAdLine(ad)).value();
  EXPECT_EQ(cached.local_name, "my pic.jpg");
  EXPECT_EQ(cached.link, "http://partner.test/a b");
  EXPECT_EQ(cached.seconds, 30);
}

// The product is held at the 32-bit limits instead of wrapping: 3000000 s would be 3000000000 ms,
// above the largest value, 2147483647.
TEST(AdListTest, DisplayTimeInMillisecondsStaysIn32Bits) {
  EXPECT_EQ(AdIntervalMs(15), 15000);
  EXPECT_EQ(AdIntervalMs(0), 0);
  EXPECT_EQ(AdIntervalMs(3000000), std::numeric_limits<qint32>::max());
  EXPECT_EQ(AdIntervalMs(-3000000), std::numeric_limits<qint32>::min());
}

// The moment is converted to UTC before any part is written: 01:30 on 1 January 2024 at two hours
// ahead is 23:30 on 31 December 2023, which changes weekday, day, month and year. Milliseconds are
// cut off, not rounded, so 5.999 s stays 05.
TEST(AdListTest, HttpDatesAreImfFixdatesInUtc) {
  const std::pair<QDateTime, QString> cases[] = {
      {QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc()),
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59), QTimeZone::utc()),
       "Tue, 29 Feb 2000 23:59:59 GMT"},
      {QDateTime(QDate(2024, 1, 1), QTime(1, 30, 0), QTimeZone(2 * 3600)),
       "Sun, 31 Dec 2023 23:30:00 GMT"},
      {QDateTime(QDate(2031, 7, 4), QTime(12, 0, 5, 999), QTimeZone::utc()),
       "Fri, 04 Jul 2031 12:00:05 GMT"},
  };
  for (const auto &[moment, text] : cases) {
    EXPECT_EQ(HttpDate(moment), text);
  }
}

} // namespace
} // namespace vantrel
