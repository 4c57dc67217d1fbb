#pragma once
// The window under test: settings in a temporary folder, message boxes recorded instead of
// shown, the fixture volume, and lookups of the window's texts.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/records.h"
#include "i18n/lang_text.h"
#include "tests/support/test_volumes.h"
#include "ui/app_setup.h"
#include "ui/main_unit.h"
#include "view/view_state.h"

namespace vantrel::ui_test {

struct RecordedBox {
  QString text;
  int kind;
};

// The FAT16 volume of tests/ui/make_ui_image.sh, built once into the build folder.
inline std::string FixtureImage() {
  const std::string dir = VANTREL_UI_FIXTURE_DIR;
  const int status =
      testing::RunCommand(std::string(VANTREL_UI_FIXTURE_SCRIPT) + " '" + dir + "' >/dev/null");
  EXPECT_EQ(status, 0) << "make_ui_image.sh failed";
  return dir + "/ui-fat16.img";
}

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ResetAll();
    ResetViewState();
    LanguageBase = 10000;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settings_dir_.path().string()));
  }

  void TearDown() override {
    window_.reset();
    testing::ResetAll();
    ResetViewState();
    LanguageBase = 10000;
  }

  // Creates the windows as the program does and shows the main one (first activation).
  T_mainForm &Open(std::vector<std::string> sources = {}) {
    window_.reset();
    window_ = CreateWindows(std::move(sources), false);
    window_->show_message_box = [this](const QString &text, int kind) {
      boxes_.push_back({text, kind});
    };
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }

  // The lines of the log memo.
  QStringList Log() const { return window_->AdvMemo->toPlainText().split('\n'); }

  // The log lines written after the first n.
  QStringList LogAfter(int n) const { return Log().mid(n); }

  // A stored setting (invalid when missing).
  static QVariant Setting(const QString &name) {
    return QSettings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel")).value(name);
  }

  static void StoreSetting(const QString &name, const QVariant &value) {
    QSettings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel")).setValue(name, value);
  }

  static bool SettingsFileExists() {
    const QSettings settings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel"));
    return std::filesystem::exists(settings.fileName().toStdString());
  }

  // The texts of a node's children, in order.
  static QStringList ChildTexts(const QTreeWidgetItem *node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i)
      texts << node->child(i)->text(0);
    return texts;
  }

  static QTreeWidgetItem *Child(QTreeWidgetItem *node, const QString &text) {
    for (int i = 0; i < node->childCount(); ++i)
      if (node->child(i)->text(0) == text)
        return node->child(i);
    return nullptr;
  }

  testing::TempDir settings_dir_;
  std::unique_ptr<T_mainForm> window_;
  std::vector<RecordedBox> boxes_;
};

} // namespace vantrel::ui_test
