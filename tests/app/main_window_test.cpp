/*
 * Drives the real main window with synthetic clicks and key presses and with the window's own
 * calls that address a control by name, then checks both the widgets and what those calls report.
 * The table kLayout holds the expected class, page, rectangle and first text of the controls, and
 * the layout, overlap, caption and page-switch tests all walk it. Text that goes through the
 * window uses CR LF line breaks and GBK for Chinese, while control names and expected captions are
 * UTF-8. Appended text is queued, so a test that inspects the widget after an append first reads
 * the box, flushes it or runs the event loop.
 */
#include "app/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>

#include "app/edit_box.h"
#include "app/window_description.h"
#include "tests/app/window_fixture.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// The help names the interface file's location, which differs by platform, so the preprocessor
// picks the middle literal and the compiler joins the adjacent pieces into one string. The leading
// CR LF leaves the box's first line blank.
const char kHelpA[] =
#if defined(_WIN32)
    "\r\n    检测服务由使用者自行配置：在接口文件 %APPDATA%\\quorvel\\interfaces.toml"
#else
    "\r\n    检测服务由使用者自行配置：在接口文件 ~/.config/quorvel/interfaces.toml"
#endif
    " 中填写服务的地址，写法见随程序附带的示例文件；未配置时不发送任何请求。"
    "域名检测的准确度和所用接口的准确度息息相关。用 quorvel --demo 启动可观看本机模拟的演示，无需配置。";
const char kHelpB[] = "\r\n    再待检测域名中输入待检测的域名即可，然后勾选想要检测的域名后缀，然后开始查询。";

// One row of the expected layout. The page is the tab index, 0 or 1, and the rectangle is x, y,
// width, height.
struct Expected {
  const char* name;
  const char* className;
  int page;
  QRect rect;
  const char* text;  // UTF-8; nullptr for the sample pool, checked on its own
};

// A control without a row here escapes every loop over the table, so a new control needs one.
// Rectangles must not overlap within a page, but the two pages may use the same area because one
// is hidden while the other shows.
const Expected kLayout[] = {
    {"标签1", "QLabel", 0, {8, 24, 80, 24}, "待整理域名池"},
    {"编辑框1", "QPlainTextEdit", 0, {8, 48, 216, 96}, nullptr},
    {"标签2", "QLabel", 0, {8, 151, 80, 24}, "域名去重整理"},
    {"编辑框2", "QPlainTextEdit", 0, {8, 181, 216, 117}, ""},
    {"标签3", "QLabel", 0, {232, 24, 112, 24}, "已检测未被封域名"},
    {"编辑框3", "QPlainTextEdit", 0, {231, 48, 209, 280}, ""},
    {"标签4", "QLabel", 0, {8, 304, 144, 24}, "想要检测的域名后缀"},
    {"选择框1", "QCheckBox", 0, {12, 337, 65, 24}, ".com"},
    {"选择框2", "QCheckBox", 0, {12, 361, 65, 24}, ".cn"},
    {"选择框3", "QCheckBox", 0, {79, 337, 65, 24}, ".fun"},
    {"选择框4", "QCheckBox", 0, {79, 361, 65, 24}, ".top"},
    {"选择框5", "QCheckBox", 0, {156, 337, 65, 24}, ".net"},
    {"选择框6", "QCheckBox", 0, {156, 361, 65, 24}, ".com.cn"},
    {"组合框1", "QComboBox", 0, {240, 351, 80, 20}, "①号接口"},
    {"按钮1", "QPushButton", 0, {336, 344, 104, 32}, "开始"},
    {"编辑框4", "QPlainTextEdit", 1, {8, 29, 432, 67}, kHelpA},
    {"标签5", "QLabel", 1, {8, 104, 80, 24}, "软件使用帮助"},
    {"编辑框6", "QPlainTextEdit", 1, {8, 128, 432, 96}, kHelpB},
};

// The caption a widget shows, as UTF-8.
std::string Caption(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  // QAbstractButton is the common base of QCheckBox and QPushButton, so this one cast serves both.
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
  // Edit boxes end up here; their content is compared through ReadText instead.
  return {};
}

