#include "app/edit_box.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "app/window_text.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// The space between the frame and the text, as the document keeps it.
constexpr qreal kMargin = 4;

// One line break for each CR LF, lone CR and lone LF, the way the document
// takes pasted text.
QString OneBreakEach(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  return text;
}

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

EditBoxWidget::EditBoxWidget(QWidget* parent) : QPlainTextEdit(parent) {}

EditBoxWidget::~EditBoxWidget() = default;

int EditBoxWidget::LaidOutLine::UnitOf(std::size_t offset) const {
  const auto at = std::lower_bound(byteOfUnit.begin(), byteOfUnit.end(), offset);
  return static_cast<int>(std::min<std::ptrdiff_t>(at - byteOfUnit.begin(),
                                                   static_cast<std::ptrdiff_t>(byteOfUnit.size()) - 1));
}

qreal EditBoxWidget::TextWidth() const { return std::max<qreal>(1, viewport()->width() - 2 * kMargin); }

EditBoxWidget::LaidOutLine EditBoxWidget::LayOut(int line) const {
  LaidOutLine out;
  out.line = line;
  const std::size_t start = store_.LineStart(line);
  const std::string_view bytes = store_.Line(line);
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  out.byteOfUnit.reserve(bytes.size() + 1);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      text.append(QChar(byte));
      out.byteOfUnit.push_back(start + i);
      ++i;
      continue;
    }
    // A lead byte and its trail byte; a lead byte still waiting for its
    // trail byte shows as a replacement character.
    const std::size_t length = std::min<std::size_t>(2, bytes.size() - i);
    std::u16string units = length == 2 ? DecodeToUtf16(bytes.substr(i, 2), kCodePageGbk) : std::u16string();
    if (units.empty()) units = u"\uFFFD";
    for (char16_t unit : units) {
      text.append(QChar(unit));
      out.byteOfUnit.push_back(start + i);
    }
    i += length;
  }
  out.byteOfUnit.push_back(start + bytes.size());

  out.layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  out.layout->setTextOption(option);
  out.layout->beginLayout();
  qreal y = 0;
  const qreal width = TextWidth();
  for (QTextLine row = out.layout->createLine(); row.isValid(); row = out.layout->createLine()) {
    row.setLineWidth(width);
    row.setPosition(QPointF(0, y));
    y += row.height();
  }
  out.layout->endLayout();
  out.height = std::max<qreal>(y, 1);
  return out;
}

Text EditBoxWidget::SelectedBytes() const {
  return Text(store_.Bytes().substr(SelectionStart(), SelectionEnd() - SelectionStart()));
}

// ---- Entering and leaving the large mode ------------------------------------

void EditBoxWidget::WriteLarge(std::string_view text) {
  if (!large_) {
    // Nothing of the old document is wanted; drop it without an undo step.
    document()->setUndoRedoEnabled(false);
    document()->clear();
    document()->setUndoRedoEnabled(true);
    large_ = true;
    setAcceptDrops(false);
  }
  store_.Assign(text);
  caret_ = anchor_ = 0;
  stickyX_ = -1;
  rangeStale_ = true;
  followCaret_ = false;
  SetTopLine(0);
  SyncView();
  RestartBlink();
}

void EditBoxWidget::AppendLarge(std::string_view text) {
  if (text.empty()) return;
  store_.Append(text);
  caret_ = anchor_ = store_.Size();
  stickyX_ = -1;
  rangeStale_ = true;
  followCaret_ = true;
}

void EditBoxWidget::EnterLarge(bool endsInLoneCr) {
  if (large_) return;
  const QString text = toPlainText();
  const QTextCursor cursor = textCursor();
  // One position of the document is one unit of its plain text.
  const std::size_t caret = GbkFromWidget(text.left(cursor.position())).size();
  const std::size_t anchor = GbkFromWidget(text.left(cursor.anchor())).size();
  const int top = firstVisibleBlock().blockNumber();
  WriteLarge(GbkFromWidget(text));
  store_.MarkEndsInLoneCr(endsInLoneCr);
  caret_ = std::min(caret, store_.Size());
  anchor_ = std::min(anchor, store_.Size());
  SetTopLine(std::max(0, top));
  viewport()->update();
}

void EditBoxWidget::LeaveLarge() {
  if (!large_) return;
  large_ = false;
  store_.Clear();
  caret_ = anchor_ = 0;
  topLine_ = 0;
  blink_.stop();
  setAcceptDrops(true);
  viewport()->update();
}

