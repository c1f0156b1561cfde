// The 复查记录 page over a store of a million domains, offscreen: the page
// appears only with a store, the list reads any part of it on demand, the
// filter narrows it, and rows whose verdict came with a change stand out.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include "app/main_window.h"
#include "check/verdict_recording.h"
#include "store/verdict_store.h"
#include "tests/cli/scratch_dir.h"

namespace quorvel {
namespace {

constexpr int kDomains = 1'000'000;

// A store as a million verdicts leave it: d1.com ... d1000000.com, every
// tenth blocked, and every hundredth of those blocked by a change.
void FillStore(const std::string& path) {
  store::Database db(path, store::OpenMode::kReadWriteCreate, std::chrono::seconds(5));
  db.Exec("BEGIN; INSERT INTO interfaces(id, name) VALUES(1, 'main');"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kDomains) +
          ") INSERT INTO domains(id, name) SELECT i, 'd' || i || '.com' FROM n;"
          "INSERT INTO latest(domain, interface, verdict, since, held) "
          "SELECT id, 1, id % 10 = 0, 1700000000000 + id, 0 FROM domains;"
          "INSERT INTO changes(time, interface, domain, from_verdict, to_verdict) "
          "SELECT 1700000000000 + id, 1, id, 0, 1 FROM domains WHERE id % 1000 = 0; COMMIT;");
}

TEST(VerdictPageTest, AMillionDomainsListedFilteredAndHighlighted) {
  ScratchDir dir;
  const std::string path = dir.Path("v.sqlite");
  std::vector<std::string> notices;
  std::unique_ptr<VerdictRecorder> recorder = VerdictRecorder::Open(path, &notices);
  ASSERT_TRUE(recorder);
  FillStore(path);

  MainWindow window;
  window.SetRecorder(recorder.get());
  window.show();
  auto* tabs = window.findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(2), QString::fromUtf8("复查记录"));
  auto* table = window.findChild<QTableView*>(QString::fromUtf8("复查记录表"));
  auto* filter = window.findChild<QLineEdit*>(QString::fromUtf8("复查筛选"));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(filter, nullptr);
  EXPECT_FALSE(table->isVisible());
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
  ASSERT_TRUE(table->isVisible());

  QAbstractItemModel* model = table->model();
  ASSERT_EQ(model->rowCount(), kDomains);
  auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
    return model->data(model->index(row, column), role);
  };
  EXPECT_EQ(cell(0, 0).toString(), QStringLiteral("d1.com"));
  EXPECT_EQ(cell(9, 1).toString(), QString::fromUtf8("被封"));
  EXPECT_EQ(cell(8, 1).toString(), QString::fromUtf8("正常"));
  EXPECT_EQ(cell(0, 2).toString(), QStringLiteral("main"));
  // The end of the list, as a scroll there reads it.
  table->scrollToBottom();
  QTest::qWait(50);
  EXPECT_EQ(cell(kDomains - 1, 0).toString(), QStringLiteral("d1000000.com"));
  // A change stands out; the same verdict without one does not.
  EXPECT_TRUE(cell(999, 0, Qt::BackgroundRole).isValid());
  EXPECT_FALSE(cell(9, 0, Qt::BackgroundRole).isValid());

  QTest::keyClicks(filter, QStringLiteral("D99999"));
  ASSERT_EQ(model->rowCount(), 11);  // d99999.com and d999990.com ... d999999.com
  EXPECT_EQ(cell(0, 0).toString(), QStringLiteral("d99999.com"));
  filter->clear();
  EXPECT_EQ(model->rowCount(), kDomains);
}

}  // namespace
}  // namespace quorvel
