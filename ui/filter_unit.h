#pragma once
// The filter dialog: edits the name, date, size and hide conditions of the view.
#include <QDialog>

namespace vantrel {

class T_fileterForm : public QDialog {
  Q_OBJECT

public:
  explicit T_fileterForm(QWidget *parent = nullptr);
  ~T_fileterForm() override;
};

// The filter dialog of the running program (null before it is created and after it is gone).
extern T_fileterForm *_fileterForm;

} // namespace vantrel
