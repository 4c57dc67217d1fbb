// Re-texting the main window when a language is applied.
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

#include "engine/conversions.h"
#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"
#include "ui/clean_unit.h"
#include "ui/filter_unit.h"
#include "ui/html_label.h"
#include "ui/main_internal.h"
#include "ui/main_unit.h"
#include "ui/nav_bar.h"
#include "ui/result_model.h"
#include "ui/settings_store.h"
#include "ui/text_direction.h"
#include "view/version_info.h"
#include "view/view_state.h"

namespace vantrel {

using main_window::Text;

namespace {

// The search for a fitting header size starts at 11 points and ends at 6. The lower bound is a
// fallback and is never measured itself.
constexpr int kHeaderPointSize = 11;
constexpr int kSmallestPointSize = 6;

// The header of the language column: the design's 11-point bold text, smaller where a
// language's word would not fit the 35-pixel column.
QString LanguageHeaderHtml(const QLabel &label, const QString &text) {
  // Measuring starts from the label's own font set to bold, because the finished markup is bold
  // too and bold letters run wider.
  QFont font = label.font();
  font.setBold(true);
  int points = kHeaderPointSize;
  // Sizes 11 down to 7 are tried, and the first that fits ends the loop. If a word is too wide
  // even at 7, the loop runs out with points at 6, so a very long word still gets a size.
  for (; points > kSmallestPointSize; --points) {
    font.setPointSize(points);
    // The no-break space stands for the HtmlSpaces(1) put in front of the markup below. The limit
    // is 35 - 2 = 33 pixels, the same width the flag buttons get.
    const QString shown = QChar(QChar::Nbsp) + text;
    if (QFontMetrics(font).horizontalAdvance(shown) <= main_window::kLanguageColumnWidth - 2)
      break;
  }
  return HtmlSpaces(1) + QStringLiteral(R"(<FONT color="#FFFFFF"  size=")") +
         QString::number(points) + QStringLiteral(R"(" face="Tahoma"><B>)") + text +
         QStringLiteral("</B></FONT>");
}

// The width a label needs for a text, at least its design width.
int FittingWidth(const QWidget &widget, const QString &text, int design) {
  // The 14 pixels are room around the text. With a design width of 100, a text of 80 px needs 94
  // and keeps 100, while one of 95 px gets 109. A design of 0 leaves the text alone to decide.
  return std::max(design, widget.fontMetrics().horizontalAdvance(text) + 14);
}

} // namespace

// Writes the texts of the window again in the language with this base, then fits the sizes to them
// and stores the choice. It dereferences the controls without checks, so it can run only after the
// constructor has built them. Texts that carry state are composed anew from that state: drive
// count, filter, file count and checked total.
void T_mainForm::ApplyLanguage(std::int32_t base) {
  const auto languages = Languages();
  // Each tooltip is read from the button's own language, so it does not depend on the one being
  // applied. The index pairs a button with its row in Languages(), and the double bound covers a
  // list that is shorter than the other.
  for (std::size_t i = 0; i < languages.size() && i < LanguageButtons.size(); ++i)
    LanguageButtons[i]->setToolTip(
        QString::fromStdString(LangTextFrom(languages[i].base, msg::kLanguageName)));
  // Text() takes no base argument, so the new base is stored ahead of the Text() calls below.
  LanguageBase = base;

  AdvNavBarLeft->SetCaption(kDrivesPanel, Text(msg::kDrives));
  AdvNavBarLeft->SetCaption(kTypesPanel, Text(msg::kTypes));
  AdvNavBarLeft->SetCaption(kFoldersPanel, Text(msg::kFolders));
  // The count is part of the caption: with three entries in Drives the text ends in " (3)".
  FastSearchSection->setText(Text(msg::kFastSearch) + QStringLiteral(" (") +
                             QString::number(Drives.size()) + ')');
  setWindowTitle(QString::fromStdString(VersionValue("ProductName")) + Text(msg::kMainTitle));
  StatusPanels[0]->setText(Text(msg::kVersion) +
                           QString::fromStdString(VersionValue("FileVersion")));
  StatusPanels[1]->setText(Text(ActiveFilter.AnyOn() ? msg::kFilterOn : msg::kFilterOff));
  StatusPanels[2]->setText(Text(msg::kFileCount) + QString::number(NamedFileCount()));
  // topLevelItem(0) is null for an empty tree, which is then passed over. The other nodes keep
  // their texts.
  for (QTreeWidget *tree : {DriveHTMLTreeview, TypesTreeView, FolderHTMLTreeView})
    if (QTreeWidgetItem *root = tree->topLevelItem(0))
      root->setText(0, Text(msg::kMyComputer));

  RefreshAdvRepeatButton->setToolTip(Text(msg::kRefreshList));
  RunAsAdministratorButton->setText(Text(msg::kRunAsAdministrator));
  RunAsAdministratorButton->setToolTip(Text(msg::kLockedDevicesHint));
  StartAdvToolButton->setText(Text(msg::kStartScan));
  UndeleteAdvToolButton->setText(Text(msg::kStartUndelete));
  WipeAdvToolButton->setText(Text(msg::kStartWipe));
  FilterAdvToolButton->setText(Text(msg::kFilter));
  UpdateAdvToolButton->setText(Text(msg::kUpdate));
  HTMLabelFiles->setHtml(HtmlSpaces(4) + HeaderHtml(Text(msg::kFilesHeader), true));
  SetStatusHeader(true);
  UndelHTMLStaticText->setText(Text(msg::kUndeleteTo));
  OpenLabel->setText(QStringLiteral("<a href=\"#\">") + Text(msg::kOpenFolder).toHtmlEscaped() +
                     QStringLiteral("</a>"));
  SortByHTMLabel->setText(Text(msg::kSortBy));
  {
    // setCurrentIndex would otherwise announce a changed choice to the combo box's slots in the
    // middle of the re-texting.
    const QSignalBlocker quiet(SortByALComboBox);
    // The seven message ids follow one another from kSortNone, in the order BuildFilesHeader added
    // the entries, so entry 3 takes kSortNone + 3.
    for (int entry = 0; entry < 7; ++entry)
      SortByALComboBox->setItemText(entry, Text(msg::kSortNone + entry));
    SortByALComboBox->setCurrentIndex(0);
  }
  ListModel->HeadersChanged();
  StopButton->setToolTip(Text(msg::kStop));

  MenuItem3->setText(Text(msg::kSelectAllDrives));
  MenuItem4->setText(Text(msg::kUnselectAllDrives));
  MenuItem5->setText(Text(msg::kReverseDrives));
  AddImage1->setText(Text(msg::kAddImage));
  HelpAdvToolButton->setText(Text(msg::kHelp));
  HTMLabelLangs->setHtml(LanguageHeaderHtml(*HTMLabelLangs, Text(msg::kLanguages)));
  KeepFolderHTMLCheckBox->setText(Text(msg::kKeepFolders));
  DeepScanCheckBox->setText(Text(msg::kDeepScan));
  UndeleteSelected1->setText(Text(msg::kMenuUndelete));
  WipeSelected1->setText(Text(msg::kMenuWipe));
  SelectAll1->setText(Text(msg::kSelectAllFiles));
  UnselectAll1->setText(Text(msg::kUnselectAllFiles));
  ReverseSelection1->setText(Text(msg::kReverseFiles));
  // The size comes from CheckedTotal, not from the label, so the sum of the checked files survives
  // the change of language.
  TotalFilesizeHTMLStaticText->setHtml(Text(msg::kTotalSize) + QStringLiteral(" <b>") +
                                       QString::fromStdString(FormatSize(CheckedTotal)) +
                                       QStringLiteral("</b>"));
  // The pointer is null while there is no filter form. An existing one brings its own texts up to
  // date.
  if (_fileterForm != nullptr)
    _fileterForm->ApplyLanguage();
  CleanAdvToolButton->setText(Text(msg::kCleanDrive));
  CleanDisk1->setText(Text(msg::kCleanDrive));
  CreateImage1->setText(Text(msg::kCreateImage));
  if (_cleanForm != nullptr)
    _cleanForm->ApplyLanguage();
  // This follows the setText calls because button widths come from size hints, which depend on the
  // new captions. FitTexts likewise reads the text already set in status panel 0.
  LayoutToolbarButtons();
  FitTexts();
  FollowTextDirection(*this);

  // English is stored by removing the setting, any other language by writing its base.
  if (base == kEnglishBase)
    DeleteSetting(QStringLiteral("language"));
  else
    WriteSettingInt(QStringLiteral("language"), base);
}

// ---- The language buttons -------------------------------------------------------------------

// Each flag button applies the language of its row in the language table.
void T_mainForm::ConnectLanguageButtons() {
  // The pairing by index relies on BuildLanguageColumn adding the buttons in the order of
  // Languages(). Call this once: a second call would connect each button twice.
  const auto languages = Languages();
  for (std::size_t i = 0; i < LanguageButtons.size() && i < languages.size(); ++i) {
    // The base is copied into the lambda, since the loop's variables are gone by the time of a
    // click.
    const std::int32_t base = languages[i].base;
    connect(LanguageButtons[i], &QToolButton::clicked, this, [this, base] { ApplyLanguage(base); });
  }
}

// ---- Sizes that follow the language ---------------------------------------------------------

void T_mainForm::FitTexts() {
  using namespace main_window;
  // Status-bar panels 0 to 2 keep their design widths unless the language needs more (panel 2
  // leaves room for a seven-digit count).
  StatusPanels[0]->setFixedWidth(
      FittingWidth(*StatusPanels[0], StatusPanels[0]->text(), kStatusPanelWidths[0]));
  // Measured for both filter texts, so switching the filter needs no new width. If "on" takes 110
  // px and "off" 90, the candidates are 124 and 104, and the panel gets 124.
  StatusPanels[1]->setFixedWidth(
      std::max(FittingWidth(*StatusPanels[1], Text(msg::kFilterOn), 0),
               FittingWidth(*StatusPanels[1], Text(msg::kFilterOff), kStatusPanelWidths[1])));
  StatusPanels[2]->setFixedWidth(FittingWidth(
      *StatusPanels[2], Text(msg::kFileCount) + QStringLiteral("9999999"), kStatusPanelWidths[2]));
  // Columns: wide enough for their captions, the status texts and the dates.
  QHeaderView *header = AdvListView->horizontalHeader();
  const QFontMetrics cells = AdvListView->fontMetrics();
  int status_width = 0;
  // The loop needs the status messages to have consecutive ids from kStatusError to
  // kStatusVeryGood.
  for (int index = msg::kStatusError; index <= msg::kStatusVeryGood; ++index)
    status_width = std::max(status_width, cells.horizontalAdvance(Text(index)) + 14);
  const int date_width = cells.horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 14;
  // The last column is left out because BuildResultList lets it stretch over the remaining width.
  for (int column = 0; column < ResultModel::kColumnCount - 1; ++column) {
    const QString caption = Text(msg::kColumnFilename + column);
    // A caption gets 24 pixels of room. Column 0 is 135 wide by design, so a caption of 120 px
    // widens it to 144. A width the user has dragged is replaced.
    int width =
        std::max(kColumnWidths[column], header->fontMetrics().horizontalAdvance(caption) + 24);
    if (column == 2)
      width = std::max(width, status_width);
    if (column == 4 || column == 5)
      width = std::max(width, date_width);
    header->resizeSection(column, width);
  }
  FitDestinationBar();
}

// Chooses between one row and two by comparing the width the texts need with the width of the
// panel. Call it after a text, the total's visibility or the panel's width has changed.
void T_mainForm::FitDestinationBar() {
  using namespace main_window;
  auto *layout = qobject_cast<QBoxLayout *>(SelectFolderPanel->layout());
  if (layout == nullptr)
    return;
  const QMargins margins = layout->contentsMargins();
  // The total counts only while it shows; a longer total can move the destination down.
  const int total = TotalFilesizeHTMLStaticText->isVisibleTo(SelectFolderPanel)
                        ? 5 + TotalFilesizeHTMLStaticText->sizeHint().width()
                        : 0;
  // isVisibleTo asks whether the total would show if the panel did, so the sum is also right
  // before the window is on the screen.
  const int marks = KeepFolderHTMLCheckBox->sizeHint().width() + total;
  // The folder field counts with its minimum width, as it is the part that may shrink. The two
  // fives are the gaps beside the field, and its browse button touches it.
  const int destination =
      UndelHTMLStaticText->sizeHint().width() + 5 + SaveAdvDirectoryEdit->minimumWidth() +
      SaveAdvDirectoryEditButton->sizeHint().width() + 5 + OpenLabel->sizeHint().width();
  // Side by side the groups stand 10 px apart; one above the other, 2 px.
  const int one_row_width = margins.left() + marks + 10 + destination + margins.right();
  // With margins 6 and 15, marks of 200 and a destination of 295, the row needs 6 + 200 + 10 + 295
  // + 15 = 526 px, and a panel of exactly 526 still takes one row. The sum uses the one-row gap of
  // 10 in both arrangements, so the result does not flip back and forth.
  const bool one_row = one_row_width <= SelectFolderPanel->width();
  const auto direction = one_row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (layout->direction() == direction)
    return; // a change would lay the bar out again, and come back here
  layout->setDirection(direction);
  layout->setSpacing(one_row ? 10 : 2);
  // One row is 37 px high, two rows are 2 * 37 - 10 = 64.
  SelectFolderPanel->setFixedHeight(one_row ? kDestinationBarHeight
                                            : 2 * kDestinationBarHeight - 10);
}

} // namespace vantrel
