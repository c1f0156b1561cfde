// A big edit box, which keeps its text in a line store and draws its lines
// itself: the same operations as a small one, the way a user and the check
// run meet them.

#include "app/edit_box.h"

#include <set>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QScrollBar>
#include <QTest>

#include "app/line_store.h"
#include "app/window_text.h"
#include "tests/app/window_fixture.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

TEST(LineStoreTest, LineBreaksAndLines) {
  struct Case {
    std::vector<std::string> appends;
    std::string want;
    int lines;
  };
  const Case cases[] = {
      {{""}, "", 1},
      {{"a\r\nb"}, "a\r\nb", 2},
      {{"a\nb\rc"}, "a\r\nb\r\nc", 3},
      {{"a\r", "\nb"}, "a\r\nb", 2},          // a CR and its LF in two appends
      {{"a\r", "\r\n", "\n"}, "a\r\n\r\n\r\n", 4},
      {{"\xB1\xB8", "\r\n"}, "\xB1\xB8\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.appends));
    LineStore store;
    for (const std::string& piece : c.appends) store.Append(piece);
    EXPECT_EQ(store.Bytes(), c.want);
    EXPECT_EQ(store.LineCount(), c.lines);
    LineStore assigned;
    assigned.Assign(c.want);
    EXPECT_EQ(assigned.Bytes(), c.want);
    EXPECT_EQ(assigned.LineCount(), c.lines);
  }
}

TEST(LineStoreTest, ReplaceKeepsTheLineIndex) {
  struct Case {
    std::size_t from, to;
    std::string text, want;
  };
  const Case cases[] = {
      {0, 0, "x", "xab\r\ncd\r\nef"},
      {2, 4, "", "abcd\r\nef"},                  // a line break deleted
      {1, 8, "Z", "aZef"},                       // across two breaks
      {4, 4, "1\n2\r3", "ab\r\n1\r\n2\r\n3cd\r\nef"},
      {10, 10, "!", "ab\r\ncd\r\nef!"},
      {0, 10, "x\ny\r", "x\r\ny\r\n"},         // everything, as a paste over Ctrl+A
      {0, 99, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    LineStore store;
    store.Assign("ab\r\ncd\r\nef");
    store.Replace(c.from, c.to, c.text);
    EXPECT_EQ(store.Bytes(), c.want);
    LineStore fresh;
    fresh.Assign(c.want);
    ASSERT_EQ(store.LineCount(), fresh.LineCount());
    for (int line = 0; line < fresh.LineCount(); ++line) EXPECT_EQ(store.Line(line), fresh.Line(line)) << line;
  }
}

// The limit counts every byte the store keeps: what comes before the
// replaced part, the new text with its line breaks made CR LF, and the
// untouched tail after it. Past the limit line offsets would wrap, so
// growing past it ends the program as exhausted memory does.
TEST(LineStoreDeathTest, ReplaceCountsTheUntouchedTail) {
  struct Case {
    std::size_t from, to;
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {0, 0, "abcdef", true},     // 10 + 6 = 16, just at the limit
      {0, 0, "abcdefg", false},   // the tail of 10 pushes it to 17
      {10, 10, "abcdefg", false},
      {0, 0, "a\nbcd", true},     // the LF becomes CR LF: 10 + 6
      {0, 0, "a\nbcde", false},   // 10 + 7
      {2, 6, "abcdefghij", true},  // 6 kept + 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.from));
    auto replace = [&c] {
      LineStore store(16);
      store.Assign("0123456789");
      store.Replace(c.from, c.to, c.text);
      std::fprintf(stderr, "kept %zu", store.Size());
      // Without the exit routines: the forked child shares the parent's
      // window-system state, which is not its to tear down.
      std::_Exit(0);
    };
    if (c.fits) {
      EXPECT_EXIT(replace(), testing::ExitedWithCode(0), testing::HasSubstr("kept"));
    } else {
      EXPECT_EXIT(replace(), testing::ExitedWithCode(255), testing::Not(testing::HasSubstr("kept")));
    }
  }
}

// A pool far past the size where a box goes large.
Text BigPool(int lines) {
  Text pool;
  for (int i = 0; i < lines; ++i) pool += "name" + std::to_string(i) + ".com" + (i % 7 == 0 ? Gbk(" 备用") : "") + "\r\n";
  return pool;
}

class EditBoxTest : public WindowTest {
 protected:
  EditBoxWidget* Box(const char* name) { return Control<EditBoxWidget>(name); }
};

TEST_F(EditBoxTest, WriteReadAndAppendOnABigText) {
  const Text pool = BigPool(50000);
  ASSERT_GE(pool.size(), kLargeBoxBytes);
  EditBoxWidget* box = Box("编辑框1");
  window_.WriteText("编辑框1", pool);
  ASSERT_TRUE(box->IsLarge());
  EXPECT_EQ(window_.ReadText("编辑框1"), pool);
  EXPECT_EQ(box->CaretOffset(), 0u);
  EXPECT_EQ(box->verticalScrollBar()->value(), 0);

  window_.AppendText("编辑框1", "tail.cn\r");
  window_.AppendText("编辑框1", "\nlast");
  EXPECT_EQ(window_.ReadText("编辑框1"), pool + "tail.cn\r\nlast");
  QCoreApplication::processEvents();
  EXPECT_EQ(box->CaretOffset(), window_.ReadText("编辑框1").size());
  EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum()) << "the end is in view";

  // Written small again, the box is an ordinary text document once more.
  window_.WriteText("编辑框1", "small.cn");
  EXPECT_FALSE(box->IsLarge());
  EXPECT_EQ(box->toPlainText(), QStringLiteral("small.cn"));
}

TEST_F(EditBoxTest, AppendsGrowASmallBoxIntoALargeOne) {
  EditBoxWidget* box = Box("编辑框2");
  Text whole;
  for (int i = 0; i < 20000; ++i) {
    const Text line = "n" + std::to_string(i) + ".cn\r\n";
    window_.AppendText("编辑框2", line);
    whole += line;
    if (i == 10) QCoreApplication::processEvents();  // some of it reaches the document first
  }
  EXPECT_TRUE(box->IsLarge());
  EXPECT_EQ(window_.ReadText("编辑框2"), whole);
}

TEST_F(EditBoxTest, TypingSelectingAndCopying) {
  EditBoxWidget* box = Box("编辑框3");
  const Text pool = BigPool(20000);
  window_.WriteText("编辑框3", pool);
  ASSERT_TRUE(box->IsLarge());
  box->setFocus();

  // Typing at the start, Enter, Backspace and Delete.
  QTest::keyClicks(box, "ab");
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClick(box, Qt::Key_Delete);  // the "n" of "name0"
  EXPECT_EQ(window_.ReadText("编辑框3"), "ab\r\n" + pool.substr(1));

  // Shift+Down selects down to the same column of the next line; copying
  // puts it on the clipboard with one line break each.
  QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
  const Text firstTwo = "ab\r\name0.com" + Gbk(" 备用");
  EXPECT_EQ(box->SelectedBytes(), firstTwo);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("ab\name0.com 备用"));

  // Cut and paste it back at the end.
  QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  const Text now = window_.ReadText("编辑框3");
  EXPECT_EQ(now, pool.substr(pool.find("\r\n")) + firstTwo);

  // Select all and type over everything.
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(box->SelectedBytes(), now);
  QTest::keyClicks(box, "z");
  EXPECT_EQ(window_.ReadText("编辑框3"), "z");
}

