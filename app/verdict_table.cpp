/*
 * Answers the table view's questions from a cache of row blocks filled on demand. Refresh takes
 * the row count and empties the cache inside one model reset; data then asks Row, which queries
 * the block around the wanted row on first use. Filter, count and cached blocks must describe the
 * same result, so a new filter goes through Refresh too. A count or row query that throws ends as
 * zero rows or blank cells, not as an exception in the view.
 */
#include "app/verdict_table.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include "app/window_text.h"

namespace quorvel {
namespace {

constexpr int kBlockRows = 256;
constexpr std::size_t kBlocksKept = 16;
const char* const kHeaders[] = {"域名", "结果", "接口", "自", "最近检测"};

QString Time(store::TimeMs time) {
  return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("MM-dd HH:mm"));
}

}  // namespace

VerdictTableModel::VerdictTableModel(const std::string& path, QObject* parent) : QAbstractTableModel(parent) {
  store_ = store::VerdictStore::Open(path).store;
  Refresh();
}

VerdictTableModel::~VerdictTableModel() = default;

void VerdictTableModel::SetFilter(const QString& text) {
  filter_ = text.trimmed().toStdString();
  Refresh();
}

void VerdictTableModel::Refresh() {
  beginResetModel();
  blocks_.clear();
  count_ = 0;
  try {
    // Qt counts rows in an int, so a larger count is capped; without a store it stays 0.
    if (store_) count_ = static_cast<int>(std::min<std::int64_t>(store_->CountLatest(filter_), INT32_MAX));
  } catch (const std::exception&) {
    count_ = 0;
  }
  endResetModel();
}

int VerdictTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int VerdictTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(std::size(kHeaders));
}

const store::LatestRow* VerdictTableModel::Row(int row) const {
  const std::int64_t block = row / kBlockRows;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    // A 17th block empties the whole cache instead of evicting one, which also invalidates
    // pointers returned earlier; use a row before asking for the next.
    if (blocks_.size() >= kBlocksKept) blocks_.clear();
    std::vector<store::LatestRow> rows;
    try {
      rows = store_->LatestRows(filter_, block * kBlockRows, kBlockRows);
    } catch (const std::exception&) {
      // The store changed under us or went away: the rows stay empty.
    }
    // A failed read is kept as an empty block, so repaints don't repeat the query until the cache
    // is emptied.
    it = blocks_.emplace(block, std::move(rows)).first;
  }
  // Row 1000 lies in block 3, which starts at row 768, at position 232. A position past a short
  // block gives nullptr.
  const std::size_t at = static_cast<std::size_t>(row % kBlockRows);
  return at < it->second.size() ? &it->second[at] : nullptr;
}

QVariant VerdictTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !store_) return {};
  const store::LatestRow* row = Row(index.row());
  if (row == nullptr) return {};
  const bool blocked = row->verdict == store::StoredVerdict::kBlocked;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0: return Utf8Widget(row->domain);
      case 1: return Utf8Widget(blocked ? "被封" : "正常");
      case 2: return Utf8Widget(row->interface);
      case 3: return Time(row->since);
      case 4: return Time(row->checked);
    }
  }
  if (role == Qt::BackgroundRole && row->changed) {
    return QBrush(blocked ? QColor(255, 214, 214) : QColor(214, 245, 214));
  }
  if (role == Qt::ToolTipRole && row->changed) {
    return Utf8Widget(blocked ? "由正常变为被封" : "由被封恢复正常");
  }
  return {};
}

QVariant VerdictTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || section >= static_cast<int>(std::size(kHeaders))) return {};
  return Utf8Widget(kHeaders[section]);
}

}  // namespace quorvel