// Splits at CR LF and keeps what follows the last break, even when empty: "a\r\nb" gives two
// lines, "a\r\n" gives "a" and "", and an empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  lines.push_back(text.substr(from));
  return lines;
}

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, WindowFrameAndCaption) {
  EXPECT_EQ(window_.size(), QSize(464, 406));
  // Equal minimum and maximum sizes are what pin the window to 464 by 406.
  EXPECT_EQ(window_.minimumSize(), window_.maximumSize()) << "the window must not be resizable";
  const Qt::WindowFlags flags = window_.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
  const std::string caption = window_.windowTitle().toStdString();
  EXPECT_THAT(caption, testing::StartsWith("Quorvel工具 "));
  EXPECT_GT(caption.size(), std::string("Quorvel工具 ").size()) << "a web-site address follows";
  const QList<QSize> sizes = window_.windowIcon().availableSizes();
  for (int side : {16, 32, 48}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

TEST_F(MainWindowTest, EveryControlWhereItBelongsWithItsFirstText) {
  QWidget* tabControl = Control("选择夹1");
  ASSERT_NE(tabControl, nullptr);
  EXPECT_EQ(tabControl->geometry(), QRect(8, 8, 448, 392));
  for (const Expected& e : kLayout) {
    SCOPED_TRACE(e.name);
    QWidget* widget = Control(e.name);
    ASSERT_NE(widget, nullptr);
    // className() names the most derived class that carries Q_OBJECT, so a QPlainTextEdit subclass
    // without that macro still matches its row.
    EXPECT_STREQ(widget->metaObject()->className(), e.className);
    // Positions count from the tab control's top-left corner.
    EXPECT_EQ(widget->parentWidget(), tabControl);
    EXPECT_EQ(widget->geometry(), e.rect);
    // Controls of both pages share one parent, so visibility is what tells the pages apart, and at
    // the start page 0 shows.
    EXPECT_EQ(widget->isVisible(), e.page == 0);
    if (e.text == nullptr) continue;
    if (qobject_cast<QPlainTextEdit*>(widget) != nullptr) {
      EXPECT_EQ(window_.ReadText(e.name), Gbk(e.text));
    } else {
      EXPECT_EQ(Caption(widget), e.text);
    }
  }
}

TEST_F(MainWindowTest, ControlsStartUntickedSelectedAndEnabled) {
  for (const char* name : {"选择框1", "选择框2", "选择框3", "选择框4", "选择框5", "选择框6"}) {
    EXPECT_EQ(window_.TickState(name), 0) << name;
  }
  EXPECT_EQ(window_.SelectedIndex("组合框1"), 0);
  auto* button = Control<QPushButton>("按钮1");
  EXPECT_TRUE(button->isEnabled());
  // A default or auto-default button can be pressed by Enter while another control has the focus,
  // so both properties must be off.
  EXPECT_FALSE(button->isDefault());
  EXPECT_FALSE(button->autoDefault());
  for (const char* name : {"编辑框1", "编辑框2", "编辑框3", "编辑框4", "编辑框6"}) {
    SCOPED_TRACE(name);
    auto* edit = Control<QPlainTextEdit>(name);
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(edit->textCursor().position(), 0);
  }
}

// The sample pool is what a newcomer tries first; the check run's own tests
// rely on its shape.
TEST_F(MainWindowTest, SamplePoolHasTheAgreedShape) {
  // Twenty lines also means that the pool has no trailing line break, since that would add an
  // empty twenty-first.
  const std::vector<std::string> lines = Lines(window_.ReadText("编辑框1"));
  ASSERT_EQ(lines.size(), 20u);
  auto suffixOf = [](int line) -> std::string {
    if (line <= 3 || (line >= 17 && line <= 19)) return ".com";
    if (line <= 13) return ".cn";
    if (line <= 16) return ".top";
    return ".com.cn";
  };
  std::vector<std::string> labels;
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(lines[i - 1]);
    const std::string suffix = suffixOf(i);
    // A mismatch has to stop the test here, because the length subtraction below relies on the
    // line being at least as long as its suffix.
    ASSERT_THAT(lines[i - 1], testing::EndsWith(suffix));
    const std::string label = lines[i - 1].substr(0, lines[i - 1].size() - suffix.size());
    EXPECT_THAT(label, testing::MatchesRegex("[a-z0-9]{2,14}"));
    // With no suffix word inside a label, a search for a suffix in a line can match just its
    // ending.
    for (const char* part : {"com", "cn", "fun", "top", "net"}) {
      EXPECT_EQ(label.find(part), std::string::npos) << part;
    }
    labels.push_back(label);
  }
  EXPECT_EQ(lines[8], labels[1] + ".cn");
  EXPECT_EQ(lines[19], labels[16] + ".com.cn");
}

TEST_F(MainWindowTest, NoTwoControlsOfAPageOverlap) {
  for (const Expected& a : kLayout) {
    for (const Expected& b : kLayout) {
      // Comparing addresses within the one array visits each pair once and skips a row against
      // itself. Touching edges pass: a label at y 24 with height 24 covers rows 24 to 47, and the
      // box below it starts at 48.
      if (&a >= &b || a.page != b.page) continue;
      EXPECT_FALSE(a.rect.intersects(b.rect)) << a.name << " and " << b.name;
    }
  }
}

TEST_F(MainWindowTest, CaptionsFitTheirControls) {
  auto* tabBar = window_.findChild<QTabBar*>();
  ASSERT_NE(tabBar, nullptr);
  ASSERT_EQ(tabBar->count(), 2);
  EXPECT_EQ(tabBar->tabText(0), QStringLiteral("Quorvel"));
  EXPECT_EQ(tabBar->tabText(1), QString::fromUtf8("接口检测说明"));
  EXPECT_EQ(tabBar->currentIndex(), 0);
  EXPECT_EQ(tabBar->focusPolicy(), Qt::NoFocus);
  // The tab row ends above the highest control of either page.
  EXPECT_LE(tabBar->geometry().bottom() + 1, 24);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(tabBar->tabRect(i).width(), tabBar->fontMetrics().horizontalAdvance(tabBar->tabText(i)));
  }
  for (const Expected& e : kLayout) {
    QWidget* widget = Control(e.name);
    // Edit boxes scroll and wrap their content, so their size hint says nothing about whether the
    // text fits.
    if (qobject_cast<QPlainTextEdit*>(widget) != nullptr) continue;
    SCOPED_TRACE(e.name);
    EXPECT_LE(widget->sizeHint().width(), e.rect.width());
    EXPECT_LE(widget->fontMetrics().height(), e.rect.height());
  }
  const QFont font = Control("标签1")->font();
  // pixelSize() returns -1 for a font sized in points, so this also proves that the size was set
  // in pixels.
  EXPECT_EQ(font.pixelSize(), 12);
}