TEST_F(EditBoxTest, MouseSelectsAndScrollingReachesAnyLine) {
  EditBoxWidget* box = Box("编辑框3");
  window_.WriteText("编辑框3", BigPool(50000));
  QScrollBar* bar = box->verticalScrollBar();
  bar->setValue(30000);
  EXPECT_EQ(box->TopLine(), 30000);
  // A click on the first row puts the caret on that line; a double click
  // picks a word; a drag selects from the press to the release.
  const int rowHeight = box->fontMetrics().height();
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(6, 4 + rowHeight / 2));
  const Text line30000 = "name30000.com";
  const std::size_t start = window_.ReadText("编辑框3").find(line30000);
  EXPECT_EQ(box->CaretOffset(), start);
  QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, QPoint(12, 4 + rowHeight / 2));
  EXPECT_FALSE(box->SelectedBytes().empty());
  EXPECT_NE(line30000.find(box->SelectedBytes()), std::string::npos) << box->SelectedBytes();
  QTest::mousePress(box->viewport(), Qt::LeftButton, {}, QPoint(6, 4 + rowHeight / 2));
  QTest::mouseMove(box->viewport(), QPoint(6, 4 + rowHeight * 3 / 2));
  QTest::mouseRelease(box->viewport(), Qt::LeftButton, {}, QPoint(6, 4 + rowHeight * 3 / 2));
  EXPECT_EQ(box->SelectedBytes(), line30000 + "\r\n");
  // The selection shows only while the box has the focus; the text stays.
  Box("编辑框1")->setFocus();
  EXPECT_EQ(box->SelectedBytes(), line30000 + "\r\n");
}

