/*
 * Builds the filter dialog in code, keeps its input fields enabled in step with their check boxes,
 * and copies the controls into ActiveFilter when Set is pressed. The constructor lays the controls
 * out with English texts and sizes the window; ApplyLanguage later replaces those texts and sizes
 * it again. Ticking a box changes nothing outside the dialog: the view follows only when
 * SetAdvToolButtonClick has written the conditions and called the main window's set_folder_filter.
 * Cancel leaves ActiveFilter as it was.
 */
#include "ui/filter_unit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"
#include "ui/main_unit.h"
#include "ui/text_direction.h"
#include "view/version_info.h"
#include "view/view_state.h"

namespace vantrel {

T_fileterForm *_fileterForm = nullptr;

namespace {

// Just under a day: the To date reaches to less than a millisecond before the next midnight.
constexpr double kEndOfDay = 0.99999999;
constexpr int kSizeStep = 100;
constexpr int kSizeMaximum = 999999; // six digits
constexpr int kNameLength = 255;
// The size field counts in Kb but the filter compares bytes: 500 in the field becomes 500 * 1024 =
// 512000.
constexpr std::int64_t kKilobyte = 1024;

QString Text(int index) { return QString::fromStdString(LangText(index)); }
// Texts from the English table, used while the controls are built; ApplyLanguage swaps them for
// Text(), which reads the current language.
QString DesignText(int index) { return QString::fromStdString(LangTextFrom(kEnglishBase, index)); }

QToolButton *MakeButton(QWidget *parent, const QString &name, const QString &text) {
  auto *button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setMinimumSize(90, 24);
  return button;
}

// The field starts disabled to match its unticked check box; DateHTMLCheckBoxClick enables it.
QDateEdit *MakeDateField(QWidget *parent, const QString &name) {
  auto *field = new QDateEdit(T_fileterForm::DesignDate(), parent);
  field->setObjectName(name);
  field->setDisplayFormat(QStringLiteral("yyyy-MM-dd")); // ten characters
  field->setEnabled(false);
  return field;
}

} // namespace

// Counts whole days, so 1899-12-30 gives 0, 1899-12-31 gives 1 and 2007-06-26 gives 39259; dates
// before the base day come out negative.
double DayValue(const QDate &date) { return static_cast<double>(QDate(1899, 12, 30).daysTo(date)); }

T_fileterForm::T_fileterForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("_fileterForm"));
  setModal(true);
  // CustomizeWindowHint switches off the default title bar hints, so the title, system menu and
  // close button have to be asked for one by one.
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  // FitToTexts measures the layout, so the controls must be built before it runs.
  BuildControls();
  FitToTexts();
}

T_fileterForm::~T_fileterForm() {
  // The global is cleared only while it points at this dialog; destroying another instance must
  // not hide the one in use.
  if (_fileterForm == this)
    _fileterForm = nullptr;
}

