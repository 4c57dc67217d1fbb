/*
 * Sets the layout direction of each label and button below a root widget from its current text, so
 * it has to run again after captions change.
 */
#include "ui/text_direction.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTextDocumentFragment>

namespace vantrel {

namespace {

// The text a label shows, without its markup.
QString ShownText(const QLabel &label) {
  const QString text = label.text();
  // The first strongly directional character decides, so the Latin letters of a leading tag would
  // make a Hebrew caption count as left to right.
  return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

void SetDirectionOf(QWidget &caption, const QString &text) {
  caption.setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

} // namespace

void FollowTextDirection(QWidget &root) {
  for (QLabel *label : root.findChildren<QLabel *>())
    SetDirectionOf(*label, ShownText(*label));
  for (QAbstractButton *button : root.findChildren<QAbstractButton *>())
    SetDirectionOf(*button, button->text());
}

} // namespace vantrel