// ---- The view -----------------------------------------------------------------

void EditBoxWidget::UpdateScrollRange() {
  const int count = store_.LineCount();
  const qreal visible = viewport()->height() - 2 * kMargin;
  // As many of the last lines as fit make the last page.
  int lastPage = 0;
  qreal height = 0;
  for (int line = count - 1; line >= 0; --line) {
    height += LineHeight(line);
    if (height > visible) break;
    ++lastPage;
  }
  lastPage = std::max(1, lastPage);
  const int maximum = std::max(0, count - lastPage);
  topLine_ = std::clamp(topLine_, 0, maximum);
  adjusting_ = true;
  verticalScrollBar()->setRange(0, maximum);
  verticalScrollBar()->setPageStep(lastPage);
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setValue(topLine_);
  horizontalScrollBar()->setRange(0, 0);
  adjusting_ = false;
}

void EditBoxWidget::SetTopLine(int line) {
  topLine_ = std::clamp(line, 0, std::max(0, store_.LineCount() - 1));
  adjusting_ = true;
  if (topLine_ > verticalScrollBar()->maximum()) UpdateScrollRange();
  verticalScrollBar()->setValue(topLine_);
  adjusting_ = false;
  viewport()->update();
}

void EditBoxWidget::EnsureCaretVisible() {
  const int caretLine = store_.LineOf(caret_);
  if (caretLine < topLine_) {
    SetTopLine(caretLine);
    return;
  }
  // The caret's line and the lines above it, up to what fits.
  const qreal visible = viewport()->height() - 2 * kMargin;
  qreal height = 0;
  for (int line = caretLine; line >= topLine_; --line) {
    height += LineHeight(line);
    if (height > visible) {
      SetTopLine(std::min(line + 1, caretLine));
      return;
    }
  }
}

void EditBoxWidget::SyncView() {
  if (!large_ || (!rangeStale_ && !followCaret_)) return;
  if (rangeStale_) {
    rangeStale_ = false;
    UpdateScrollRange();
  }
  if (followCaret_) {
    followCaret_ = false;
    EnsureCaretVisible();
  }
  viewport()->update();
}

void EditBoxWidget::paintEvent(QPaintEvent* event) {
  if (!large_) {
    QPlainTextEdit::paintEvent(event);
    return;
  }
  SyncView();
  QPainter painter(viewport());
  painter.fillRect(event->rect(), palette().brush(QPalette::Base));
  painter.setPen(palette().color(QPalette::Text));
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  const std::size_t selectionStart = SelectionStart();
  const std::size_t selectionEnd = SelectionEnd();
  qreal y = kMargin;
  for (int line = topLine_; line < store_.LineCount() && y < viewport()->height(); ++line) {
    const LaidOutLine laidOut = LayOut(line);
    const std::size_t start = store_.LineStart(line);
    const std::size_t end = store_.LineEnd(line);
    QList<QTextLayout::FormatRange> selections;
    if (selectionStart < selectionEnd && selectionStart <= end && selectionEnd > start) {
      QTextLayout::FormatRange range;
      range.start = laidOut.UnitOf(std::max(selectionStart, start));
      range.length = laidOut.UnitOf(std::min(selectionEnd, end)) - range.start;
      range.format.setBackground(palette().brush(group, QPalette::Highlight));
      range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
      if (selectionEnd > end && line + 1 < store_.LineCount()) {
        // The selected line break shows as the rest of the row.
        range.format.setProperty(QTextFormat::FullWidthSelection, true);
      }
      selections.push_back(range);
    }
    laidOut.layout->draw(&painter, QPointF(kMargin, y), selections);
    if (hasFocus() && caretShown_ && caret_ >= start && caret_ <= end) {
      laidOut.layout->drawCursor(&painter, QPointF(kMargin, y), laidOut.UnitOf(caret_), 1);
    }
    y += laidOut.height;
  }
}

void EditBoxWidget::resizeEvent(QResizeEvent* event) {
  if (!large_) {
    QPlainTextEdit::resizeEvent(event);
    return;
  }
  QAbstractScrollArea::resizeEvent(event);
  rangeStale_ = true;
  SyncView();
}

void EditBoxWidget::showEvent(QShowEvent* event) {
  if (!large_) {
    QPlainTextEdit::showEvent(event);
    return;
  }
  QAbstractScrollArea::showEvent(event);
  rangeStale_ = true;
  SyncView();
}