TEST_F(EditBoxTest, PastingAPoolMakesTheBoxLarge) {
  EditBoxWidget* box = Box("编辑框1");
  const Text pool = BigPool(30000);
  QApplication::clipboard()->setText(WidgetText(pool));
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(box->IsLarge());
  EXPECT_EQ(window_.ReadText("编辑框1"), pool);
  EXPECT_EQ(box->CaretOffset(), pool.size());
}

// One line of comma-separated names, as a CSV row pasted whole.
Text OneLongLine(std::size_t atLeast) {
  Text line;
  for (int i = 0; line.size() < atLeast; ++i) line += "name" + std::to_string(i) + ".com,";
  return line;
}

// A box holding one long line scrolls through all of it, row by row: the
// scroll bar, Down and Page Down reach its end, and a click there lands in
// its last bytes.
TEST_F(EditBoxTest, OneLongLineScrollsToItsEnd) {
  EditBoxWidget* box = Box("编辑框1");
  const Text line = OneLongLine(256 * 1024);
  window_.WriteText("编辑框1", line);
  ASSERT_TRUE(box->IsLarge());
  QCoreApplication::processEvents();
  QScrollBar* bar = box->verticalScrollBar();
  const int rowHeight = box->fontMetrics().height();
  // Far more rows than fit: the width holds some tens of characters.
  EXPECT_GT(bar->maximum(), static_cast<int>(line.size() / 200)) << "rows to scroll through";

  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  const int bottom = box->viewport()->height() - 4 - rowHeight / 2;
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(box->viewport()->width() - 10, bottom));
  EXPECT_GT(box->CaretOffset(), line.size() - 200) << "the last row is in view at the scroll bar's end";

  // Down walks row by row, never by the whole line.
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);
  std::size_t previous = 0;
  for (int i = 0; i < 30; ++i) {
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_GT(box->CaretOffset(), previous);
    EXPECT_LT(box->CaretOffset(), previous + 200) << "one row at a time";
    previous = box->CaretOffset();
  }
  EXPECT_GT(bar->value(), 0) << "the view follows the caret down the line";
  // Page Down again and again reaches the last row; End and typing there
  // land at the very end.
  for (int i = 0; i < 2000; ++i) QTest::keyClick(box, Qt::Key_PageDown);
  EXPECT_GT(box->CaretOffset(), line.size() - 200);
  EXPECT_EQ(bar->value(), bar->maximum());
  QTest::keyClick(box, Qt::Key_End);
  QTest::keyClicks(box, "x");
  EXPECT_EQ(box->CaretOffset(), line.size() + 1);
  EXPECT_TRUE(window_.ReadText("编辑框1") == line + "x");
}

