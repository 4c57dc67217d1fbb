// The filter dialog: its controls and their first states, the enabling rules, what "Set"
// stores and shows (exclusive date and size bounds, the empty name text), "Cancel", and its
// place beside the main window.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "tests/ui/window_fixture.h"
#include "ui/filter_unit.h"
#include "ui/result_model.h"

namespace vantrel::ui_test {
namespace {

// Drives the filter dialog through the main window's own filter button and compares the dialog's
// controls, the global ActiveFilter, the rows of the list and the status panel. Made-up files go
// straight into FoundFiles, so names, sizes and times can sit exactly on a bound. The dialog is
// one global object that keeps its controls between showings, so what one showing leaves behind is
// the starting point of the next. Modal showings go through Edit, which queues its work before it
// opens the dialog.
struct Made {
  const char *name;
  std::int64_t size;
  // Times are day numbers with the time of day as the fraction: 44259.25 is six in the morning of
  // 2021-03-04.
  double modified;
  double created;
};

class FilterDialogTest : public WindowTest {
protected:
  // A catalogue of made-up files on drive c, shown as after a scan.
  T_mainForm &OpenWith(const std::vector<Made> &files) {
    T_mainForm &form = Open();
    for (const Made &made : files) {
      FoundFile &file = FoundFiles.Append();
      file.SetName(made.name);
      file.SetPath("C:\\");
      file.DriveLetter = 'c';
      file.ParentId = 5;
      file.Size = made.size;
      file.Modified = made.modified;
      file.Created = made.created;
      file.Status = 100;
    }
    // The files were appended without a scan, so this call brings them into the list.
    form.set_folder_filter(0, 'c', 0);
    return form;
  }

  // The global pointer is followed unchecked, so a window has to be opened first.
  static T_fileterForm &Dialog() { return *_fileterForm; }

  // Names come in row order, so comparing the result checks the order of the list as well as its
  // content.
  QStringList Shown() const {
    QStringList names;
    for (int row = 0; row < window_->ListModel->rowCount(); ++row)
      names << window_->ListModel->index(row, 0).data().toString();
    return names;
  }

