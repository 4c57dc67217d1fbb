/*
 * Keeps a stack of pages and a column of checkable tab buttons in step. The index that AddPanel
 * gets from the stack also indexes buttons_ and tab_visible_, so the three must grow together.
 * Clicks, callers and the hiding of a shown tab all change page through SetActivePanel.
 */
#include "ui/nav_bar.h"

#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantrel {

NavBar::NavBar(QWidget *parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), tabs_(new QVBoxLayout) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(stack_, 1);
  tabs_->setContentsMargins(0, 0, 0, 0);
  tabs_->setSpacing(1);
  layout->addLayout(tabs_);
}

int NavBar::AddPanel(QWidget *page, const QString &caption, const QIcon &icon,
                     const QString &tab_object_name) {
  const int panel = stack_->addWidget(page);
  auto *button = new QToolButton(this);
  button->setObjectName(tab_object_name);
  button->setText(caption);
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setMinimumHeight(24);
  button->setCheckable(true);
  button->setChecked(panel == stack_->currentIndex());
  connect(button, &QToolButton::clicked, this, [this, panel] { SetActivePanel(panel); });
  tabs_->addWidget(button);
  buttons_.push_back(button);
  tab_visible_.push_back(true);
  return panel;
}

void NavBar::SetCaption(int panel, const QString &caption) { buttons_.at(panel)->setText(caption); }

QString NavBar::Caption(int panel) const { return buttons_.at(panel)->text(); }

void NavBar::SetActivePanel(int panel) {
  // Compared before the switch: afterwards the two indexes would match and panelActivated would
  // not be emitted.
  const bool changed = panel != stack_->currentIndex();
  stack_->setCurrentIndex(panel);
  // A click toggles a checkable button, so clicking the active tab would uncheck it if this loop
  // did not check it again.
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setChecked(static_cast<int>(i) == panel);
  if (changed)
    emit panelActivated(panel);
}

int NavBar::ActivePanel() const { return stack_->currentIndex(); }

void NavBar::SetTabVisible(int panel, bool visible) {
  tab_visible_.at(panel) = visible;
  buttons_.at(panel)->setVisible(visible);
  if (visible || panel != ActivePanel())
    return;
  // With page 2 of tabs 0 to 2 shown, hiding tab 2 skips i = 2, already marked hidden, and shows
  // page 1 if its tab is visible. With no visible tab left, the page stays.
  for (int i = static_cast<int>(buttons_.size()) - 1; i >= 0; --i) {
    if (tab_visible_[i]) {
      SetActivePanel(i);
      return;
    }
  }
}

bool NavBar::IsTabVisible(int panel) const { return tab_visible_.at(panel); }

} // namespace vantrel