// A long line of double-byte characters with no blank to cut at, one byte
// off from the pieces' size: the view cuts it between characters, so the
// caret never stands inside one and text typed anywhere keeps every
// character whole.
TEST_F(EditBoxTest, ALongLineOfDoubleByteCharactersIsNeverCutInside) {
  EditBoxWidget* box = Box("编辑框1");
  Text line = "a";
  while (line.size() < 256 * 1024) line += Gbk("域名");
  window_.WriteText("编辑框1", line);
  box->setFocus();
  std::size_t previous = 0;
  for (int i = 0; i < 400; ++i) {
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_GT(box->CaretOffset(), previous);
    ASSERT_EQ((box->CaretOffset() - 1) % 2, 0u) << "on a character boundary at " << box->CaretOffset();
    previous = box->CaretOffset();
  }
  EXPECT_GT(previous, kSegmentBytes * 2) << "past the first pieces";
  QTest::keyClicks(box, "x");
  QTest::keyClick(box, Qt::Key_Left);
  QTest::keyClick(box, Qt::Key_Left);
  QTest::keyClick(box, Qt::Key_Backspace);
  const Text now = window_.ReadText("编辑框1");
  ASSERT_EQ(now.size(), line.size() - 1);
  // Typed at p, then two steps left over "x" and one character, and that
  // character's predecessor taken out.
  const std::size_t p = previous;
  EXPECT_TRUE(now.substr(0, p - 4) == line.substr(0, p - 4));
  EXPECT_EQ(now.substr(p - 4, 3), line.substr(p - 2, 2) + "x");
  EXPECT_TRUE(now.substr(p - 1) == line.substr(p));
}

// The euro sign is one byte of code page 936: the caret steps over it alone
// and then over each double-byte character whole, as the text walk does.
TEST_F(EditBoxTest, TheEuroSignIsOneCharacter) {
  EditBoxWidget* box = Box("编辑框1");
  Text line;
  while (line.size() < kLargeBoxBytes + 1024) line += "\x80" + Gbk("域名正常") + "\x80 ";
  window_.WriteText("编辑框1", line);
  ASSERT_TRUE(box->IsLarge());
  std::set<std::size_t> boundaries;
  for (std::size_t p = 0; p <= line.size(); p += p < line.size() ? CharBytes936(line, p) : 1) boundaries.insert(p);
  box->setFocus();
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(box, Qt::Key_Right);
    ASSERT_TRUE(boundaries.contains(box->CaretOffset())) << "inside a character at " << box->CaretOffset();
  }
  // "€域名正常€ " is 7 characters in 11 bytes: 40 steps are 5 rounds and "€域名正常".
  EXPECT_EQ(box->CaretOffset(), 5u * 11 + 9);
}

// Long lines that arrive by appends, a piece at a time as a run adds them,
// scroll the same as when the whole text is written at once. A long line's
// rows are estimated until its pieces have been laid out, so each box is
// paged through once before the two are compared.
TEST_F(EditBoxTest, AppendedLongLinesScrollAsWrittenOnes) {
  const Text pool = BigPool(9000);
  const Text longLine = OneLongLine(12 * 1024);
  const std::vector<Text> pieces = {pool, longLine.substr(0, 5000), longLine.substr(5000) + "\r\n", "short.cn\r\n",
                                    longLine, "\r\nend.com"};
  EditBoxWidget* box = Box("编辑框1");
  box->setFocus();
  auto pageThrough = [box] {
    QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 5000 && box->CaretOffset() < box->Store().Size(); ++i) {
      QTest::keyClick(box, Qt::Key_PageDown);
    }
    QCoreApplication::processEvents();
    return box->verticalScrollBar()->maximum();
  };
  window_.WriteText("编辑框1", "");
  Text whole;
  for (const Text& piece : pieces) {
    window_.AppendText("编辑框1", piece);
    QCoreApplication::processEvents();
    whole += piece;
  }
  ASSERT_TRUE(box->IsLarge());
  ASSERT_TRUE(box->Store().Bytes() == whole);
  const int appendedMaximum = pageThrough();
  window_.WriteText("编辑框1", whole);
  const int writtenMaximum = pageThrough();
  EXPECT_EQ(appendedMaximum, writtenMaximum);
  EXPECT_GT(writtenMaximum, 9000 + 2 * 12 * 1024 / 200) << "the long lines count by rows";
}

