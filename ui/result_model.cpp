/*
 * Presents the global ViewRows to Qt's views as a table, fetching each cell's text when a view
 * asks for it. Only the two check images are stored here, so whoever changes the rows, marks or
 * language must call the matching notification method for the views to catch up.
 */
#include "ui/result_model.h"

#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "view/view_state.h"

namespace vantrel {

namespace {

constexpr int kSizeColumn = 3;

} // namespace

ResultModel::ResultModel(QObject *parent) : QAbstractTableModel(parent) {}

void ResultModel::SetCheckImages(const QPixmap &empty, const QPixmap &ticked) {
  check_images_[0] = empty;
  check_images_[1] = ticked;
}

void ResultModel::ViewRebuilt() {
  beginResetModel();
  endResetModel();
}

void ResultModel::Repaint() {
  // With no rows the bottom index would be row -1, which is invalid.
  if (ViewRows.empty())
    return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

void ResultModel::HeadersChanged() { emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1); }

int ResultModel::rowCount(const QModelIndex &parent) const {
  // A table's cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(ViewRows.size());
}

int ResultModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultModel::data(const QModelIndex &index, int role) const {
  // ViewRows can shrink before ViewRebuilt is called, so an index a view still holds may lie past
  // its end.
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= ViewRows.size())
    return {};
  const FoundFile &file = FileAtRow(static_cast<std::size_t>(index.row()));
  switch (role) {
  case Qt::DisplayRole:
    return QString::fromStdString(CellText(file, index.column()));
  case Qt::DecorationRole:
    if (index.column() == 0)
      return check_images_[file.Checked != 0 ? 1 : 0];
    return {};
  case Qt::TextAlignmentRole:
    if (index.column() == kSizeColumn)
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
  default:
    return {};
  }
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  // The last column, section 6, has a blank caption. Sections 0 to 5 add their number to
  // kColumnFilename, so those message ids must stay consecutive and in column order.
  if (section < 0 || section >= kColumnCount - 1)
    return QString();
  return QString::fromStdString(LangText(msg::kColumnFilename + section));
}

} // namespace vantrel
