/*
 * Feeds Qt item views a flat list of nicks, kept as received bytes and converted to text only when
 * a view asks for a row.
 */
#include "user_list_model.h"

#include <utility>

#include "qt_text.h"

namespace kestrovia {

UserListModel::UserListModel(QIcon icon, QObject* parent) : QAbstractListModel(parent), icon_(std::move(icon)) {}

int UserListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(nicks_.size());
}

QVariant UserListModel::data(const QModelIndex& index, int role) const {
  // Nick() throws on a row past the end, so such an index has to stop here.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return ToQString(Nick(index.row()));
    case Qt::DecorationRole:
      return icon_;
    default:
      return {};
  }
}

Qt::ItemFlags UserListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void UserListModel::Replace(std::vector<Bytes> nicks) {
  // The list may change only between these two calls; views lose their selection and current row.
  beginResetModel();
  nicks_ = std::move(nicks);
  endResetModel();
}

void UserListModel::Clear() { Replace({}); }

}  // namespace kestrovia
