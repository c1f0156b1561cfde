// The whole job in the real window: tick the suffixes, click the start
// button and read both result boxes, with the program's own wiring of the
// check run and a local stand-in for the block-status service.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/program.h"
#include "check/check_run.h"
#include "check/interfaces.h"
#include "check/status_query.h"
#include "text/encoding.h"
#include "tests/app/checking_window_fixture.h"

namespace quorvel {
namespace {

constexpr const char* kSampleCandidates =
    "sunrise88.com\r\nmapleleaf.com\r\nqingshui.com\r\ngoldfish.com\r\nwildrose.com\r\n"
    "pixelart.com\r\nhangzhou12.cn\r\nbluesky.cn\r\nxiaoyu2024.cn\r\ngreenpeak.cn\r\n"
    "riverside.cn\r\nmapleleaf.cn\r\nyunshan.cn\r\ndragon9.cn\r\nlighthouse.cn\r\n"
    "moonbay.cn\r\nsilkroad.top\r\nhappyday.top\r\nstarlight.top\r\ngoldfish.com.cn\r\n";

// The sample pool's candidates less the ones the stand-in reports blocked.
constexpr const char* kSampleNormal =
    "sunrise88.com\r\nqingshui.com\r\ngoldfish.com\r\nwildrose.com\r\n"
    "pixelart.com\r\nhangzhou12.cn\r\nxiaoyu2024.cn\r\ngreenpeak.cn\r\n"
    "riverside.cn\r\nmapleleaf.cn\r\nyunshan.cn\r\ndragon9.cn\r\nlighthouse.cn\r\n"
    "moonbay.cn\r\nsilkroad.top\r\nstarlight.top\r\ngoldfish.com.cn\r\n";

class CheckWindowTest : public CheckingWindowTest {
 protected:
  static void SetUpTestSuite() {
    standin::ServerOptions options;
    options.rule.blockEvery = 0;
    options.rule.blocked = {"mapleleaf.com", "bluesky.cn", "happyday.top"};
    // Slow enough that a timer gets to look at the window mid-run.
    options.delay = std::chrono::milliseconds(5);
    StartStandIn(std::move(options));
  }

  void SetUp() override {
    CheckingWindowTest::SetUp();
    if (HasFatalFailure()) return;
    server_->ClearReceived();
    for (const char* box : {"选择框1", "选择框2", "选择框3", "选择框4", "选择框5", "选择框6"}) {
      QTest::mouseClick(Control(box), Qt::LeftButton);
    }
  }
};

TEST_F(CheckWindowTest, ClickListsTheNormalCandidates) {
  auto* button = Control<QPushButton>("按钮1");
  QString captionDuringRun;
  bool enabledDuringRun = true;
  QTimer::singleShot(20, [&] {
    captionDuringRun = button->text();
    enabledDuringRun = button->isEnabled();
  });
  QTest::mouseClick(button, Qt::LeftButton);

  EXPECT_EQ(window_.ReadText("编辑框2"), kSampleCandidates);
  EXPECT_EQ(window_.ReadText("编辑框3"), kSampleNormal);
  EXPECT_EQ(server_->Received().size(), 20u);
  EXPECT_EQ(captionDuringRun, QString::fromUtf8("正在处理中"));
  EXPECT_FALSE(enabledDuringRun);
  EXPECT_EQ(button->text(), QString::fromUtf8("开始"));
  EXPECT_TRUE(button->isEnabled());
}

// A close request stops the run: the answers so far stay listed, the rest
// is not sent, and the window closes without a report in the way.
TEST_F(CheckWindowTest, CloseDuringARunStopsItAndCloses) {
  bool visibleAfterRequest = false;
  QTimer::singleShot(20, [&] {
    window_.close();
    visibleAfterRequest = window_.isVisible();
  });
  QTest::mouseClick(Control("按钮1"), Qt::LeftButton);

  EXPECT_TRUE(visibleAfterRequest);
  const std::string listed = window_.ReadText("编辑框3");
  EXPECT_EQ(std::string(kSampleNormal).substr(0, listed.size()), listed);
  EXPECT_LT(server_->Received().size(), 20u);
  EXPECT_FALSE(window_.isVisible());
  EXPECT_EQ(window_.findChild<QMessageBox*>(), nullptr);
}

// A service that refuses every connection: the run gives up after a few
// candidates and says so, naming the host, with the unsent domains in the
// details.
TEST_F(CheckWindowTest, AnUnreachableServiceIsReported) {
  Interface refused = BuiltInInterface();
  refused.prefix = "http://127.0.0.1:9/4hq8tvwd/wxcheck?url=";
  SetActiveInterfaces({refused});
  QTest::mouseClick(Control("按钮1"), Qt::LeftButton);
  SetActiveInterfaces({BuiltInInterface()});

  EXPECT_EQ(window_.ReadText("编辑框3"), "");
  auto* box = window_.findChild<QMessageBox*>(QStringLiteral("UncheckedReport"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith(QString::fromUtf8("有 20 个域名未能检测。"))) << box->text().toStdString();
  EXPECT_TRUE(box->text().contains(QString::fromUtf8("无法连接检测服务 127.0.0.1:9，"))) << box->text().toStdString();
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->detailedText(), QString::fromUtf8(GbkToUtf8(kSampleCandidates)).replace("\r\n", "\n"));
  box->close();
}

// With the built-in placeholder no service is configured: the click finds
// the candidates, sends nothing and says what to set up, as a notice.
TEST_F(CheckWindowTest, ThePlaceholderSendsNothingAndSaysSo) {
  Interface placeholder = BuiltInInterface();
  placeholder.prefix = Text(kBuiltInCheckUrlPrefix);
  SetActiveInterfaces({placeholder});
  int waits = 0;
  SetFetchWaitHook([&waits] { ++waits; });
  QTest::mouseClick(Control("按钮1"), Qt::LeftButton);
  SetActiveInterfaces({BuiltInInterface()});

  EXPECT_EQ(waits, 0) << "no request was made";
  EXPECT_EQ(window_.ReadText("编辑框2"), kSampleCandidates);
  EXPECT_EQ(window_.ReadText("编辑框3"), "");
  auto* box = window_.findChild<QMessageBox*>(QStringLiteral("UncheckedReport"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  EXPECT_TRUE(box->text().startsWith(QString::fromUtf8("尚未配置检测服务，未发送任何请求。请在 ") +
                                     QString::fromStdString(InterfacesFilePath())))
      << box->text().toStdString();
  EXPECT_EQ(box->detailedText(), QString());
  box->close();
}

}  // namespace
}  // namespace quorvel
