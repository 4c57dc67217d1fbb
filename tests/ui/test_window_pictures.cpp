// The windows after a scan of a demo volume in every interface language: every caption fits
// its control, and pictures of the windows are saved for a look.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolButton>

#include "i18n/languages.h"
#include "tests/ui/demo_fixture.h"
#include "ui/clean_unit.h"
#include "ui/filter_unit.h"

namespace vantrel::ui_test {
namespace {

using WindowPictureTest = DemoWindowTest;

// The controls of a window whose captions must show whole.
std::vector<QWidget *> CaptionedControls(QWidget &window) {
  std::vector<QWidget *> controls;
  for (QWidget *child : window.findChildren<QWidget *>()) {
    if (!child->isVisible())
      continue;
    if (auto *button = qobject_cast<QToolButton *>(child))
      if (!button->text().isEmpty() && button->toolButtonStyle() != Qt::ToolButtonIconOnly)
        controls.push_back(child);
    if (qobject_cast<QCheckBox *>(child) != nullptr || qobject_cast<QComboBox *>(child))
      controls.push_back(child);
    else if (auto *label = qobject_cast<QLabel *>(child);
             label != nullptr && label->pixmap().isNull() && !label->wordWrap())
      controls.push_back(child);
  }
  return controls;
}

// Whether a control is too narrow for its caption: a combo box when its current entry is
// wider than the field the style draws it in, any other when narrower than its minimum.
bool TooNarrow(const QWidget &control) {
  const auto *combo = qobject_cast<const QComboBox *>(&control);
  if (combo == nullptr)
    return control.width() < control.minimumSizeHint().width();
  QStyleOptionComboBox option;
  option.initFrom(combo);
  const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, combo);
  return combo->fontMetrics().horizontalAdvance(combo->currentText()) > field.width();
}

// Controls narrower than their text needs, or reaching out of their panel or the window.
QStringList Clipped(QWidget &window) {
  QStringList clipped;
  for (QWidget *control : CaptionedControls(window)) {
    const QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
    if (TooNarrow(*control) || !control->parentWidget()->rect().contains(control->geometry()) ||
        !window.rect().contains(place))
      clipped << control->objectName();
  }
  return clipped;
}

TEST_F(WindowPictureTest, CaptionsFitInEachLanguage) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  form.SelectAll1Click();
  SelectRow(RowOf("_MG_0042.JPG")); // the pictures show the preview side with a picture
  for (const LanguageInfo &language : Languages()) {
    const std::string code(language.code);
    SCOPED_TRACE(code);
    form.ApplyLanguage(language.base);
    QCoreApplication::processEvents();
    const QString out =
        QStringLiteral(VANTREL_UI_OUTPUT_DIR) + "/window-" + QString::fromStdString(code);
    EXPECT_TRUE(form.grab().save(out + "-main.png"));
    EXPECT_EQ(Clipped(form).join(' ').toStdString(), "") << "main window";

    QStringList dialog_clipped;
    QTimer::singleShot(0, &form, [&] {
      T_fileterForm &dialog = *_fileterForm;
      dialog_clipped = Clipped(dialog);
      EXPECT_TRUE(dialog.grab().save(out + "-filter.png"));
      dialog.reject();
    });
    form.FilterAdvToolButtonClick();
    EXPECT_EQ(dialog_clipped.join(' ').toStdString(), "") << "filter dialog";
  }
}

} // namespace
} // namespace vantrel::ui_test