TEST_F(MainWindowTest, SwitchingPagesShowsOnlyTheSelectedPage) {
  auto* tabBar = window_.findChild<QTabBar*>();
  auto* pool = Control<QPlainTextEdit>("编辑框1");
  pool->setFocus();
  pool->moveCursor(QTextCursor::End);
  QTest::keyClicks(pool, "typed");
  const Text poolBefore = window_.ReadText("编辑框1");
  window_.WriteText("编辑框3", "kept.cn\r\n");

  // tabRect() is in the tab bar's own coordinates, which is what a click sent to the tab bar
  // expects.
  QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(1).center());
  ASSERT_EQ(tabBar->currentIndex(), 1);
  for (const Expected& e : kLayout) {
    EXPECT_EQ(Control(e.name)->isVisible(), e.page == 1) << e.name;
  }
  QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(0).center());
  ASSERT_EQ(tabBar->currentIndex(), 0);
  for (const Expected& e : kLayout) {
    EXPECT_EQ(Control(e.name)->isVisible(), e.page == 0) << e.name;
  }
  EXPECT_EQ(window_.ReadText("编辑框1"), poolBefore);
  // Without this check the comparison above would also pass if the typed keys had never reached
  // the box.
  EXPECT_THAT(poolBefore, testing::EndsWith("typed"));
  EXPECT_EQ(window_.ReadText("编辑框3"), "kept.cn\r\n");
}

