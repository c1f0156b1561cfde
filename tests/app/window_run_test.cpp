// The window while the start handler runs on the GUI thread: it keeps
// painting, holds close requests until the end of the run and never starts a
// second run inside the first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QWindow>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/app/window_fixture.h"
#include "check/check_run.h"
#include "match/regex_matcher.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Keeps the GUI thread busy for about ms milliseconds, calling step now and
// then, as a long run or a slow request does.
template <typename Step>
void BusyFor(int ms, Step step) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    step();
    QTest::qSleep(2);
  }
}

using WindowRunTest = WindowTest;

TEST_F(WindowRunTest, KeepsPaintingWhileTheRunAppends) {
  auto* results = Control<QPlainTextEdit>("编辑框3");
  PaintCounter counter;
  results->viewport()->installEventFilter(&counter);
  bool linesShownDuringRun = false;
  window_.SetStartHandler([&](Controls& controls) {
    BusyFor(400, [&] {
      controls.AppendText("编辑框3", "shown.cn\r\n");
      linesShownDuringRun = linesShownDuringRun || !results->toPlainText().isEmpty();
    });
  });
  QTest::mouseClick(Control("按钮1"), Qt::LeftButton);
  EXPECT_GE(counter.paints, 2);
  EXPECT_TRUE(linesShownDuringRun);
}

// A request that waits calls the pump (through the web layer's wait hook)
// without touching any control; timers and paint still get through.
TEST_F(WindowRunTest, PumpLetsTimersThroughDuringARun) {
  bool timerFired = false;
  window_.SetStartHandler([&](Controls&) {
    QTimer::singleShot(0, &window_, [&] { timerFired = true; });
    BusyFor(200, [&] { window_.Pump(); });
  });
  window_.RunStart();
  EXPECT_TRUE(timerFired);
  // Outside a run the pump does nothing at all.
  bool lateTimer = false;
  QObject scope;  // drops the timer when the test ends
  QTimer::singleShot(0, &scope, [&] { lateTimer = true; });
  window_.Pump();
  EXPECT_FALSE(lateTimer);
}

// The window hands appends over while the run pumps; a double-byte character
// whose two bytes arrive in separate appends must not be cut in two there.
TEST_F(WindowRunTest, PumpsNeverSplitADoubleByteCharacter) {
  const Text name = Gbk("域名") + ".cn\r\n";
  window_.SetStartHandler([&](Controls& controls) {
    for (char byte : name) {
      controls.AppendText("编辑框3", std::string(1, byte));
      BusyFor(45, [&] { window_.Pump(); });
    }
  });
  window_.RunStart();
  EXPECT_EQ(window_.ReadText("编辑框3"), name);
}

// During a run a read takes the lines still waiting for the widget from the
// side. Whatever the pieces and wherever a read falls, the box must read as
// if the whole text had been written at once, during the run and after it.
TEST_F(WindowRunTest, ReadsDuringARunSeeEveryAppendedPiece) {
  const Text whole = "a.com\r\n" + Gbk("域名") + ".cn\r\nb.top\r\n";
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;  // byte offsets where one append ends and the next begins
  };
  const Case cases[] = {
      {"one piece", {}},
      {"line by line", {7, 16}},
      {"CR and LF apart", {6, 15}},
      {"a double-byte character cut in two", {8, 10}},
      {"byte by byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Text> readsDuringRun;
    std::vector<Text> expected;
    window_.SetStartHandler([&](Controls& controls) {
      controls.WriteText("编辑框2", "");
      std::size_t from = 0;
      std::vector<std::size_t> cuts = c.cuts;
      cuts.push_back(whole.size());
      for (std::size_t cut : cuts) {
        controls.AppendText("编辑框2", whole.substr(from, cut - from));
        from = cut;
        // A read now and then, some of them after a pump has handed lines over.
        if (cut % 3 == 0) BusyFor(45, [&] { window_.Pump(); });
        readsDuringRun.push_back(controls.ReadText("编辑框2"));
        // A box holds one kind of line break, so a CR still waiting for its
        // LF reads as a whole line break.
        Text sofar = whole.substr(0, cut);
        if (sofar.back() == '\r') sofar += '\n';
        expected.push_back(sofar);
      }
    });
    window_.RunStart();
    EXPECT_EQ(readsDuringRun, expected);
    EXPECT_EQ(window_.ReadText("编辑框2"), whole);
  }
}

