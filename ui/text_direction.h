#pragma once
// Captions that read in the direction of their own text.
class QWidget;

namespace vantrel {

// Each caption of root (label, button, check box) runs in the direction of its own text:
// right to left for a Hebrew or Arabic caption, left to right for any other, so that colons,
// numbers and "..." land where the caption's reader looks. Lists, fields and the window's
// layout keep their direction: names, paths and sizes read from a disk stay left to right.
void FollowTextDirection(QWidget &root);

} // namespace vantrel
