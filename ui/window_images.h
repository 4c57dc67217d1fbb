#pragma once
// The pictures of the main window, drawn at start-up or taken from the style and the system.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <array>
#include <string_view>

class QStyle;

namespace vantrel {

// The check-mark images: 0 an empty box, 1 a ticked box, 2 an empty box (13 × 13).
std::array<QPixmap, 3> CheckMarkImages();

// Folder tree and drive tree pictures: 0 computer, 1 drive, 2 folder, 3 deleted folder.
std::array<QIcon, 4> FolderImages(const QStyle &style);

// A tree node's picture with its state image (a check mark) in front of it.
QIcon WithStateImage(const QPixmap &state, const QIcon &icon);

// The Types tree's picture of a group (0 the root, g + 1 group g).
QIcon TypeImage(const QStyle &style, int image);

// Folder of the flag pictures of the language buttons.
QString FlagFolder();
// The flag picture of a country code; null when the file is missing.
QPixmap FlagImage(std::string_view code);

} // namespace vantrel