void EditBoxWidget::changeEvent(QEvent* event) {
  const int top = topLine_;
  QPlainTextEdit::changeEvent(event);
  if (!large_) return;
  // The document's own handling may have reset the scroll bar for its empty text.
  topLine_ = top;
  rangeStale_ = true;
  SyncView();
}

void EditBoxWidget::scrollContentsBy(int dx, int dy) {
  if (!large_) {
    QPlainTextEdit::scrollContentsBy(dx, dy);
    return;
  }
  if (!adjusting_) topLine_ = verticalScrollBar()->value();
  viewport()->update();
}

void EditBoxWidget::wheelEvent(QWheelEvent* event) {
  if (!large_) {
    QPlainTextEdit::wheelEvent(event);
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

// ---- Caret, selection and editing -------------------------------------------

void EditBoxWidget::RestartBlink() {
  caretShown_ = true;
  const int flash = QApplication::cursorFlashTime();
  if (large_ && hasFocus() && flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  viewport()->update();
}

void EditBoxWidget::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    viewport()->update();
    return;
  }
  QPlainTextEdit::timerEvent(event);
}

void EditBoxWidget::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  if (large_) RestartBlink();
}

void EditBoxWidget::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (large_) RestartBlink();
}

void EditBoxWidget::MoveCaret(std::size_t offset, bool keepAnchor) {
  caret_ = std::min(offset, store_.Size());
  if (!keepAnchor) anchor_ = caret_;
  followCaret_ = true;
  SyncView();
  RestartBlink();
}

void EditBoxWidget::ReplaceSelection(std::string_view gbk) {
  const std::size_t from = SelectionStart();
  const std::size_t length = store_.Replace(from, SelectionEnd(), gbk);
  caret_ = anchor_ = from + length;
  stickyX_ = -1;
  rangeStale_ = true;
  followCaret_ = true;
  SyncView();
  RestartBlink();
}

void EditBoxWidget::CopySelection() const {
  if (SelectionStart() == SelectionEnd()) return;
  QGuiApplication::clipboard()->setText(WidgetText(SelectedBytes()));
}

void EditBoxWidget::PasteText(const QString& text) { ReplaceSelection(GbkFromWidget(OneBreakEach(text))); }

void EditBoxWidget::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr) return;
  // The text is asked for once. With the X clipboard every question is a
  // round trip during which the data's owner may go away and take the
  // object behind source with it, so nothing here touches source again.
  const QString text = source->text();
  if (text.isNull()) return;
  if (!large_) {
    if (static_cast<std::size_t>(document()->characterCount() + text.size()) < kLargeBoxBytes) {
      // What the plain box does with pasted plain text: one edit at the caret.
      QTextCursor cursor = textCursor();
      cursor.insertText(text);
      setTextCursor(cursor);
      ensureCursorVisible();
      return;
    }
    EnterLarge(false);
  }
  PasteText(text);
}

std::size_t EditBoxWidget::OffsetAt(QPoint point) const {
  qreal y = kMargin;
  const int count = store_.LineCount();
  for (int line = topLine_; line < count; ++line) {
    const LaidOutLine laidOut = LayOut(line);
    if (point.y() < y + laidOut.height || line == count - 1) {
      const qreal localY = point.y() - y;
      QTextLine row = laidOut.layout->lineAt(laidOut.layout->lineCount() - 1);
      for (int i = 0; i < laidOut.layout->lineCount(); ++i) {
        if (localY < laidOut.layout->lineAt(i).rect().bottom()) {
          row = laidOut.layout->lineAt(i);
          break;
        }
      }
      const int unit = row.xToCursor(point.x() - kMargin);
      return laidOut.byteOfUnit[static_cast<std::size_t>(std::clamp<int>(unit, 0, static_cast<int>(laidOut.byteOfUnit.size()) - 1))];
    }
    y += laidOut.height;
  }
  return store_.Size();
}

qreal EditBoxWidget::CaretX() const {
  const LaidOutLine laidOut = LayOut(store_.LineOf(caret_));
  const int unit = laidOut.UnitOf(caret_);
  return laidOut.layout->lineForTextPosition(unit).cursorToX(unit);
}

