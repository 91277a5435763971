#pragma once
// The users present, in the order the server listed them: one entry per
// nick, empty nicks and duplicates included. Replacing the whole list is one
// model reset, so a list of 100,000 nicks goes in at once.
#include <QAbstractListModel>
#include <QIcon>
#include <vector>

#include "protocol/bytes.h"

namespace kestrovia {

class UserListModel : public QAbstractListModel {
 public:
  explicit UserListModel(QIcon icon, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void Replace(std::vector<Bytes> nicks);
  void Clear();
  // The nick exactly as received, for a call-up to that user.
  const Bytes& Nick(int row) const { return nicks_.at(static_cast<std::size_t>(row)); }

 private:
  std::vector<Bytes> nicks_;
  QIcon icon_;
};

}  // namespace kestrovia
