#include "ui/clean_unit.h"

namespace vantrel {

T_cleanForm *_cleanForm = nullptr;

T_cleanForm::T_cleanForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("_cleanForm"));
  setModal(true);
}

T_cleanForm::~T_cleanForm() {
  if (_cleanForm == this)
    _cleanForm = nullptr;
}

} // namespace vantrel
