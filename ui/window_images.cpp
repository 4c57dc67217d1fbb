/*
 * Builds the window's pixmaps and icons, painting check boxes, document pages and the crossed
 * folder itself and taking the other folder, drive and computer icons from the style. Flags are
 * loaded from a system folder. The returned arrays are addressed by position, so their order must
 * not change. The sizes of 13 and 16 pixels are shared by the drawing code, whose path coordinates
 * are fixed numbers and do not follow them.
 */
#include "ui/window_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace vantrel {

namespace {

constexpr int kCheckSize = 13;
constexpr int kIconSize = 16;

QPixmap CheckBox(bool ticked) {
  QPixmap box(kCheckSize, kCheckSize);
  box.fill(Qt::transparent);
  QPainter painter(&box);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QColor(0x1c, 0x51, 0x80));
  painter.setBrush(Qt::white);
  // The one-pixel outline is drawn half outside the given rectangle, to the right and below, so a
  // size of 12 fills all 13 pixels; 13 would lose two edges.
  painter.drawRect(0, 0, kCheckSize - 1, kCheckSize - 1);
  if (ticked) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor(0x21, 0xa1, 0x21), 2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath tick;
    tick.moveTo(3, 6.5);
    tick.lineTo(5.5, 9);
    tick.lineTo(10, 3.5);
    painter.drawPath(tick);
  }
  return box;
}

QIcon Crossed(const QIcon &icon) {
  QPixmap picture = icon.pixmap(kIconSize, kIconSize);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(0xc6, 0x28, 0x28), 2.0));
  // The cross covers only the lower right quarter, so the icon beneath stays recognisable.
  painter.drawLine(QPointF(8, 8), QPointF(15, 15));
  painter.drawLine(QPointF(15, 8), QPointF(8, 15));
  return QIcon(picture);
}

// A small document picture with a coloured band: the colour tells the kind of group.
QIcon DocumentImage(const QColor &band) {
  QPixmap picture(kIconSize, kIconSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath page;
  page.moveTo(3.5, 1.5);
  page.lineTo(10, 1.5);
  page.lineTo(13.5, 5);
  page.lineTo(13.5, 14.5);
  page.lineTo(3.5, 14.5);
  page.closeSubpath();
  painter.setPen(QColor(0x70, 0x70, 0x70));
  painter.setBrush(Qt::white);
  painter.drawPath(page);
  painter.fillRect(QRectF(4, 9, 9, 5), band);
  return QIcon(picture);
}

// Colour of a group's band: graphics, documents, archives, media, the rest.
QColor GroupColour(int group) {
  if (group >= 1 && group <= 18)
    return QColor(0x2e, 0x8b, 0x57);
  // Group 66 lies outside the run from 1 to 18 but shares its colour.
  if (group == 66)
    return QColor(0x2e, 0x8b, 0x57);
  if (group >= 19 && group <= 46)
    return QColor(0x2b, 0x5c, 0xb8);
  if (group >= 47 && group <= 52)
    return QColor(0xb8, 0x86, 0x0b);
  if (group >= 53 && group <= 61)
    return QColor(0x8e, 0x44, 0xad);
  if (group == 67)
    return QColor(0xc0, 0x39, 0x2b);
  // Groups 62 to 65, those above 67 and those below 1 end up here.
  return QColor(0x90, 0x90, 0x90);
}

} // namespace

std::array<QPixmap, 3> CheckMarkImages() {
  const QPixmap empty = CheckBox(false);
  return {empty, CheckBox(true), empty};
}

std::array<QIcon, 4> FolderImages(const QStyle &style) {
  const QIcon folder = style.standardIcon(QStyle::SP_DirIcon);
  return {style.standardIcon(QStyle::SP_ComputerIcon), style.standardIcon(QStyle::SP_DriveHDIcon),
          folder, Crossed(folder)};
}

QIcon WithStateImage(const QPixmap &state, const QIcon &icon) {
  // The canvas is 13 + 3 + 16 = 32 pixels wide and 16 high. The state image sits at y = (16 - 13)
  // / 2 = 1, and the icon starts at x = 16.
  QPixmap picture(kCheckSize + 3 + kIconSize, kIconSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.drawPixmap(0, (kIconSize - kCheckSize) / 2, state);
  painter.drawPixmap(kCheckSize + 3, 0, icon.pixmap(kIconSize, kIconSize));
  return QIcon(picture);
}

QIcon TypeImage(const QStyle &style, int image) {
  if (image == 0)
    return style.standardIcon(QStyle::SP_ComputerIcon);
  // Image numbers run one ahead of groups because 0 is the root: image 20 is group 19 and gets the
  // blue band.
  return DocumentImage(GroupColour(image - 1));
}

QString FlagFolder() { return QStringLiteral("/usr/share/flags/countries/16x11"); }

QPixmap FlagImage(std::string_view code) {
  // A string_view need not end in a null character, so its length is passed along. The code is
  // used as the file name unchanged, so its letter case matters.
  return QPixmap(FlagFolder() + '/' +
                 QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())) +
                 QStringLiteral(".png"));
}

} // namespace vantrel
