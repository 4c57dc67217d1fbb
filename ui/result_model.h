#pragma once
// The result list's model: reads ViewRows and the catalogue on demand; it holds no rows.
#include <QAbstractTableModel>
#include <QPixmap>

namespace vantrel {

class ResultModel : public QAbstractTableModel {
  Q_OBJECT

public:
  static constexpr int kColumnCount = 7;

  explicit ResultModel(QObject *parent = nullptr);

  // The check-box images of rows: 0 empty, 1 ticked.
  void SetCheckImages(const QPixmap &empty, const QPixmap &ticked);
  // ViewRows changed: the row count follows it.
  void ViewRebuilt();
  // Marks or texts changed (the row count did not).
  void Repaint();
  // Column captions changed (a language was applied).
  void HeadersChanged();

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  QPixmap check_images_[2];
};

} // namespace vantrel
