// The whole job in the real window: tick the suffixes, click the start
// button and read both result boxes, with the program's own wiring of the
// check run and a local stand-in for the block-status service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QPushButton>
#include <QTimer>

#include "app/program.h"
#include "check/check_run.h"
#include "tests/app/window_fixture.h"
#include "tools/standin_server.h"
#include "web/fetch.h"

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

class CheckWindowTest : public WindowTest {
 protected:
  // One stand-in for the whole suite: the program reads the service address
  // once per process.
  static void SetUpTestSuite() {
    standin::ServerOptions options;
    options.rule.blockEvery = 0;
    options.rule.blocked = {"mapleleaf.com", "bluesky.cn", "happyday.top"};
    // Slow enough that a timer gets to look at the window mid-run.
    options.delay = std::chrono::milliseconds(5);
    server_ = new standin::Server(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    setenv("QUORVEL_CHECK_URL_PREFIX", server_->CheckUrlPrefix().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    server_->ClearReceived();
    WindowTest::SetUp();
    // As the program wires it: the click runs the check with the program's
    // matcher, and waiting for the service keeps the window painting.
    InitGlobals();
    window_.SetStartHandler([](Controls& controls) { OnStartClicked(controls, *GlobalMatcher); });
    SetFetchWaitHook([this] { window_.Pump(); });
    for (const char* box : {"选择框1", "选择框2", "选择框3", "选择框4", "选择框5", "选择框6"}) {
      QTest::mouseClick(Control(box), Qt::LeftButton);
    }
  }
  void TearDown() override {
    SetFetchWaitHook({});
    ReleaseGlobals();
  }

  static standin::Server* server_;
};

standin::Server* CheckWindowTest::server_ = nullptr;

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

TEST_F(CheckWindowTest, CloseDuringARunClosesAfterIt) {
  bool visibleAfterRequest = false;
  QTimer::singleShot(20, [&] {
    window_.close();
    visibleAfterRequest = window_.isVisible();
  });
  QTest::mouseClick(Control("按钮1"), Qt::LeftButton);

  EXPECT_TRUE(visibleAfterRequest);
  EXPECT_EQ(window_.ReadText("编辑框3"), kSampleNormal);  // the run went to its end
  EXPECT_FALSE(window_.isVisible());
}

}  // namespace
}  // namespace quorvel