// Painting, caret blinks and key presses lay out only the pieces of a long
// line in view, never the whole line again: with a line of megabytes, a
// hundred of them cost less than one whole-line layout.
TEST_F(EditBoxTest, ALineOfMegabytesIsNeverLaidOutWhole) {
  EditBoxWidget* box = Box("编辑框1");
  const Text line = OneLongLine(4 << 20);
  window_.WriteText("编辑框1", line);
  box->setFocus();
  box->repaint();
  const std::size_t before = box->LaidOutBytes();
  EXPECT_LT(before, line.size() / 10);
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(box, Qt::Key_Right);
    QTest::keyClick(box, Qt::Key_Down);
    box->repaint();
  }
  QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
  box->repaint();
  QTest::keyClick(box, Qt::Key_PageUp);
  box->repaint();
  box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum() / 2);
  box->repaint();
  EXPECT_LT(box->LaidOutBytes() - before, line.size() / 10);
  EXPECT_TRUE(window_.ReadText("编辑框1") == line);
}

// The items of the context menu a box opens now: their texts (shortcuts
// included) and whether each is enabled. The menu is closed right away.
std::vector<std::string> ContextMenuItems(QWidget* viewport) {
  std::vector<std::string> items;
  QTimer::singleShot(0, [&items] {
    QWidget* popup = QApplication::activePopupWidget();
    auto* menu = qobject_cast<QMenu*>(popup);
    if (menu == nullptr) return;
    for (const QAction* action : menu->actions()) {
      items.push_back(action->isSeparator() ? "--"
                                            : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(viewport, &event);
  return items;
}

// A large box offers the same context menu as a small one: the same items,
// texts and shortcuts, in the language the program's translations give
// (both come from the one standard menu). With a selection, cut, copy and
// delete act on the large box's text.
TEST_F(EditBoxTest, ContextMenuIsTheSameInBothModes) {
  EditBoxWidget* small = Box("编辑框2");
  EditBoxWidget* large = Box("编辑框3");
  window_.WriteText("编辑框2", "a.com\r\nb.cn");
  window_.WriteText("编辑框3", BigPool(20000));
  ASSERT_FALSE(small->IsLarge());
  ASSERT_TRUE(large->IsLarge());
  QApplication::clipboard()->setText(QStringLiteral("pasted.cn"));
  small->document()->clearUndoRedoStacks();
  small->selectAll();
  large->setFocus();
  QTest::keyClick(large, Qt::Key_A, Qt::ControlModifier);

  const std::vector<std::string> smallItems = ContextMenuItems(small->viewport());
  const std::vector<std::string> largeItems = ContextMenuItems(large->viewport());
  ASSERT_GE(smallItems.size(), 7u);
  EXPECT_EQ(largeItems, smallItems);

  // Delete from the large box's menu removes its whole selected text.
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (action->objectName() == QLatin1String("edit-delete")) {
        menu->close();
        action->trigger();
      }
    }
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), large->viewport()->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(large->viewport(), &event);
  EXPECT_EQ(window_.ReadText("编辑框3"), "");
}

}  // namespace
}  // namespace quorvel