// Does without the fixture's window because each pass closes the one it uses, so a fresh window is
// built for every control.
TEST(MainWindowEscTest, EscClosesTheWindowWhereverTheFocusIs) {
  for (const char* name : {"编辑框1", "编辑框2", "编辑框3", "选择框1", "组合框1", "按钮1"}) {
    SCOPED_TRACE(name);
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // check below needs this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* control = window.findChild<QWidget*>(QString::fromUtf8(name));
    ASSERT_NE(control, nullptr);
    control->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), control);
    // The key goes to the focused control, not to the window, so the test fails if a control
    // swallows Esc.
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
  }
}

TEST_F(MainWindowTest, EnterBreaksTheLineInAnEditBoxAndDoesNothingElsewhere) {
  int runs = 0;
  window_.SetStartHandler([&runs](Controls&) { ++runs; });
  auto* pool = Control<QPlainTextEdit>("编辑框1");
  const Text before = window_.ReadText("编辑框1");
  pool->setFocus();
  pool->moveCursor(QTextCursor::End);
  QTest::keyClick(pool, Qt::Key_Return);
  QTest::keyClicks(pool, "x");
  EXPECT_EQ(window_.ReadText("编辑框1"), before + "\r\nx");
  EXPECT_EQ(QApplication::focusWidget(), pool);

  for (const char* name : {"按钮1", "选择框1", "组合框1"}) {
    SCOPED_TRACE(name);
    QWidget* control = Control(name);
    control->setFocus();
    // Key_Return is the main Enter key and Key_Enter the one on the keypad; Qt reports them as
    // different keys, so both are tried.
    QTest::keyClick(control, Qt::Key_Return);
    QTest::keyClick(control, Qt::Key_Enter);
    EXPECT_EQ(QApplication::focusWidget(), control);
  }
  // Covers the focused button too: Enter must not start a run even there.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(window_.TickState("选择框1"), 0);
  EXPECT_TRUE(window_.isVisible());
}

TEST_F(MainWindowTest, TabWalksTheTabStopsAndSkipsTheCandidateBox) {
  auto* pool = Control<QPlainTextEdit>("编辑框1");
  const Text before = window_.ReadText("编辑框1");
  pool->setFocus();
  std::vector<std::string> visited;
  // Nine presses visit the other tab stops and the tenth comes back to the pool, which proves that
  // the chain is closed.
  for (int i = 0; i < 10; ++i) {
    // Each press goes to whatever holds the focus now, so the walk follows the real chain.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(FocusName());
  }
  EXPECT_THAT(visited, testing::ElementsAre("编辑框3", "选择框1", "选择框2", "选择框3", "选择框4", "选择框5",
                                            "选择框6", "组合框1", "按钮1", "编辑框1"));
  // Tab left the edit boxes without typing into them.
  EXPECT_EQ(window_.ReadText("编辑框1"), before);
  EXPECT_EQ(window_.ReadText("编辑框3"), "");
  // The candidate box still takes the focus from a click.
  auto* candidates = Control<QPlainTextEdit>("编辑框2");
  // A scroll area receives its mouse events on the viewport, so the click is sent there and not to
  // the box itself.
  QTest::mouseClick(candidates->viewport(), Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), candidates);
}

TEST_F(MainWindowTest, DropDownListStaysOnItsOneItem) {
  auto* combo = Control<QComboBox>("组合框1");
  EXPECT_FALSE(combo->isEditable());
  EXPECT_EQ(combo->count(), 1);
  combo->setFocus();
  // Covers the keys that move a selection, the keys that edit text and a letter that could start a
  // search by typing.
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_PageDown,
                      Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_A}) {
    QTest::keyClick(combo, key);
    EXPECT_EQ(window_.SelectedIndex("组合框1"), 0) << key;
  }
  QTest::keyClicks(combo, "abc");
  EXPECT_EQ(window_.SelectedIndex("组合框1"), 0);
  EXPECT_EQ(combo->currentText(), QString::fromUtf8("①号接口"));
  EXPECT_EQ(combo->count(), 1);
}

