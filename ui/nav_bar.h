#pragma once
// The left navigation bar: one page shown at a time, chosen with the tab buttons under it;
// each tab can be hidden.
#include <QIcon>
#include <QString>
#include <QWidget>
#include <vector>

class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vantrel {

class NavBar : public QWidget {
  Q_OBJECT

public:
  explicit NavBar(QWidget *parent = nullptr);

  // Adds a page with its tab; yields its index.
  int AddPanel(QWidget *page, const QString &caption, const QIcon &icon,
               const QString &tab_object_name);
  void SetCaption(int panel, const QString &caption);
  QString Caption(int panel) const;
  // Shows a page (its tab must be visible); emits panelActivated when the page changes.
  void SetActivePanel(int panel);
  int ActivePanel() const;
  // Hiding the tab of the shown page shows the last page whose tab is visible.
  void SetTabVisible(int panel, bool visible);
  bool IsTabVisible(int panel) const;

signals:
  void panelActivated(int panel);

private:
  QStackedWidget *stack_;
  QVBoxLayout *tabs_;
  std::vector<QToolButton *> buttons_;
  std::vector<bool> tab_visible_;
};

} // namespace vantrel
