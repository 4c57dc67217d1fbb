#include "ui/filter_unit.h"

namespace vantrel {

T_fileterForm *_fileterForm = nullptr;

T_fileterForm::T_fileterForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("_fileterForm"));
  setModal(true);
}

T_fileterForm::~T_fileterForm() {
  if (_fileterForm == this)
    _fileterForm = nullptr;
}

} // namespace vantrel