// Esc during a run stops it and leaves the window open; a close request
// stops it too and closes the window once the run has ended. Either way the
// boxes keep what the run had put in them.
TEST_F(WindowRunTest, CloseAndEscStopTheRun) {
  struct Case {
    const char* how;
    void (*request)(MainWindow& window);
    bool closes;
  };
  const Case cases[] = {
      {"queued close", [](MainWindow& window) {
         QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
       }, true},
      {"Esc in the pool box", [](MainWindow& window) {
         QTest::keyClick(window.findChild<QWidget*>(QString::fromUtf8("编辑框1")), Qt::Key_Escape);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.WriteText("编辑框3", "");
    bool visibleAfterRequest = false;
    bool stopped = false;
    window_.SetStartHandler([&](Controls& controls) {
      controls.AppendText("编辑框3", "x\r\n");
      c.request(window_);
      QElapsedTimer timer;
      timer.start();
      while (timer.elapsed() < 10'000 && controls.KeepGoing()) QTest::qSleep(2);
      stopped = !controls.KeepGoing();
      visibleAfterRequest = window_.isVisible();
    });
    window_.RunStart();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(visibleAfterRequest);
    EXPECT_EQ(window_.isVisible(), !c.closes);
    EXPECT_EQ(window_.ReadText("编辑框3"), "x\r\n");
  }
}

// A drop comes with data that lives only as long as the drag, so it cannot
// be held like a key: during a run it is refused. Outside a run the same
// drop lands in the box, so the refusal is the run's doing.
TEST_F(WindowRunTest, DropsAreRefusedDuringARun) {
  auto* candidates = Control<QPlainTextEdit>("编辑框2");
  QWindow* handle = window_.windowHandle();
  ASSERT_NE(handle, nullptr);
  const QPoint at = candidates->mapTo(&window_, candidates->rect().center());
  QMimeData data;
  data.setText(QStringLiteral("dropped.com\n"));
  // What the window system sends the top-level window for a drag that ends
  // over the box; true when the window took the drop.
  auto dropOnBox = [&] {
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drop);
    return move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
  };
  window_.WriteText("编辑框2", "");
  EXPECT_TRUE(dropOnBox());
  ASSERT_EQ(window_.ReadText("编辑框2"), "dropped.com\r\n") << "the drop outside a run lands";

  bool takenDuringRun = true;
  Text duringRun;
  window_.SetStartHandler([&](Controls& controls) {
    controls.WriteText("编辑框2", "a.com\r\n");
    takenDuringRun = dropOnBox();
    BusyFor(50, [&] { window_.Pump(); });
    duringRun = controls.ReadText("编辑框2");
  });
  window_.RunStart();
  EXPECT_FALSE(takenDuringRun);
  EXPECT_EQ(duringRun, "a.com\r\n");
  EXPECT_EQ(window_.ReadText("编辑框2"), "a.com\r\n") << "nor does it land once the run is over";
}

class MoveCounter : public QObject {
 public:
  int moves = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) ++moves;
    return false;
  }
};

// Mouse moves made during a long run: those with no button pressed are not
// kept at all, and a drag keeps only its last move, which still ends the
// selection where the pointer ended.
TEST_F(WindowRunTest, MouseMovesHeldDuringARunAreCollapsed) {
  auto* pool = Control<QPlainTextEdit>("编辑框1");
  window_.WriteText("编辑框1", "abcdefghijklmnopqrstuvwxyz");
  QWindow* handle = window_.windowHandle();
  const QRect line = pool->cursorRect(pool->textCursor());
  const QPoint left = pool->viewport()->mapTo(&window_, line.center());
  const QPoint right = left + QPoint(60, 0);
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, window_.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
  };
  std::size_t heldAfterHovering = 99, heldAfterDragging = 99;
  window_.SetStartHandler([&](Controls&) {
    for (int i = 0; i < 2000; ++i) send(QEvent::MouseMove, left + QPoint(i % 50, 0), Qt::NoButton, Qt::NoButton);
    heldAfterHovering = window_.HeldInputCount();
    send(QEvent::MouseButtonPress, left, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i <= 60; ++i) send(QEvent::MouseMove, left + QPoint(i, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, right, Qt::LeftButton, Qt::NoButton);
    heldAfterDragging = window_.HeldInputCount();
  });
  MoveCounter counter;
  pool->viewport()->installEventFilter(&counter);
  // With tracking on, Qt hands a widget moves with no button pressed too: a
  // hover let through during the run would be counted here.
  pool->viewport()->setMouseTracking(true);
  window_.RunStart();
  EXPECT_EQ(heldAfterHovering, 0u);
  EXPECT_EQ(heldAfterDragging, 3u) << "press, the last move, release";
  EXPECT_EQ(counter.moves, 1);
  EXPECT_FALSE(pool->textCursor().selectedText().isEmpty()) << "the drag still selects";
}