void T_fileterForm::BuildControls() {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);

  NameHTMLCheckBox = new QCheckBox(DesignText(msg::kFilterName), this);
  NameHTMLCheckBox->setObjectName(QStringLiteral("NameHTMLCheckBox"));
  NameAdvEdit = new QLineEdit(this);
  NameAdvEdit->setObjectName(QStringLiteral("NameAdvEdit"));
  NameAdvEdit->setMaxLength(kNameLength);
  NameAdvEdit->setEnabled(false);
  layout->addWidget(NameHTMLCheckBox);
  layout->addWidget(NameAdvEdit);

  DateHTMLCheckBox = new QCheckBox(DesignText(msg::kFilterDate), this);
  DateHTMLCheckBox->setObjectName(QStringLiteral("DateHTMLCheckBox"));
  DateALComboBox = new QComboBox(this);
  DateALComboBox->setObjectName(QStringLiteral("DateALComboBox"));
  // The order of the entries matters: the list index itself is stored as DateKind, 0 for modified
  // and 1 for created, and ApplyLanguage re-texts the entries by the same positions.
  DateALComboBox->addItems({DesignText(msg::kModifiedDate), DesignText(msg::kCreatedDate)});
  DateALComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents); // grows with the language
  DateALComboBox->setEnabled(false);
  FromHTMLStaticText = new QLabel(DesignText(msg::kDateFrom), this);
  FromHTMLStaticText->setObjectName(QStringLiteral("FromHTMLStaticText"));
  FromDateDBAdvSpinEdit = MakeDateField(this, QStringLiteral("FromDateDBAdvSpinEdit"));
  ToHTMLStaticText = new QLabel(DesignText(msg::kDateTo), this);
  ToHTMLStaticText->setObjectName(QStringLiteral("ToHTMLStaticText"));
  ToDateDBAdvSpinEdit = MakeDateField(this, QStringLiteral("ToDateDBAdvSpinEdit"));
  auto *dates = new QHBoxLayout;
  dates->addWidget(DateALComboBox, 1);
  dates->addSpacing(6);
  dates->addWidget(FromHTMLStaticText);
  dates->addWidget(FromDateDBAdvSpinEdit);
  dates->addWidget(ToHTMLStaticText);
  dates->addWidget(ToDateDBAdvSpinEdit);
  layout->addSpacing(4);
  layout->addWidget(DateHTMLCheckBox);
  layout->addLayout(dates);

  SizeHTMLCheckBox = new QCheckBox(DesignText(msg::kFilterSize), this);
  SizeHTMLCheckBox->setObjectName(QStringLiteral("SizeHTMLCheckBox"));
  SizeALComboBox = new QComboBox(this);
  SizeALComboBox->setObjectName(QStringLiteral("SizeALComboBox"));
  // Stored by index as SizeKind: 0 is at least, 1 is at most.
  SizeALComboBox->addItems({DesignText(msg::kAtLeast), DesignText(msg::kAtMost)});
  SizeALComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  SizeALComboBox->setEnabled(false);
  SizeDBAdvSpinEdit = new QSpinBox(this);
  SizeDBAdvSpinEdit->setObjectName(QStringLiteral("SizeDBAdvSpinEdit"));
  SizeDBAdvSpinEdit->setRange(0, kSizeMaximum);
  SizeDBAdvSpinEdit->setSingleStep(kSizeStep);
  SizeDBAdvSpinEdit->setValue(0);
  SizeDBAdvSpinEdit->setEnabled(false);
  HTMLStaticText3 = new QLabel(QStringLiteral("Kb"), this);
  HTMLStaticText3->setObjectName(QStringLiteral("HTMLStaticText3"));
  auto *sizes = new QHBoxLayout;
  sizes->addWidget(SizeALComboBox, 1);
  sizes->addSpacing(6);
  sizes->addWidget(SizeDBAdvSpinEdit, 1);
  sizes->addWidget(HTMLStaticText3);
  layout->addSpacing(4);
  layout->addWidget(SizeHTMLCheckBox);
  layout->addLayout(sizes);

  OverwrittenHTMLCheckBox = new QCheckBox(QStringLiteral("Hide overwritten"), this);
  OverwrittenHTMLCheckBox->setObjectName(QStringLiteral("OverwrittenHTMLCheckBox"));
  TemporaryHTMLCheckBox = new QCheckBox(DesignText(msg::kHideTemporary), this);
  TemporaryHTMLCheckBox->setObjectName(QStringLiteral("TemporaryHTMLCheckBox"));
  layout->addSpacing(4);
  layout->addWidget(OverwrittenHTMLCheckBox);
  layout->addWidget(TemporaryHTMLCheckBox);
  layout->addStretch(1);

  SetAdvToolButton = MakeButton(this, QStringLiteral("SetAdvToolButton"), QStringLiteral("Set"));
  CancelAdvToolButton =
      MakeButton(this, QStringLiteral("CancelAdvToolButton"), QStringLiteral("Cancel"));
  QFont bold = SetAdvToolButton->font();
  bold.setBold(true);
  SetAdvToolButton->setFont(bold);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(SetAdvToolButton);
  buttons->addWidget(CancelAdvToolButton);
  layout->addLayout(buttons);

  // clicked comes from the user's clicks and not from setChecked, so code that ticks a box itself
  // must also call the handler, or the fields keep their old enabled state.
  connect(NameHTMLCheckBox, &QCheckBox::clicked, this, &T_fileterForm::NameHTMLCheckBoxClick);
  connect(DateHTMLCheckBox, &QCheckBox::clicked, this, &T_fileterForm::DateHTMLCheckBoxClick);
  connect(SizeHTMLCheckBox, &QCheckBox::clicked, this, &T_fileterForm::SizeHTMLCheckBoxClick);
  connect(SetAdvToolButton, &QToolButton::clicked, this, &T_fileterForm::SetAdvToolButtonClick);
  connect(CancelAdvToolButton, &QToolButton::clicked, this,
          &T_fileterForm::CancelAdvToolButtonClick);
}

// The design size, grown where a language's texts need more room.
void T_fileterForm::FitToTexts() {
  // Activating the layout first makes sizeHint count texts that were just changed. Each side takes
  // the larger value: a hint of 430 x 250 gives 430 x 274. The hint and not the present size is
  // compared, so the dialog can shrink again after a wide language.
  layout()->activate();
  const QSize needed = layout()->sizeHint();
  setFixedSize(std::max(kClientWidth, needed.width()), std::max(kClientHeight, needed.height()));
}

