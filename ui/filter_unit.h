#pragma once
// The filter dialog: edits the name, date, size and hide conditions of the view (ActiveFilter)
// and re-applies the view of the main window with them.
#include <QDate>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace vantrel {

class T_fileterForm : public QDialog {
  Q_OBJECT

public:
  // Design size of the client area.
  static constexpr int kClientWidth = 400;
  static constexpr int kClientHeight = 274;
  // Offset of the dialog from the main window's top-left corner when it is activated.
  static constexpr int kOffsetLeft = 400;
  static constexpr int kOffsetTop = 130;
  // The date both date fields start with, stored with the dialog's layout.
  static QDate DesignDate() { return QDate(2007, 6, 26); }

  explicit T_fileterForm(QWidget *parent = nullptr);
  ~T_fileterForm() override;
  T_fileterForm(const T_fileterForm &) = delete;
  T_fileterForm &operator=(const T_fileterForm &) = delete;

  // Re-texts the dialog in the current language; both lists go back to their first entry.
  void ApplyLanguage();

  // Event handlers.
  void FormActivate();
  void NameHTMLCheckBoxClick();
  void DateHTMLCheckBoxClick();
  void SizeHTMLCheckBoxClick();
  void SetAdvToolButtonClick();
  void CancelAdvToolButtonClick();

  // The dialog's controls, by their names.
  QCheckBox *NameHTMLCheckBox = nullptr;
  QLineEdit *NameAdvEdit = nullptr;
  QCheckBox *DateHTMLCheckBox = nullptr;
  QComboBox *DateALComboBox = nullptr;
  QLabel *FromHTMLStaticText = nullptr;
  QDateEdit *FromDateDBAdvSpinEdit = nullptr;
  QLabel *ToHTMLStaticText = nullptr;
  QDateEdit *ToDateDBAdvSpinEdit = nullptr;
  QCheckBox *SizeHTMLCheckBox = nullptr;
  QComboBox *SizeALComboBox = nullptr;
  QSpinBox *SizeDBAdvSpinEdit = nullptr;
  QLabel *HTMLStaticText3 = nullptr;
  QCheckBox *OverwrittenHTMLCheckBox = nullptr;
  QCheckBox *TemporaryHTMLCheckBox = nullptr;
  QToolButton *SetAdvToolButton = nullptr;
  QToolButton *CancelAdvToolButton = nullptr;

protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  void BuildControls();
  void FitToTexts();
};

// A date as the view's date-time value: days since 1899-12-30 at midnight.
double DayValue(const QDate &date);

// The filter dialog of the running program (null before it is created and after it is gone).
extern T_fileterForm *_fileterForm;

} // namespace vantrel