TEST_F(MainWindowTest, ClickAndSpaceOnTheButtonRunTheStartHandler) {
  int runs = 0;
  window_.SetStartHandler([&runs](Controls&) { ++runs; });
  auto* button = Control<QPushButton>("按钮1");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  button->setFocus();
  // A push button fires when Space is released; keyClick sends both the press and the release.
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(runs, 2);
  window_.SetEnabled("按钮1", false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 2) << "a disabled button cannot be clicked";
}

TEST_F(MainWindowTest, TickStateFollowsClicks) {
  auto* box = Control<QCheckBox>("选择框3");
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(window_.TickState("选择框3"), 1);
  EXPECT_EQ(window_.TickState("选择框4"), 0);
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(window_.TickState("选择框3"), 0);
}

TEST_F(MainWindowTest, CaptionAndEnabledStateOfTheButton) {
  auto* button = Control<QPushButton>("按钮1");
  window_.SetCaption("按钮1", Gbk("正在处理中"));
  window_.SetEnabled("按钮1", false);
  EXPECT_EQ(button->text(), QString::fromUtf8("正在处理中"));
  EXPECT_FALSE(button->isEnabled());
  window_.SetCaption("按钮1", Gbk("开始"));
  window_.SetEnabled("按钮1", true);
  EXPECT_EQ(button->text(), QString::fromUtf8("开始"));
  EXPECT_TRUE(button->isEnabled());
}

// A name that doesn't exist or belongs to the wrong kind of control reads as empty text, 0 for a
// tick or -1 for a selection. The -1 keeps "no such list" apart from the first item, which is 0.
// Writes to such names change nothing.
TEST_F(MainWindowTest, UnknownNamesReadAsNothing) {
  EXPECT_EQ(window_.ReadText("编辑框9"), "");
  EXPECT_EQ(window_.TickState("编辑框1"), 0);
  EXPECT_EQ(window_.SelectedIndex("选择框1"), -1);
  window_.WriteText("标签1", "x");
  window_.AppendText("nothing", "x");
  window_.SetCaption("编辑框1", "x");
  EXPECT_EQ(Caption(Control("标签1")), "待整理域名池");
}

// ---- The text operations --------------------------------------------------

TEST_F(MainWindowTest, WrittenTextReadsBackByteForByte) {
  // The cases include text that is empty, ends in a break, starts with one or consists of breaks
  // alone, where a line-based store could easily lose or add a line.
  const Text cases[] = {
      "",
      "a",
      "a\r\nb",
      "a\r\nb\r\n",
      "\r\n\r\n",
      Gbk("域名正常\r\n①号接口\r\n"),
      Gbk("\r\n    再待检测域名中输入"),
      "tab\there",
  };
  for (const Text& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    window_.WriteText("编辑框2", text);
    EXPECT_EQ(window_.ReadText("编辑框2"), text);
  }
}

// A box keeps one kind of line break, so a lone CR or LF comes back as CR LF.
TEST_F(MainWindowTest, LoneLineBreakCharactersComeBackAsCrLf) {
  window_.WriteText("编辑框2", "a\nb\rc");
  EXPECT_EQ(window_.ReadText("编辑框2"), "a\r\nb\r\nc");
}

