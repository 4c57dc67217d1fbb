#pragma once
// The cleaning dialog: erases the traces left in free directory entries, cluster tips and the
// free space of a drive.
#include <QDialog>

namespace vantrel {

class T_cleanForm : public QDialog {
  Q_OBJECT

public:
  explicit T_cleanForm(QWidget *parent = nullptr);
  ~T_cleanForm() override;
};

// The cleaning dialog of the running program (null before it is created and after it is gone).
extern T_cleanForm *_cleanForm;

} // namespace vantrel
