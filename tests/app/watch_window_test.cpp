// "每隔 N 分钟自动复查当前候选域名" on the 复查记录 page, in the real window
// against a local stand-in whose verdict for one domain flips after its
// first answer: rounds come by themselves, a domain that turned blocked is
// told once on the desktop, and turning the option off, or a stop during a
// round, ends them. A minute lasts a few tenths of a second here.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/desktop_notice.h"
#include "check/chinese_messages.h"
#include "check/messages.h"
#include "check/verdict_recording.h"
#include "tests/app/checking_window_fixture.h"
#include "tests/cli/scratch_dir.h"

namespace quorvel {
namespace {

constexpr std::chrono::milliseconds kMinute{150};
// Asked normal the first time, blocked from then on.
constexpr const char* kFlipping = "mapleleaf.com";
// The sample pool's .com candidates, what each round asks.
constexpr std::size_t kRound = 6;

std::atomic<int> flippingAsked{0};
std::atomic<int> answerDelayMs{0};

struct Shown {
  QString summary, body;
};

class RecordingNotifier : public Notifier {
 public:
  explicit RecordingNotifier(std::vector<Shown>* shown) : shown_(shown) {}
  void Notify(const QString& summary, const QString& body) override { shown_->push_back({summary, body}); }

 private:
  std::vector<Shown>* shown_;
};

class WatchWindowTest : public CheckingWindowTest {
 protected:
  static void SetUpTestSuite() {
    standin::ServerOptions options;
    options.answer = [](const std::string& domain) {
      std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs.load()));
      const bool blocked = domain == kFlipping && flippingAsked.fetch_add(1) > 0;
      return standin::VerdictBody(!blocked);
    };
    StartStandIn(std::move(options));
  }

  void SetUp() override {
    CheckingWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // The window speaks Chinese, as the program makes it.
    InstallChineseMessages();
    std::vector<std::string> notices;
    recorder_ = VerdictRecorder::Open(dir_.Path("v.sqlite"), &notices);
    ASSERT_TRUE(recorder_);
    window_.SetRecorder(recorder_.get());
    window_.SetNotifier(std::make_unique<RecordingNotifier>(&shown_));
    window_.SetWatchMinute(kMinute);
    flippingAsked = 0;
    answerDelayMs = 0;
    server_->ClearReceived();
    QTest::mouseClick(Control("选择框1"), Qt::LeftButton);  // .com
    auto* tabs = window_.findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    box_ = Control<QCheckBox>("自动复查");
    ASSERT_NE(box_, nullptr);
    ASSERT_TRUE(box_->isVisible());
    Control<QSpinBox>("复查间隔")->setValue(1);
  }

  void TearDown() override {
    if (box_ != nullptr) box_->setChecked(false);
    window_.SetRecorder(nullptr);
    SetTranslator(nullptr);
    CheckingWindowTest::TearDown();
  }

  static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20'000); }
  std::size_t Asked() const { return server_->Received().size(); }

  ScratchDir dir_;
  std::unique_ptr<VerdictRecorder> recorder_;
  std::vector<Shown> shown_;
  QCheckBox* box_ = nullptr;
};