TEST_F(MainWindowTest, WriteLeavesTheCaretAtTheStartInView) {
  auto* edit = Control<QPlainTextEdit>("编辑框3");
  Text many;
  for (int i = 0; i < 200; ++i) many += "line" + std::to_string(i) + ".cn\r\n";
  window_.AppendText("编辑框3", many);
  // Hands the queued text to the widget now; otherwise the scroll bar checked next might not have
  // moved yet.
  window_.FlushAppends();
  // The view must first be scrolled away from the top, or the zero expected after the write would
  // prove nothing.
  ASSERT_GT(edit->verticalScrollBar()->value(), 0);
  window_.WriteText("编辑框3", many);
  EXPECT_EQ(edit->textCursor().position(), 0);
  EXPECT_EQ(edit->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(edit->viewport()->rect().contains(edit->cursorRect()));
}

TEST_F(MainWindowTest, AppendPutsTheCaretAfterTheTextInView) {
  auto* edit = Control<QPlainTextEdit>("编辑框3");
  window_.WriteText("编辑框3", "first.cn\r\n");
  for (int i = 0; i < 200; ++i) window_.AppendText("编辑框3", "more.cn\r\n");
  window_.AppendText("编辑框3", "last");
  // The first 19 bytes are "first.cn" and its break, 10 bytes, plus "more.cn" and its break, 9
  // bytes. This read also hands over the queued appends, which the widget checks below depend on.
  EXPECT_EQ(window_.ReadText("编辑框3").substr(0, 19), "first.cn\r\nmore.cn\r\n");
  EXPECT_TRUE(edit->textCursor().atEnd());
  EXPECT_GT(edit->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(edit->viewport()->rect().contains(edit->cursorRect()));
  // The user cannot undo what the run put there.
  EXPECT_FALSE(edit->document()->isUndoAvailable());
}

TEST_F(MainWindowTest, AppendsReachTheWidgetOnceTheEventLoopRuns) {
  auto* edit = Control<QPlainTextEdit>("编辑框2");
  window_.AppendText("编辑框2", "queued.cn\r\n");
  // Looks at the widget without ReadText, so nothing but the event loop can deliver the text.
  // QTRY_COMPARE keeps running that loop until the values match or time runs out. toPlainText()
  // uses a bare LF for each break.
  QTRY_COMPARE(edit->toPlainText(), QStringLiteral("queued.cn\n"));
}

// Appends are gathered and handed over in pieces; however the pieces fall,
// the box ends as if the whole text had been written at once.
TEST_F(MainWindowTest, AppendingPiecesEqualsWritingTheWhole) {
  struct Case {
    std::vector<Text> pieces;
    bool readBetween;  // hand each piece over before the next arrives
  };
  const Text gbkName = Gbk("域名");
  // The hard part is a CR LF split between pieces: "a\r" then "\nb" must make one break, not two,
  // even if the CR was already handed over. In the third case "a\r\r\n\n" holds a lone CR, a CR LF
  // and a lone LF, which makes three breaks.
  const Case cases[] = {
      {{"a\r", "\nb"}, false},
      {{"a\r", "\nb"}, true},
      {{"a\r", "\r\n", "\n"}, true},
      {{"", "x", "", "\r\n"}, true},
      {{gbkName, "\r\n", gbkName}, true},
  };
  for (const Case& c : cases) {
    Text whole;
    for (const Text& piece : c.pieces) whole += piece;
    SCOPED_TRACE(testing::PrintToString(whole) + (c.readBetween ? " read between" : ""));
    window_.WriteText("编辑框2", "");
    for (const Text& piece : c.pieces) {
      window_.AppendText("编辑框2", piece);
      // Called for its effect of emptying the queue; the result is not needed.
      if (c.readBetween) window_.ReadText("编辑框2");
    }
    const Text appended = window_.ReadText("编辑框2");
    // The expected value comes from writing the whole text to the same box, so both paths go
    // through the same line-break conversion.
    window_.WriteText("编辑框2", whole);
    EXPECT_EQ(appended, window_.ReadText("编辑框2"));
  }
}

TEST_F(MainWindowTest, ManyAppendsEndLikeOneWrite) {
  Text whole;
  for (int i = 0; i < 100000; ++i) {
    const Text line = "name" + std::to_string(i) + ".com\r\n";
    window_.AppendText("编辑框2", line);
    whole += line;
  }
  // Reading before looking at the store makes sure that all 100000 appends have arrived.
  EXPECT_EQ(window_.ReadText("编辑框2"), whole);
  // That many lines live in the box's line store, one a line and an empty last one.
  auto* box = window_.findChild<EditBoxWidget*>(QString::fromUtf8("编辑框2"));
  ASSERT_NE(box, nullptr);
  // Stops here if the box is not in its large state, since the line count below is about the store
  // used in that state.
  ASSERT_TRUE(box->IsLarge());
  EXPECT_EQ(box->Store().LineCount(), 100001);
}

}  // namespace
}  // namespace quorvel
