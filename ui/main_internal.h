#pragma once
// What the main window's units share: design sizes, the data roles of tree nodes, and small
// text helpers. Internal to ui/main_*.cpp.
#include <QLocale>
#include <QString>
#include <QTreeWidgetItem>
#include <array>

#include "i18n/lang_text.h"
#include "i18n/languages.h"

namespace vantrel::main_window {

// Design-time sizes of the window.
inline constexpr int kClientWidth = 943;
inline constexpr int kClientHeight = 587;
inline constexpr int kToolbarHeight = 26;
inline constexpr int kLeftColumnWidth = 244;
inline constexpr int kLanguageColumnWidth = 35;
inline constexpr int kDestinationBarHeight = 37;
inline constexpr int kBottomPanelHeight = 80;
inline constexpr int kBannerWidth = 322;
inline constexpr int kArrowWidth = 16;
inline constexpr int kNarrowWindow = 949; // below this width the banner keeps its design place
inline constexpr int kNarrowBannerLeft = 604;
inline constexpr int kNarrowArrowLeft = 926;
inline constexpr std::array<int, 7> kColumnWidths = {135, 165, 70, 75, 100, 100, 37};
inline constexpr std::array<int, 6> kStatusPanelWidths = {100, 100, 95, 470, 40, 30};

// Roles of the data that tree nodes carry.
inline constexpr int kNodeKindRole = Qt::UserRole;
inline constexpr int kFolderIdRole = Qt::UserRole + 1;
inline constexpr int kDriveLetterRole = Qt::UserRole + 2;
inline constexpr int kTypeGroupRole = Qt::UserRole + 3;
inline constexpr int kStateImageRole = Qt::UserRole + 4;
enum NodeKind { kRootNode = 0, kDriveNode = 1, kFolderNode = 2, kTypeNode = 3 };
// State pictures of drive nodes.
inline constexpr int kStateSelected = 1;
inline constexpr int kStateUnselected = 2;

inline QString Text(int index) { return QString::fromStdString(LangText(index)); }
inline QString DesignText(int index) {
  return QString::fromStdString(LangTextFrom(kEnglishBase, index));
}

// Tree nodes sorted by their text with the locale's comparison.
class SortedItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem &other) const override {
    return QString::localeAwareCompare(text(0), other.text(0)) < 0;
  }
};

// Drive size text of the drive tree: " (n.nn GB)" from 1000 MiB on, else " (n.nn MB)".
inline QString DriveSizeText(double size_mb) {
  const bool gigabytes = size_mb >= 1000;
  QString number = QString::number(gigabytes ? size_mb / 1024 : size_mb, 'f', 2);
  number.replace('.', QLocale::system().decimalPoint());
  return QStringLiteral(" (") + number +
         (gigabytes ? QStringLiteral(" GB)") : QStringLiteral(" MB)"));
}

inline QString DriveRootText(char letter) {
  return QString(QChar(letter).toUpper()) + QStringLiteral(":\\");
}

} // namespace vantrel::main_window
