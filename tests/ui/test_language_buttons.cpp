// The 27 language buttons: each re-texts the main window, the filter dialog and the cleaning
// dialog in its language and stores its base id (English removes the stored value).
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include "i18n/languages.h"
#include "i18n/message_ids.h"
#include "tests/ui/window_fixture.h"
#include "ui/clean_unit.h"
#include "ui/filter_unit.h"
#include "ui/result_model.h"

namespace vantrel::ui_test {
namespace {

using LanguageTest = WindowTest;

QString In(std::int32_t base, int index) {
  return QString::fromStdString(LangTextFrom(base, index));
}

TEST_F(LanguageTest, EachButtonRetextsTheWindowsAndStoresItsBase) {
  T_mainForm &form = Open();
  const auto languages = Languages();
  ASSERT_EQ(form.LanguageButtons.size(), languages.size());
  ActiveFilter.HideOverwritten = true;
  // Start away from English, so that English too has something to change back.
  form.LanguageButtons[10]->click();
  ASSERT_EQ(LanguageBase, 20000);
  for (std::size_t i = 0; i < languages.size(); ++i) {
    const LanguageInfo &language = languages[i];
    const std::int32_t base = language.base;
    SCOPED_TRACE(std::string(language.own_name));
    ASSERT_EQ(form.LanguageButtons[i]->objectName().toStdString(), language.button);
    {
      const QSignalBlocker quiet(form.SortByALComboBox);
      form.SortByALComboBox->setCurrentIndex(4);
    }
    _fileterForm->DateALComboBox->setCurrentIndex(1);
    _fileterForm->SizeALComboBox->setCurrentIndex(1);

    form.LanguageButtons[i]->click();

    EXPECT_EQ(LanguageBase, base);
    if (base == kEnglishBase) {
      EXPECT_FALSE(Setting("language").isValid());
    } else {
      EXPECT_EQ(Setting("language").toString(), QString::number(base));
    }
    EXPECT_EQ(form.windowTitle(), "Vantrel" + In(base, msg::kMainTitle));
    EXPECT_EQ(form.StartAdvToolButton->text(), In(base, msg::kStartScan));
    EXPECT_EQ(form.UndeleteAdvToolButton->text(), In(base, msg::kStartUndelete));
    EXPECT_EQ(form.KeepFolderHTMLCheckBox->text(), In(base, msg::kKeepFolders));
    EXPECT_EQ(form.StatusPanels[1]->text(), In(base, msg::kFilterOn));
    EXPECT_EQ(form.ListModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              In(base, msg::kColumnFilename));
    EXPECT_EQ(form.SortByALComboBox->itemText(6), In(base, msg::kColumnModified));
    EXPECT_EQ(form.SortByALComboBox->currentIndex(), 0);
    EXPECT_EQ(form.UndeleteSelected1->text(), In(base, msg::kMenuUndelete));
    EXPECT_EQ(_fileterForm->windowTitle(), "Vantrel" + In(base, msg::kFilterTitle));
    EXPECT_EQ(_fileterForm->NameHTMLCheckBox->text(), In(base, msg::kFilterName));
    EXPECT_EQ(_fileterForm->SizeALComboBox->itemText(1), In(base, msg::kAtMost));
    EXPECT_EQ(_fileterForm->SetAdvToolButton->text(), In(base, msg::kSetFilter));
    EXPECT_EQ(_fileterForm->TemporaryHTMLCheckBox->text(), In(base, msg::kHideTemporary));
    EXPECT_EQ(_fileterForm->DateALComboBox->currentIndex(), 0);
    EXPECT_EQ(_fileterForm->SizeALComboBox->currentIndex(), 0);
    EXPECT_EQ(_cleanForm->windowTitle(), "Vantrel" + In(base, msg::kCleanTitle));
    // Every button keeps naming its own language in that language.
    for (std::size_t k = 0; k < languages.size(); ++k)
      EXPECT_EQ(form.LanguageButtons[k]->toolTip(), In(languages[k].base, msg::kLanguageName));
  }
}

TEST_F(LanguageTest, GermanFallsBackToEnglishPastItsRun) {
  T_mainForm &form = Open();
  form.findChild<QToolButton *>(QStringLiteral("GermanAdvToolButton"))->click();
  EXPECT_EQ(_fileterForm->OverwrittenHTMLCheckBox->text(), "Hide overwritten files");
  EXPECT_EQ(form.KeepFolderHTMLCheckBox->text(), In(30000, msg::kKeepFolders));
  EXPECT_NE(form.KeepFolderHTMLCheckBox->text(), "Keep folder structure");
}

} // namespace
} // namespace vantrel::ui_test