// The window shown and active on a real X server, with xdotool at hand to
// send it real input; skipped elsewhere.
class RealInputTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a real X server";
    xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty()) GTEST_SKIP() << "needs xdotool";
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }
  QString xdotool;
};

// A real Esc key from the X server during a run: it must get through to
// stop the run although other input is held.
TEST_F(RealInputTest, EscStopsTheRun) {
  bool stopped = false;
  qint64 stopMs = -1;
  window_.SetStartHandler([&](Controls& controls) {
    controls.AppendText("编辑框3", "kept\r\n");
    QProcess::execute(xdotool, {"key", "--window", QString::number(window_.winId()), "Escape"});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10'000 && controls.KeepGoing()) QTest::qSleep(2);
    stopped = !controls.KeepGoing();
    stopMs = timer.elapsed();
  });
  window_.RunStart();
  RecordProperty("stop_ms", static_cast<int>(stopMs));
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(window_.ReadText("编辑框3"), "kept\r\n");
}

// Typing during a run under a real X server: the keys are held (nothing
// reaches the box while the run lasts) and arrive, in order, once it is over.
TEST_F(RealInputTest, KeysTypedDuringARunArriveAfterIt) {
  auto* pool = Control<QPlainTextEdit>("编辑框1");
  pool->setFocus();
  window_.WriteText("编辑框1", "");
  Text duringRun = "unread";
  window_.SetStartHandler([&](Controls& controls) {
    QProcess::execute(xdotool, {"type", "--window", QString::number(window_.winId()), "ab1"});
    BusyFor(500, [&] { window_.Pump(); });
    duringRun = controls.ReadText("编辑框1");
  });
  window_.RunStart();
  QTest::qWait(200);
  EXPECT_EQ(duringRun, "");
  EXPECT_EQ(window_.ReadText("编辑框1"), "ab1");
}

// Only the main window's input is held: a box that opens during a run (as
// the report of a fatal error does) still takes its keys, or it could never
// be closed.
TEST_F(RealInputTest, AnotherWindowTakesItsInputDuringARun) {
  bool boxClosed = false;
  window_.SetStartHandler([&](Controls&) {
    QMessageBox box(QMessageBox::Critical, "x", "y", QMessageBox::Ok, &window_);
    QObject::connect(&box, &QMessageBox::finished, [&] { boxClosed = true; });
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    QProcess::execute(xdotool, {"key", "--window", QString::number(box.winId()), "Return"});
    BusyFor(500, [&] { window_.Pump(); });
  });
  window_.RunStart();
  EXPECT_TRUE(boxClosed);
}

