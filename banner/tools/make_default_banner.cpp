// Draws the banner's built-in picture (twice the toolbar size of the banner, 644 x 48) into the
// PNG file named on the command line.
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// The drawing functions use fixed pixel positions made for this size, so a new size means new
// positions there too.
constexpr int kWidth = 644;
constexpr int kHeight = 48;
const QColor kInk(0x0b, 0x2e, 0x4a);
const QColor kSea(0x14, 0x7d, 0x8f);
const QColor kPaper(0xf5, 0xf8, 0xfa);
const QColor kAccent(0xf2, 0x9b, 0x1d);

QString FontFamily(const char *file, const char *fallback) {
  // A file that cannot be loaded gives the id -1, for which the family list is empty, and the
  // fallback name is used.
  const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString::fromLatin1(fallback) : families.first();
}

void DrawBackground(QPainter &painter) {
  QLinearGradient sky(0, 0, kWidth, 0);
  sky.setColorAt(0.0, kInk);
  sky.setColorAt(1.0, kSea);
  painter.fillRect(0, 0, kWidth, kHeight, sky);
  // A faint white line, 40 of 255 in opacity; centred on y 47 and 2 wide, it covers the bottom two
  // rows.
  painter.setPen(QPen(QColor(255, 255, 255, 40), 2));
  painter.drawLine(0, kHeight - 1, kWidth, kHeight - 1);
}

// A page with a folded corner and a round arrow bringing it back.
void DrawIcon(QPainter &painter) {
  QPainterPath page;
  page.moveTo(14, 6);
  page.lineTo(34, 6);
  page.lineTo(42, 14);
  page.lineTo(42, 42);
  page.lineTo(14, 42);
  page.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(kPaper);
  painter.drawPath(page);
  painter.setBrush(QColor(0xc9, 0xd6, 0xdf));
  // The fold fills the triangle just inside the corner that the outline cuts off from (34, 6) to
  // (42, 14).
  painter.drawPolygon(QPolygonF({QPointF(34, 6), QPointF(42, 14), QPointF(34, 14)}));
  painter.setPen(QPen(kAccent, 3.2, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc runs from
  // 100 to 380 degrees, leaving a gap at the upper right into which the arrow head points.
  painter.drawArc(QRectF(20, 17, 16, 16), 100 * 16, 280 * 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kAccent);
  painter.drawPolygon(QPolygonF({QPointF(24, 13.5), QPointF(31, 17), QPointF(24.5, 21.5)}));
}

void DrawText(QPainter &painter, const QString &family) {
  QFont name(family);
  // Pixel sizes keep the text independent of the screen's resolution, which point sizes would not.
  name.setPixelSize(25);
  name.setBold(true);
  painter.setFont(name);
  painter.setPen(Qt::white);
  // The slogan starts at x 168, so the name has 114 pixels of its 130 pixel box before the two
  // would touch.
  painter.drawText(QRect(54, 0, 130, kHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Vantrel"));
  QFont line(family);
  line.setPixelSize(17);
  painter.setFont(line);
  painter.setPen(QColor(0xdc, 0xea, 0xf0));
  painter.drawText(QRect(168, 0, 330, kHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Deleted files back from FAT and NTFS"));
}

void DrawButton(QPainter &painter, const QString &family) {
  const QRectF pill(512, 9, 120, 30);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kAccent);
  // A radius of 15 is half the height of 30, which makes both ends half circles.
  painter.drawRoundedRect(pill, 15, 15);
  QFont label(family);
  label.setPixelSize(16);
  label.setBold(true);
  painter.setFont(label);
  painter.setPen(kInk);
  painter.drawText(pill, Qt::AlignCenter, QStringLiteral("Learn more \u203a"));
}

} // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  // The application object has already taken Qt's own options out of argc and argv, so just the
  // path is counted here.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_default_banner <png>\n");
    return 2;
  }
  const QString family =
      FontFamily("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "Sans Serif");
  // Called only to register the bold face, so that setBold can find it in the same family.
  FontFamily("/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf", "Sans Serif");
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The new image holds undefined pixels; the background covers all of it and therefore has to
  // come first.
  DrawBackground(painter);
  DrawIcon(painter);
  DrawText(painter, family);
  DrawButton(painter, family);
  painter.end();
  return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
