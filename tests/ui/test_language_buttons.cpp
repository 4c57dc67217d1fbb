// The 27 language buttons: each re-texts the main window, the filter dialog and the cleaning
// dialog in its language (the texts added beyond the specified messages too) and stores its
// base id (English removes the stored value).
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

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

// A control of a window that shows one of the messages added beyond the specified ones.
struct AddedText {
  QObject *control;
  const char *property; // or nullptr for an entry of a combo box
  int entry;
  int index;
};

// Looks, in English, for every control of the three windows whose text is one of the added
// messages: whatever text is added later and shown in a window is covered without naming it.
std::vector<AddedText> FindAddedTexts(T_mainForm &form) {
  std::map<QString, int> added;
  for (int index = kAddedFirst; index <= kAddedLast; ++index)
    if (const QString text = In(kEnglishBase, index); !text.isEmpty())
      added.emplace(text, index);
  std::vector<AddedText> found;
  auto look_at = [&](QObject *control) {
    for (const char *property : {"text", "toolTip", "windowTitle", "title", "placeholderText"}) {
      const QVariant value = control->property(property);
      if (value.typeId() != QMetaType::QString)
        continue;
      if (const auto hit = added.find(value.toString()); hit != added.end())
        found.push_back({control, property, 0, hit->second});
    }
    if (auto *combo = qobject_cast<QComboBox *>(control))
      for (int entry = 0; entry < combo->count(); ++entry)
        if (const auto hit = added.find(combo->itemText(entry)); hit != added.end())
          found.push_back({control, nullptr, entry, hit->second});
  };
  for (QObject *window : std::initializer_list<QObject *>{&form, _fileterForm, _cleanForm}) {
    look_at(window);
    for (QObject *control : window->findChildren<QObject *>())
      look_at(control);
  }
  return found;
}

std::string Shown(const AddedText &text) {
  if (text.property == nullptr)
    return qobject_cast<QComboBox *>(text.control)->itemText(text.entry).toStdString();
  return text.control->property(text.property).toString().toStdString();
}

TEST_F(LanguageTest, AddedWindowTextsShowInEveryLanguage) {
  T_mainForm &form = Open();
  const std::vector<AddedText> texts = FindAddedTexts(form);
  ASSERT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const AddedText &text) {
    return text.control == form.AddImage1 && text.index == msg::kAddImage;
  })) << "the drive popup's \"Add image...\" was not found";
  const auto languages = Languages();
  // English last, so that every text has to change back as well.
  for (std::size_t k = 1; k <= languages.size(); ++k) {
    const std::size_t i = k % languages.size();
    const std::int32_t base = languages[i].base;
    SCOPED_TRACE(std::string(languages[i].own_name));
    form.LanguageButtons[i]->click();
    for (const AddedText &text : texts) {
      SCOPED_TRACE(text.control->objectName().toStdString() + " shows message " +
                   std::to_string(text.index));
      EXPECT_EQ(Shown(text), LangTextFrom(base, text.index));
      if (base != kEnglishBase) {
        EXPECT_NE(Shown(text), LangTextFrom(kEnglishBase, text.index)) << "still English";
      }
    }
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