std::size_t EditBoxWidget::VerticalMove(int direction, qreal x) const {
  const int line = store_.LineOf(caret_);
  const LaidOutLine laidOut = LayOut(line);
  const int row = laidOut.layout->lineForTextPosition(laidOut.UnitOf(caret_)).lineNumber() + direction;
  auto at = [&](const LaidOutLine& l, int r) {
    const int unit = l.layout->lineAt(r).xToCursor(x);
    return l.byteOfUnit[static_cast<std::size_t>(std::clamp<int>(unit, 0, static_cast<int>(l.byteOfUnit.size()) - 1))];
  };
  if (row >= 0 && row < laidOut.layout->lineCount()) return at(laidOut, row);
  const int next = line + direction;
  if (next < 0 || next >= store_.LineCount()) return caret_;
  const LaidOutLine other = LayOut(next);
  return at(other, direction > 0 ? 0 : other.layout->lineCount() - 1);
}

void EditBoxWidget::SelectWordAt(std::size_t offset) {
  const LaidOutLine laidOut = LayOut(store_.LineOf(offset));
  const QString text = laidOut.layout->text();
  const int unit = laidOut.UnitOf(offset);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
  finder.setPosition(unit);
  int from = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                 ? unit
                 : finder.toPreviousBoundary();
  finder.setPosition(unit);
  int to = finder.toNextBoundary();
  if (from < 0) from = 0;
  if (to < 0) to = static_cast<int>(text.size());
  anchor_ = laidOut.byteOfUnit[static_cast<std::size_t>(from)];
  caret_ = laidOut.byteOfUnit[static_cast<std::size_t>(to)];
  viewport()->update();
}

void EditBoxWidget::keyPressEvent(QKeyEvent* event) {
  if (!large_) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  const int line = store_.LineOf(caret_);
  // Neighbouring caret places on the same line come from its layout; at a
  // line's edge the caret steps over the line break.
  auto step = [&](int direction, QTextLayout::CursorMode mode) -> std::size_t {
    const std::size_t start = store_.LineStart(line);
    const std::size_t end = store_.LineEnd(line);
    if (direction > 0 && caret_ >= end) return line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : caret_;
    if (direction < 0 && caret_ <= start) return line > 0 ? store_.LineEnd(line - 1) : caret_;
    const LaidOutLine laidOut = LayOut(line);
    const int unit = laidOut.UnitOf(caret_);
    const int next = direction > 0 ? laidOut.layout->nextCursorPosition(unit, mode)
                                   : laidOut.layout->previousCursorPosition(unit, mode);
    return laidOut.byteOfUnit[static_cast<std::size_t>(next)];
  };
  auto rowEdge = [&](bool end) -> std::size_t {
    const LaidOutLine laidOut = LayOut(line);
    const QTextLine row = laidOut.layout->lineForTextPosition(laidOut.UnitOf(caret_));
    int unit = end ? row.textStart() + row.textLength() : row.textStart();
    // A wrapped row ends before the blank it broke at.
    if (end && row.lineNumber() + 1 < laidOut.layout->lineCount() && unit > row.textStart()) --unit;
    return laidOut.byteOfUnit[static_cast<std::size_t>(unit)];
  };
  auto vertical = [&](int direction, int rows) {
    if (stickyX_ < 0) stickyX_ = CaretX();
    std::size_t offset = caret_;
    for (int i = 0; i < rows; ++i) {
      const std::size_t saved = caret_;
      caret_ = offset;
      offset = VerticalMove(direction, stickyX_);
      caret_ = saved;
    }
    return offset;
  };
  struct Motion {
    QKeySequence::StandardKey move, select;
    std::function<std::size_t()> target;
    bool keepsColumn;
  };
  const int page = std::max(1, verticalScrollBar()->pageStep());
  const Motion motions[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, [&] { return step(1, QTextLayout::SkipCharacters); }, false},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, [&] { return step(-1, QTextLayout::SkipCharacters); }, false},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, [&] { return step(1, QTextLayout::SkipWords); }, false},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, [&] { return step(-1, QTextLayout::SkipWords); }, false},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return vertical(1, 1); }, true},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, [&] { return vertical(-1, 1); }, true},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, [&] { return vertical(1, page); }, true},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, [&] { return vertical(-1, page); }, true},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, [&] { return rowEdge(false); }, false},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, [&] { return rowEdge(true); }, false},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return std::size_t{0}; }, false},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return store_.Size(); }, false},
  };
  for (const Motion& motion : motions) {
    const bool select = event->matches(motion.select);
    if (!select && !event->matches(motion.move)) continue;
    const std::size_t target = motion.target();
    if (!motion.keepsColumn) stickyX_ = -1;
    MoveCaret(target, select);
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    anchor_ = 0;
    caret_ = store_.Size();
    viewport()->update();
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return;
  }
  if (event->matches(QKeySequence::Cut)) {
    CopySelection();
    ReplaceSelection({});
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    PasteText(QGuiApplication::clipboard()->text());
    return;
  }
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
    if (SelectionStart() == SelectionEnd()) {
      const std::size_t other = step(event->key() == Qt::Key_Delete ? 1 : -1, QTextLayout::SkipCharacters);
      anchor_ = other;
    }
    ReplaceSelection({});
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ReplaceSelection("\r\n");
    return;
  }
  const QString text = event->text();
  const bool control = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (!text.isEmpty() && !control && (text.front().isPrint() || text.front() == u'\t')) {
    ReplaceSelection(GbkFromWidget(text));
    return;
  }
  event->ignore();
}