void T_fileterForm::ApplyLanguage() {
  NameHTMLCheckBox->setText(Text(msg::kFilterName));
  DateHTMLCheckBox->setText(Text(msg::kFilterDate));
  FromHTMLStaticText->setText(Text(msg::kDateFrom));
  ToHTMLStaticText->setText(Text(msg::kDateTo));
  // Resetting the index would otherwise announce a choice the user did not make. The blocker holds
  // until the method returns.
  const QSignalBlocker quiet_dates(DateALComboBox);
  DateALComboBox->setItemText(0, Text(msg::kModifiedDate));
  DateALComboBox->setItemText(1, Text(msg::kCreatedDate));
  DateALComboBox->setCurrentIndex(0);
  SizeHTMLCheckBox->setText(Text(msg::kFilterSize));
  const QSignalBlocker quiet_sizes(SizeALComboBox);
  SizeALComboBox->setItemText(0, Text(msg::kAtLeast));
  SizeALComboBox->setItemText(1, Text(msg::kAtMost));
  SizeALComboBox->setCurrentIndex(0);
  // The two parts are joined without a separator, so any gap between them has to be part of the
  // texts.
  setWindowTitle(QString::fromStdString(VersionValue("ProductName")) + Text(msg::kFilterTitle));
  SetAdvToolButton->setText(Text(msg::kSetFilter));
  CancelAdvToolButton->setText(Text(msg::kCancel));
  OverwrittenHTMLCheckBox->setText(Text(msg::kHideOverwritten));
  TemporaryHTMLCheckBox->setText(Text(msg::kHideTemporary));
  FitToTexts();
  FollowTextDirection(*this);
}

// Places the dialog relative to its parent: a main window at (100, 50) puts it at (500, 180).
// Without a parent it stays where it is.
void T_fileterForm::FormActivate() {
  if (const QWidget *main = parentWidget())
    move(main->pos() + QPoint(kOffsetLeft, kOffsetTop));
}

void T_fileterForm::changeEvent(QEvent *event) {
  QDialog::changeEvent(event);
  // ActivationChange arrives both when the window gains and when it loses activation;
  // isActiveWindow picks out the gain. The dialog therefore returns to its offset each time it is
  // activated.
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    FormActivate();
}

void T_fileterForm::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  FormActivate();
}

void T_fileterForm::NameHTMLCheckBoxClick() {
  NameAdvEdit->setEnabled(NameHTMLCheckBox->isChecked());
}

void T_fileterForm::DateHTMLCheckBoxClick() {
  const bool on = DateHTMLCheckBox->isChecked();
  for (QWidget *control :
       std::initializer_list<QWidget *>{DateALComboBox, FromDateDBAdvSpinEdit, ToDateDBAdvSpinEdit})
    control->setEnabled(on);
}

void T_fileterForm::SizeHTMLCheckBoxClick() {
  const bool on = SizeHTMLCheckBox->isChecked();
  SizeALComboBox->setEnabled(on);
  SizeDBAdvSpinEdit->setEnabled(on);
}

void T_fileterForm::SetAdvToolButtonClick() {
  TCustomFilter &filter = ActiveFilter;
  // Values are stored even for conditions that are off; the On flags alone tell which of them were
  // chosen.
  filter.NameOn = NameHTMLCheckBox->isChecked();
  filter.DateOn = DateHTMLCheckBox->isChecked();
  filter.SizeOn = SizeHTMLCheckBox->isChecked();
  filter.HideOverwritten = OverwrittenHTMLCheckBox->isChecked();
  filter.HideTemporary = TemporaryHTMLCheckBox->isChecked();
  filter.NamePart = NameAdvEdit->text().toStdString();
  filter.DateKind = static_cast<std::uint8_t>(DateALComboBox->currentIndex());
  filter.DateFrom = DayValue(FromDateDBAdvSpinEdit->date());
  // DayValue gives midnight at the start of the day, so the end of day is added to include the To
  // date itself: 2007-06-26 becomes 39259.99999999.
  filter.DateTo = DayValue(ToDateDBAdvSpinEdit->date()) + kEndOfDay;
  filter.SizeKind = static_cast<std::uint8_t>(SizeALComboBox->currentIndex());
  filter.SizeLimit = static_cast<std::int64_t>(SizeDBAdvSpinEdit->value()) * kKilobyte;
  // The filter must be complete before this point, because AnyOn and set_folder_filter work from
  // it. Passing the present ViewScope keeps the folder, drive and type group the user is looking
  // at.
  if (_mainForm != nullptr) {
    _mainForm->StatusPanels[1]->setText(Text(filter.AnyOn() ? msg::kFilterOn : msg::kFilterOff));
    _mainForm->set_folder_filter(ViewScope.ScopeFolderId, ViewScope.ScopeDriveLetter,
                                 ViewScope.ScopeTypeGroup);
  }
  accept();
}

void T_fileterForm::CancelAdvToolButtonClick() { reject(); }

} // namespace vantrel
