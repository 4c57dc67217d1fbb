/*
 * Adapts the window's HTML texts to Qt's rich text: setHtml keeps the source string and gives
 * QLabel the version rewritten by ToQtRichText.
 */
#include "ui/html_label.h"

#include <QRegularExpression>

namespace vantrel {

QString ToQtRichText(const QString &html) {
  static const QRegularExpression size(QStringLiteral(R"re(size="(\d+)")re"),
                                       QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression face(QStringLiteral(R"re(\s*face="[^"]*")re"),
                                       QRegularExpression::CaseInsensitiveOption);
  QString text = html;
  // A size of 11 becomes a style of 11pt. Left as an attribute, the number would be read as a
  // logical HTML font size and not as points.
  text.replace(size, QStringLiteral(R"re(style="font-size:\1pt")re"));
  text.replace(face, QString());
  return text;
}

QString HeaderHtml(const QString &text, bool bold) {
  const QString font = QStringLiteral(R"(<FONT color="#FFFFFF"  size="11" face="Tahoma">)");
  return font + (bold ? QStringLiteral("<B>") + text + QStringLiteral("</B>") : text) +
         QStringLiteral("</FONT>");
}

QString HtmlSpaces(int n) { return QStringLiteral("&nbsp;").repeated(n); }

HtmlLabel::HtmlLabel(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::RichText); }

void HtmlLabel::setHtml(const QString &html) {
  html_ = html;
  setText(ToQtRichText(html));
}

} // namespace vantrel