void EditBoxWidget::inputMethodEvent(QInputMethodEvent* event) {
  if (!large_) {
    QPlainTextEdit::inputMethodEvent(event);
    return;
  }
  if (!event->commitString().isEmpty()) ReplaceSelection(GbkFromWidget(event->commitString()));
  event->accept();
}

void EditBoxWidget::mousePressEvent(QMouseEvent* event) {
  if (!large_) {
    QPlainTextEdit::mousePressEvent(event);
    return;
  }
  if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const std::size_t offset = OffsetAt(event->position().toPoint());
  if (lastDoubleClickMs_ >= 0 && NowMs() - lastDoubleClickMs_ < QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    // The third click: the whole line with its line break.
    lastDoubleClickMs_ = -1;
    const int line = store_.LineOf(offset);
    anchor_ = store_.LineStart(line);
    caret_ = line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : store_.LineEnd(line);
    viewport()->update();
    return;
  }
  stickyX_ = -1;
  selectingWithMouse_ = true;
  MoveCaret(offset, event->modifiers() & Qt::ShiftModifier);
}

void EditBoxWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!large_) {
    QPlainTextEdit::mouseMoveEvent(event);
    return;
  }
  if (!selectingWithMouse_ || !(event->buttons() & Qt::LeftButton)) return;
  QPoint point = event->position().toPoint();
  // Dragging past the top or bottom edge scrolls a line at a time.
  if (point.y() < 0) SetTopLine(topLine_ - 1);
  if (point.y() >= viewport()->height()) SetTopLine(topLine_ + 1);
  point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
  caret_ = OffsetAt(point);
  viewport()->update();
}

void EditBoxWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!large_) {
    QPlainTextEdit::mouseReleaseEvent(event);
    return;
  }
  selectingWithMouse_ = false;
}

void EditBoxWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!large_) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  selectingWithMouse_ = false;
  SelectWordAt(OffsetAt(event->position().toPoint()));
  lastDoubleClickMs_ = NowMs();
}

void EditBoxWidget::contextMenuEvent(QContextMenuEvent* event) {
  if (!large_) {
    QPlainTextEdit::contextMenuEvent(event);
    return;
  }
  // The small mode's own menu, so both modes offer the same items with the
  // same (translated) texts and shortcuts; only what they act on differs.
  // It was built for the empty document, so each action is wired anew.
  const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  const bool selected = SelectionStart() != SelectionEnd();
  auto rewire = [&menu](const char* name, bool enabled, std::function<void()> act) {
    for (QAction* action : menu->actions()) {
      if (action->objectName() != QLatin1String(name)) continue;
      QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
      action->setEnabled(enabled && act != nullptr);
      if (act) QObject::connect(action, &QAction::triggered, action, [act] { act(); });
    }
  };
  // A large box keeps no undo history.
  rewire("edit-undo", false, nullptr);
  rewire("edit-redo", false, nullptr);
  rewire("edit-cut", selected, [this] {
    CopySelection();
    ReplaceSelection({});
  });
  rewire("edit-copy", selected, [this] { CopySelection(); });
  // Whether there is text to paste the menu has already asked the clipboard
  // (by its formats, not by fetching what may be megabytes).
  bool canPaste = false;
  for (const QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String("edit-paste")) canPaste = action->isEnabled();
  }
  rewire("edit-paste", canPaste, [this] { PasteText(QGuiApplication::clipboard()->text()); });
  rewire("edit-delete", selected, [this] { ReplaceSelection({}); });
  rewire("select-all", store_.Size() > 0, [this] {
    anchor_ = 0;
    caret_ = store_.Size();
    viewport()->update();
  });
  menu->exec(event->globalPos());
}

}  // namespace quorvel