  // Shows the dialog modally; while it is up, set runs, then the button is pressed.
  void Edit(const std::function<void(T_fileterForm &)> &set, QToolButton *T_fileterForm::*button) {
    // Queued before the click below, because that click does not return until the dialog closes;
    // the timer then fires inside the dialog's own event loop. Queued afterwards, it would never
    // run and the test would hang.
    QTimer::singleShot(0, window_.get(), [set, button] {
      set(Dialog());
      QTest::mouseClick(Dialog().*button, Qt::LeftButton);
    });
    QTest::mouseClick(window_->FilterAdvToolButton, Qt::LeftButton);
  }
};

// 2021-03-04 is day 44259; 2021-03-05 is day 44260.
constexpr double kMarch4 = 44259;

TEST_F(FilterDialogTest, ControlsStartAsDesignedAndFollowTheirBoxes) {
  Open();
  T_fileterForm &dialog = Dialog();
  EXPECT_EQ(dialog.windowTitle(), "Vantrel -  Filter");
  EXPECT_EQ(dialog.NameHTMLCheckBox->text(), "All or part of the file name:");
  EXPECT_EQ(dialog.DateHTMLCheckBox->text(), "When was it modified?");
  EXPECT_EQ(dialog.FromHTMLStaticText->text(), "From");
  EXPECT_EQ(dialog.ToHTMLStaticText->text(), "To");
  EXPECT_EQ(dialog.SizeHTMLCheckBox->text(), "What size is it?");
  EXPECT_EQ(dialog.HTMLStaticText3->text(), "Kb");
  EXPECT_EQ(dialog.OverwrittenHTMLCheckBox->text(), "Hide overwritten files");
  EXPECT_EQ(dialog.TemporaryHTMLCheckBox->text(), "Hide temporary files");
  EXPECT_EQ(dialog.SetAdvToolButton->text(), "Set Filter");
  EXPECT_EQ(dialog.CancelAdvToolButton->text(), "Cancel");
  EXPECT_EQ(dialog.DateALComboBox->itemText(0), "Modified Date");
  EXPECT_EQ(dialog.DateALComboBox->itemText(1), "Created Date");
  EXPECT_EQ(dialog.SizeALComboBox->itemText(0), "at least");
  EXPECT_EQ(dialog.SizeALComboBox->itemText(1), "at most");
  EXPECT_EQ(dialog.FromDateDBAdvSpinEdit->date(), QDate(2007, 6, 26));
  EXPECT_EQ(dialog.ToDateDBAdvSpinEdit->date(), QDate(2007, 6, 26));
  EXPECT_EQ(dialog.SizeDBAdvSpinEdit->value(), 0);
  EXPECT_EQ(dialog.SizeDBAdvSpinEdit->singleStep(), 100);
  EXPECT_EQ(dialog.SizeDBAdvSpinEdit->maximum(), 999999);
  EXPECT_EQ(dialog.NameAdvEdit->maxLength(), 255);
  EXPECT_GE(dialog.width(), 400);
  EXPECT_GE(dialog.height(), 274);
  for (QCheckBox *box : {dialog.NameHTMLCheckBox, dialog.DateHTMLCheckBox, dialog.SizeHTMLCheckBox,
                         dialog.OverwrittenHTMLCheckBox, dialog.TemporaryHTMLCheckBox})
    EXPECT_FALSE(box->isChecked());

  // A check box and the controls that are enabled only while it is checked.
  struct Rule {
    QCheckBox *box;
    std::vector<QWidget *> controls;
  };
  const Rule rules[] = {
      {dialog.NameHTMLCheckBox, {dialog.NameAdvEdit}},
      {dialog.DateHTMLCheckBox,
       {dialog.DateALComboBox, dialog.FromDateDBAdvSpinEdit, dialog.ToDateDBAdvSpinEdit}},
      {dialog.SizeHTMLCheckBox, {dialog.SizeALComboBox, dialog.SizeDBAdvSpinEdit}},
  };
  // Set while the size condition is still off, so the clicks below would show it if switching the
  // box reset the number.
  dialog.SizeDBAdvSpinEdit->setValue(300);
  for (const Rule &rule : rules) {
    // Each click flips the box, so the list starts with true from an unchecked box; the second
    // round shows that the rule still holds after the box has been switched off once.
    for (const bool on : {true, false, true, false}) {
      rule.box->click();
      ASSERT_EQ(rule.box->isChecked(), on);
      for (QWidget *control : rule.controls)
        EXPECT_EQ(control->isEnabled(), on) << control->objectName().toStdString();
    }
  }
  EXPECT_EQ(dialog.SizeDBAdvSpinEdit->value(), 300); // disabling keeps the value
}

TEST_F(FilterDialogTest, SetStoresTheBoundsAndTheViewFollowsThemExclusively) {
  // The sizes lie around 10 Kb, which is 10240 bytes: one file exactly on it, one a byte above,
  // one a byte below and one far below. The times lie around the two midnights of 4 March in the
  // same way.
  const std::vector<Made> files = {
      {"midnight.txt", 10240, kMarch4, kMarch4},               // exactly at the From midnight
      {"one-second.txt", 10241, kMarch4 + 1.0 / 86400, 40000}, // one second later
      {"late.txt", 10239, kMarch4 + 1 - 0.5 / 86400, kMarch4 + 0.25}, // just before midnight
      {"next-day.txt", 5000, kMarch4 + 1, kMarch4 + 0.5},             // the following midnight
  };
  T_mainForm &form = OpenWith(files);
  ASSERT_EQ(Shown().size(), 4);
  struct Case {
    const char *what;
    std::function<void(T_fileterForm &)> set;
    QStringList shown;
    const char *panel;
  };
  // The kind is the row of the combo box: 0 for the modified date, 1 for the created date. Both
  // dates are the same day, so the range covers that single day.
  const auto dates = [](int kind) {
    return [kind](T_fileterForm &d) {
      d.DateHTMLCheckBox->click();
      d.DateALComboBox->setCurrentIndex(kind);
      d.FromDateDBAdvSpinEdit->setDate(QDate(2021, 3, 4));
      d.ToDateDBAdvSpinEdit->setDate(QDate(2021, 3, 4));
    };
  };
  // Kind 0 is "at least" and 1 is "at most". Both leave out a file of exactly the limit, so
  // "midnight.txt" with its 10240 bytes shows in neither case.
  const auto sizes = [](int kind, int kilobytes) {
    return [kind, kilobytes](T_fileterForm &d) {
      d.SizeHTMLCheckBox->click();
      d.SizeALComboBox->setCurrentIndex(kind);
      d.SizeDBAdvSpinEdit->setValue(kilobytes);
    };
  };
  // An empty name text matches no file rather than every file. The panel follows the check boxes,
  // not the rows: hiding temporary files removes nothing here, yet it reads "Filter ON".
  const Case cases[] = {
      {"modified on one day", dates(0), {"one-second.txt", "late.txt"}, "Filter ON"},
      {"created on one day", dates(1), {"late.txt", "next-day.txt"}, "Filter ON"},
      {"at least 10 Kb", sizes(0, 10), {"one-second.txt"}, "Filter ON"},
      {"at most 10 Kb", sizes(1, 10), {"late.txt", "next-day.txt"}, "Filter ON"},
      {"empty name text", [](T_fileterForm &d) { d.NameHTMLCheckBox->click(); }, {}, "Filter ON"},
      {"name part in any case",
       [](T_fileterForm &d) {
         d.NameHTMLCheckBox->click();
         d.NameAdvEdit->setText("SECOND");
       },
       {"one-second.txt"},
       "Filter ON"},
      {"only hide temporary", [](T_fileterForm &d) { d.TemporaryHTMLCheckBox->click(); },
       QStringList{"midnight.txt", "one-second.txt", "late.txt", "next-day.txt"}, "Filter ON"},
      {"nothing on", [](T_fileterForm &) {},
       QStringList{"midnight.txt", "one-second.txt", "late.txt", "next-day.txt"}, "Filter OFF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Edit(
        [&c](T_fileterForm &d) {
          // The dialog still holds the previous case's state, and the cases switch their boxes
          // with click, which would turn off a box left on. Clicking here, too, lets the enabling
          // rules run.
          for (QCheckBox *box : {d.NameHTMLCheckBox, d.DateHTMLCheckBox, d.SizeHTMLCheckBox,
                                 d.OverwrittenHTMLCheckBox, d.TemporaryHTMLCheckBox})
            if (box->isChecked())
              box->click();
          d.NameAdvEdit->clear();
          c.set(d);
        },
        &T_fileterForm::SetAdvToolButton);
    EXPECT_EQ(Dialog().result(), QDialog::Accepted);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(form.StatusPanels[1]->text(), c.panel);
  }
  EXPECT_EQ(ActiveFilter.DateFrom, kMarch4);
  // The upper bound stops just under a millisecond before the next midnight. "late.txt", half a
  // second before it, is inside, while "next-day.txt", modified at 44260 exactly, is outside.
  EXPECT_EQ(ActiveFilter.DateTo, kMarch4 + 0.99999999);
  EXPECT_EQ(ActiveFilter.SizeLimit, 10 * 1024); // fields of switched-off conditions are kept
}

TEST_F(FilterDialogTest, CancelKeepsTheFilterTheListAndThePanel) {
  T_mainForm &form = OpenWith({{"a.txt", 100, 1, 1}, {"b.txt", 200000, 1, 1}});
  // One row is left whichever size kind is selected, since 1 Kb is 1024 bytes and the files have
  // 100 and 200000.
  Edit(
      [](T_fileterForm &d) {
        d.SizeHTMLCheckBox->click();
        d.SizeDBAdvSpinEdit->setValue(1);
      },
      &T_fileterForm::SetAdvToolButton);
  ASSERT_EQ(form.ListModel->rowCount(), 1);
  // A copy, so the comparison after "Cancel" is with the values "Set" stored.
  const TCustomFilter before = ActiveFilter;
  // The size box is still checked from the first showing, so this click turns it off. Had "Cancel"
  // stored the controls, both SizeOn and HideTemporary would differ from the copy.
  Edit(
      [](T_fileterForm &d) {
        d.SizeHTMLCheckBox->click();
        d.TemporaryHTMLCheckBox->click();
      },
      &T_fileterForm::CancelAdvToolButton);
  EXPECT_EQ(Dialog().result(), QDialog::Rejected);
  EXPECT_EQ(form.ListModel->rowCount(), 1);
  EXPECT_EQ(form.StatusPanels[1]->text(), "Filter ON");
  EXPECT_EQ(ActiveFilter.SizeOn, before.SizeOn);
  EXPECT_EQ(ActiveFilter.HideTemporary, before.HideTemporary);
  // The controls keep what the user changed.
  EXPECT_FALSE(Dialog().SizeHTMLCheckBox->isChecked());
  EXPECT_TRUE(Dialog().TemporaryHTMLCheckBox->isChecked());
}

TEST_F(FilterDialogTest, EachShowingPlacesTheDialogBesideTheMainWindow) {
  T_mainForm &form = Open();
  // Two places show that the position is worked out at each showing: (50, 40) puts the dialog at
  // (450, 170), and (120, 90) puts it at (520, 220).
  for (const QPoint main_at : {QPoint(50, 40), QPoint(120, 90)}) {
    form.move(main_at);
    QPoint dialog_at;
    Edit(
        [&dialog_at](T_fileterForm &d) {
          // Read while the dialog is up and before the move below, so it is the place the showing
          // itself chose.
          dialog_at = d.pos();
          d.move(0, 0); // the user drags it away; the next showing puts it back
        },
        &T_fileterForm::CancelAdvToolButton);
    EXPECT_EQ(dialog_at, form.pos() + QPoint(400, 130));
  }
}

} // namespace
} // namespace vantrel::ui_test
