#pragma once
// A label that keeps the window's HTML texts as written and shows them with Qt's rich text
// (font sizes given in points by the texts become point sizes; the face is left to the theme).
#include <QLabel>
#include <QString>

namespace vantrel {

// The rich text Qt shows for one of the window's HTML texts.
QString ToQtRichText(const QString &html);

// The white header font of the window's header labels around text, in bold or not.
QString HeaderHtml(const QString &text, bool bold);

// n non-breaking blanks.
QString HtmlSpaces(int n);

class HtmlLabel : public QLabel {
  Q_OBJECT

public:
  explicit HtmlLabel(QWidget *parent = nullptr);
  void setHtml(const QString &html);
  // The text as last set.
  const QString &html() const { return html_; }

private:
  QString html_;
};

} // namespace vantrel