TEST_F(WatchWindowTest, RoundsComeByThemselvesTellOnceOfADomainTurnedBlockedAndEndWhenTurnedOff) {
  EXPECT_FALSE(box_->isChecked());  // off until the user turns it on
  // The row reads as the sentence, the number in its place.
  EXPECT_EQ(box_->text() + " N " + Control<QLabel>("自动复查说明")->text(),
            QString::fromUtf8("每隔 N 分钟自动复查当前候选域名"));

  QTest::mouseClick(box_, Qt::LeftButton);
  // The first round at once, then two more without a click.
  ASSERT_TRUE(WaitFor([&] { return Asked() >= 3 * kRound; })) << Asked();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].summary, QString::fromUtf8("mapleleaf.com 变为被封"));
  EXPECT_EQ(shown_[0].body, QString::fromUtf8("接口“①号接口”：mapleleaf.com 由正常变为被封"));
  EXPECT_FALSE(Control<QLabel>("下次复查")->text().isEmpty());

  // The page in view shows what the rounds recorded, the change standing out.
  QAbstractItemModel* model = Control<QTableView>("复查记录表")->model();
  ASSERT_EQ(model->rowCount(), static_cast<int>(kRound));
  int highlighted = 0;
  for (int row = 0; row < model->rowCount(); ++row) {
    if (model->data(model->index(row, 0), Qt::BackgroundRole).isValid()) {
      ++highlighted;
      EXPECT_EQ(model->data(model->index(row, 0)).toString(), QString::fromUtf8(kFlipping));
    }
  }
  EXPECT_EQ(highlighted, 1);

  // The report after the round still names the change.
  auto* report = window_.findChild<QMessageBox*>(QStringLiteral("ChangesReport"));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->text(), QString::fromUtf8("与上次相比：1 个变为被封"));
  report->close();

  QTest::mouseClick(box_, Qt::LeftButton);
  EXPECT_FALSE(box_->isChecked());
  const std::size_t asked = Asked();
  QTest::qWait(static_cast<int>(5 * kMinute.count()));
  EXPECT_EQ(Asked(), asked);
  EXPECT_TRUE(Control<QLabel>("下次复查")->text().isEmpty());
  EXPECT_EQ(shown_.size(), 1u);
}

// Esc during a round stops it as it stops any run, and the option with it.
TEST_F(WatchWindowTest, AStopDuringARoundEndsTheRounds) {
  answerDelayMs = 40;
  bool pressed = false;
  QTimer escape;
  QObject::connect(&escape, &QTimer::timeout, [&] {
    if (!window_.Running() || pressed) return;
    pressed = true;
    QTest::keyClick(Control("复查记录表"), Qt::Key_Escape);
  });
  escape.start(10);
  QTest::mouseClick(box_, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return pressed && !window_.Running(); }));
  EXPECT_FALSE(box_->isChecked());
  EXPECT_TRUE(window_.isVisible());
  const std::size_t asked = Asked();
  EXPECT_LT(asked, kRound);
  QTest::qWait(static_cast<int>(5 * kMinute.count()));
  EXPECT_EQ(Asked(), asked);
}

// A round that ran while the option was off tells nothing on the desktop;
// the notices belong to the rounds that come by themselves.
TEST_F(WatchWindowTest, ARunByHandIsNoNotice) {
  window_.RunStart();
  window_.RunStart();
  EXPECT_EQ(Asked(), 2 * kRound);
  EXPECT_TRUE(shown_.empty());
}

// The notice's wording: one domain by name, several counted, the first few
// listed; a change back to normal is no notice.
TEST(TurnedBlockedNoticeTest, NamesWhatTurnedBlocked) {
  InstallChineseMessages();
  auto change = [](const char* domain, store::StoredVerdict to) {
    store::Change c;
    c.interface = "甲";
    c.domain = domain;
    c.from = to == store::StoredVerdict::kBlocked ? store::StoredVerdict::kNormal : store::StoredVerdict::kBlocked;
    c.to = to;
    return c;
  };
  EXPECT_FALSE(TurnedBlockedNotice({change("a.com", store::StoredVerdict::kNormal)}));
  std::vector<store::Change> changes = {change("a.com", store::StoredVerdict::kNormal)};
  for (int i = 1; i <= 7; ++i) changes.push_back(change(("b" + std::to_string(i) + ".com").c_str(), store::StoredVerdict::kBlocked));
  const std::optional<Notice> notice = TurnedBlockedNotice(changes);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->summary, QString::fromUtf8("7 个域名变为被封"));
  EXPECT_EQ(notice->body, QString::fromUtf8("接口“甲”：b1.com 由正常变为被封\n接口“甲”：b2.com 由正常变为被封\n"
                                            "接口“甲”：b3.com 由正常变为被封\n接口“甲”：b4.com 由正常变为被封\n"
                                            "接口“甲”：b5.com 由正常变为被封\n另有 2 个"));
  SetTranslator(nullptr);
}

}  // namespace
}  // namespace quorvel