// What a run shows beyond the controls: its progress leading the title while
// it lasts (the title exactly as before afterwards), and the report of
// unanswered candidates in a message box once it is over, which points to
// the list of domains by the words of the button that shows it.
TEST_F(WindowRunTest, ProgressInTheTitleAndTheReportAfterTheRun) {
  const QString restTitle = window_.windowTitle();
  QString titleDuringRun;
  window_.SetStartHandler([&](Controls& controls) {
    controls.ShowProgress(Gbk("已检测 1/3，正常 1，失败 0"));
    titleDuringRun = window_.windowTitle();
    controls.ShowProgress("");
    controls.ReportUnchecked(Gbk("有 2 个域名未能检测。"), "a.com\r\nb.cn\r\n");
    EXPECT_EQ(window_.findChild<QMessageBox*>(), nullptr);  // not while the run lasts
  });
  window_.RunStart();
  EXPECT_EQ(titleDuringRun, QString::fromUtf8("已检测 1/3，正常 1，失败 0  —  ") + restTitle);
  EXPECT_EQ(window_.windowTitle(), restTitle);
  auto* box = window_.findChild<QMessageBox*>(QStringLiteral("UncheckedReport"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Quorvel工具"));
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  QString detailsWording;
  for (QAbstractButton* button : box->buttons()) {
    if (box->buttonRole(button) == QMessageBox::ActionRole) detailsWording = button->text().remove('&');
  }
  ASSERT_FALSE(detailsWording.isEmpty());
  EXPECT_EQ(box->text(), QString::fromUtf8("有 2 个域名未能检测。\n\n这些域名见“") + detailsWording +
                             QString::fromUtf8("”，可复制后重新检测。"));
  EXPECT_EQ(box->detailedText(), QString::fromUtf8("a.com\nb.cn\n"));
  EXPECT_EQ(box->findChild<QPushButton*>(QStringLiteral("CopyAll")), nullptr) << "a short list needs no copy button";
  box->close();
}

// A notice (a stop the user asked for, no service configured) wears the
// information icon; one without domains has no list to point to.
TEST_F(WindowRunTest, ANoticeIsNoWarning) {
  window_.SetStartHandler([&](Controls& controls) {
    controls.ReportUnchecked(Gbk("尚未配置检测服务，未发送任何请求。"), "", Controls::ReportTone::kNotice);
  });
  window_.RunStart();
  auto* box = window_.findChild<QMessageBox*>(QStringLiteral("UncheckedReport"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  EXPECT_EQ(box->text(), QString::fromUtf8("尚未配置检测服务，未发送任何请求。"));
  EXPECT_EQ(box->detailedText(), QString());
  EXPECT_EQ(box->buttons().size(), 1);
  box->close();
}

// After a run of a million failed candidates the report opens with its
// counts at once: its list holds the first thousand domains (a text document
// of a million lines would stall the window), and a button copies them all
// without closing the box.
TEST_F(WindowRunTest, AHugeReportListsTheFirstDomainsAndCopiesAll) {
  constexpr int kDomains = 1'000'000;
  Text details;
  details.reserve(kDomains * 16);
  for (int i = 0; i < kDomains; ++i) details += "d" + std::to_string(i) + ".com\r\n";
  window_.SetStartHandler([&](Controls& controls) {
    controls.ReportUnchecked(Gbk("有 1000000 个域名未能检测。\r\n服务无法连接，未发送：1000000 个"), details);
  });
  window_.RunStart();
  auto* box = window_.findChild<QMessageBox*>(QStringLiteral("UncheckedReport"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->detailedText().count('\n'), 1000);
  EXPECT_TRUE(box->detailedText().startsWith(QStringLiteral("d0.com\nd1.com\n")));
  EXPECT_TRUE(box->detailedText().endsWith(QStringLiteral("\nd999.com\n")));
  EXPECT_TRUE(box->text().startsWith(QString::fromUtf8("有 1000000 个域名未能检测。\n服务无法连接，未发送：1000000 个\n\n")));
  EXPECT_TRUE(box->text().contains(QString::fromUtf8("前 1000 个"))) << box->text().toStdString();
  EXPECT_TRUE(box->text().contains(QString::fromUtf8("复制全部 1000000 个"))) << box->text().toStdString();
  auto* copyAll = box->findChild<QPushButton*>(QStringLiteral("CopyAll"));
  ASSERT_NE(copyAll, nullptr);
  EXPECT_EQ(copyAll->text(), QString::fromUtf8("复制全部"));
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(copyAll, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(box->isVisible()) << "copying is no answer to the box";
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_EQ(copied.count('\n'), kDomains);
  EXPECT_TRUE(copied.endsWith(QStringLiteral("\nd999999.com\n")));
  box->close();
}

// Exactly as many domains as the list shows are all shown: nothing is cut,
// so there is nothing to copy beyond it.
TEST_F(WindowRunTest, AReportOfExactlyTheListedDomainsIsWhole) {
  Text details;
  for (int i = 0; i < 1000; ++i) details += "d" + std::to_string(i) + ".com\r\n";
  window_.SetStartHandler([&](Controls& controls) {
    controls.ReportUnchecked(Gbk("有 1000 个域名未能检测。\r\n超时：1000 个"), details);
  });
  window_.RunStart();
  auto* box = window_.findChild<QMessageBox*>(QStringLiteral("UncheckedReport"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->detailedText().count('\n'), 1000);
  EXPECT_EQ(box->findChild<QPushButton*>(QStringLiteral("CopyAll")), nullptr);
  EXPECT_FALSE(box->text().contains(QString::fromUtf8("前 1000 个"))) << box->text().toStdString();
  box->close();
}

// A real click on the greyed start button while a run lasts is held like all
// input, and must not start another run once the first has ended. Only a
// real X server queues such a click; xdotool makes it.
TEST_F(WindowRunTest, ClickOnTheGreyedButtonStartsNoSecondRun) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a real X server";
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  if (xdotool.isEmpty()) GTEST_SKIP() << "needs xdotool";
  auto* button = Control<QPushButton>("按钮1");
  const QPoint centre = button->mapToGlobal(button->rect().center());
  int runs = 0;
  window_.SetStartHandler([&](Controls& controls) {
    ++runs;
    controls.SetEnabled("按钮1", false);
    if (runs == 1) {
      QProcess::execute(xdotool, {"mousemove", QString::number(centre.x()), QString::number(centre.y()),
                                  "click", "1"});
      BusyFor(500, [&] { window_.Pump(); });  // the click arrives and is held
    }
    controls.SetEnabled("按钮1", true);
  });
  window_.RunStart();
  QTest::qWait(300);  // time for the held click to be delivered
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(WindowRunTest, NothingRunsTwice) {
  int runs = 0;
  window_.SetStartHandler([&](Controls&) {
    ++runs;
    window_.RunStart();
    QTest::mouseClick(Control("按钮1"), Qt::LeftButton);
    BusyFor(100, [&] { window_.Pump(); });
  });
  QTest::mouseClick(Control("按钮1"), Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(window_.Running());
}

// The whole click with the check run over the sample pool. The service
// setting points at a closed loopback port, so every query fails at once and
// the result box stays empty.
TEST_F(WindowRunTest, SamplePoolThroughTheCheckRun) {
  setenv("QUORVEL_CHECK_URL_PREFIX", "http://127.0.0.1:9/4hq8tvwd/wxcheck?url=", 1);
  RegexMatcher matcher;
  // Sees the run through the window and notes the button's state whenever
  // candidates arrive.
  struct Watching : Controls {
    MainWindow& window;
    QPushButton* button;
    std::set<std::string> captions;
    std::set<bool> enabled;
    Watching(MainWindow& w, QPushButton* b) : window(w), button(b) {}
    Text ReadText(std::string_view c) override { return window.ReadText(c); }
    void WriteText(std::string_view c, std::string_view t) override {
      window.WriteText(c, t);
      if (!t.empty()) Note();
    }
    void AppendText(std::string_view c, std::string_view t) override {
      window.AppendText(c, t);
      Note();
    }
    void Note() {
      captions.insert(button->text().toStdString());
      enabled.insert(button->isEnabled());
    }
    int TickState(std::string_view c) override { return window.TickState(c); }
    int SelectedIndex(std::string_view c) override { return window.SelectedIndex(c); }
    void SetCaption(std::string_view c, std::string_view t) override { window.SetCaption(c, t); }
    void SetEnabled(std::string_view c, bool e) override { window.SetEnabled(c, e); }
  };
  auto* button = Control<QPushButton>("按钮1");
  Watching watching(window_, button);
  window_.SetStartHandler([&](Controls&) { OnStartClicked(watching, matcher); });
  for (const char* box : {"选择框1", "选择框2", "选择框3", "选择框4", "选择框5", "选择框6"}) {
    QTest::mouseClick(Control(box), Qt::LeftButton);
  }
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(window_.ReadText("编辑框2"),
            "sunrise88.com\r\nmapleleaf.com\r\nqingshui.com\r\ngoldfish.com\r\nwildrose.com\r\n"
            "pixelart.com\r\nhangzhou12.cn\r\nbluesky.cn\r\nxiaoyu2024.cn\r\ngreenpeak.cn\r\n"
            "riverside.cn\r\nmapleleaf.cn\r\nyunshan.cn\r\ndragon9.cn\r\nlighthouse.cn\r\n"
            "moonbay.cn\r\nsilkroad.top\r\nhappyday.top\r\nstarlight.top\r\ngoldfish.com.cn\r\n");
  EXPECT_EQ(window_.ReadText("编辑框3"), "");
  EXPECT_EQ(button->text(), QString::fromUtf8("开始"));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_THAT(watching.captions, testing::ElementsAre("正在处理中"));
  EXPECT_THAT(watching.enabled, testing::ElementsAre(false));
}

}  // namespace
}  // namespace quorvel
