#pragma once
// The window's third page, 复查记录: every domain the verdict store holds with
// its latest verdict per interface, since when it has held, when it was last
// checked, and the rows whose verdict came with a change highlighted. The
// model reads the store through a connection of its own, a block of rows at
// a time and only the blocks in view, so a store of a million domains
// scrolls without loading them all.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "store/verdict_store.h"

namespace quorvel {

class VerdictTableModel : public QAbstractTableModel {
 public:
  // Reads the store at path (UTF-8); an empty model when it cannot be opened.
  explicit VerdictTableModel(const std::string& path, QObject* parent = nullptr);
  ~VerdictTableModel() override;

  // Only the rows whose domain holds text (ASCII letter case ignored).
  void SetFilter(const QString& text);
  // Reads the count again and forgets the rows read so far (after a run).
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  const store::LatestRow* Row(int row) const;

  std::unique_ptr<store::VerdictStore> store_;
  std::string filter_;
  int count_ = 0;
  // Blocks of rows read so far, by block number; a few at most.
  mutable std::map<std::int64_t, std::vector<store::LatestRow>> blocks_;
};

}  // namespace quorvel
