/*
 * Gives a plain text box a second mode for large texts, where the text lies as GBK bytes in store_
 * and layout, painting, scrolling, caret and editing are done here; in the small mode events go to
 * QPlainTextEdit. A segment, a short line or a piece of a long one, is laid out when needed, and
 * layouts_ keeps recent results. Edits change store_ and call TextOrWidthChanged, which marks
 * derived data stale; SyncView then renews the scroll range and brings the caret into view.
 * Offsets count bytes of store_; scroll units count the rows of long lines but short lines whole.
 */
#include "app/edit_box.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

EditBoxWidget::EditBoxWidget(QWidget* parent) : QPlainTextEdit(parent) {}

EditBoxWidget::~EditBoxWidget() = default;

// Finds the first text unit that starts at or after offset. For "a", a double-byte character and
// "b" from offset 10, byteOfUnit is {10, 11, 13, 14}: offset 13 gives unit 2, and so does 12, the
// middle of the double-byte character. Offsets past the end give the last entry, the segment's
// end.
int EditBoxWidget::LaidOutLine::UnitOf(std::size_t offset) const {
  const auto at = std::lower_bound(byteOfUnit.begin(), byteOfUnit.end(), offset);
  return static_cast<int>(std::min<std::ptrdiff_t>(at - byteOfUnit.begin(),
                                                   static_cast<std::ptrdiff_t>(byteOfUnit.size()) - 1));
}

// At least 1 even for a layout without rows, so that Rows() - 1 is a valid upper bound wherever a
// row number is clamped.
int EditBoxWidget::LaidOutLine::Rows() const { return std::max(1, layout->lineCount()); }

// The margin is taken off on both sides, so a view 808 wide leaves 800. The floor of 1 keeps the
// width usable while the widget has no size yet.
qreal EditBoxWidget::TextWidth() const { return std::max<qreal>(1, viewport()->width() - 2 * kMargin); }

namespace {

// How many layouts the view keeps: a screenful of segments and the caret's
// with room to spare.
constexpr std::size_t kKeptLayouts = 64;

// Where a long line's segments start: every kSegmentBytes or a little
// before, after a blank, comma, semicolon or bar in the second half of a
// piece where there is one (a list keeps its items whole), else on a
// character boundary. bytes starts at store offset base.
std::vector<std::size_t> SegmentStarts(std::string_view bytes, std::size_t base) {
  // The result begins with base and rises strictly, which the binary searches over starts rely on.
  // With pieces of 10 bytes, "aaaa,bbb,ccccc" is cut at 9: the first comma lies in the first half,
  // the second ends at 9, and the 5 bytes left fit into one piece.
  std::vector<std::size_t> starts{base};
  std::size_t from = 0;
  while (bytes.size() - from > kSegmentBytes) {
    const std::size_t limit = from + kSegmentBytes;
    std::size_t i = from;
    std::size_t afterSeparator = 0;
    while (i < limit) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      // Stepping by whole characters keeps a cut from splitting a double-byte one. It also keeps a
      // trail byte from being taken for a separator: "|" (0x7C) can be the second byte of a GBK
      // character.
      const std::size_t width = CharBytes936(bytes, i);
      if (i + width > limit) break;
      i += width;
      if ((byte == ' ' || byte == ',' || byte == ';' || byte == '|' || byte == '\t') &&
          i > from + kSegmentBytes / 2) {
        afterSeparator = i;
      }
    }
    from = afterSeparator != 0 ? afterSeparator : i;
    starts.push_back(base + from);
  }
  return starts;
}

}  // namespace

// Turns the row counts into running sums: rows {3, 2, 4} give rowsBefore {0, 3, 5} and totalRows
// 9. It has to run after each change to rows, since UnitOf and PositionOfUnit read the sums.
void EditBoxWidget::LongLine::Sum() {
  rowsBefore.resize(rows.size());
  totalRows = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rowsBefore[i] = totalRows;
    totalRows += rows[i];
  }
}

// Has to follow each change to the text or the width. Layouts are looked up by line and offsets
// alone, so an old one could otherwise be served for new text. Several changes before the next
// refresh keep the lowest line, since all long lines from there on may be out of date.
void EditBoxWidget::TextOrWidthChanged(int fromLine) {
  layouts_.clear();
  longFromLine_ = longStale_ ? std::min(longFromLine_, fromLine) : fromLine;
  longStale_ = true;
  rangeStale_ = true;
}

void EditBoxWidget::RefreshLongLines() const {
  if (!longStale_) return;
  longStale_ = false;
  // The long lines before longFromLine_ are as they were; a run appending a
  // line at a time thus looks at its new lines only.
  const auto kept = std::lower_bound(longLines_.begin(), longLines_.end(), longFromLine_,
                                     [](const LongLine& l, int wanted) { return l.line < wanted; });
  const std::size_t keptCount = static_cast<std::size_t>(kept - longLines_.begin());
  longLines_.erase(kept, longLines_.end());
  // extraBefore_ has one entry more than longLines_: entry i counts the rows beyond one per line
  // in the long lines before i, and the last entry is the total. Long lines of 5 and 3 rows give
  // {0, 4, 6}.
  extraBefore_.resize(keptCount + 1, 0);
  // Rows a segment takes at about the font's average width; a double-byte
  // character is about two average characters wide, as it is two bytes.
  const qreal perRow = std::max<qreal>(1, TextWidth() / std::max(1, fontMetrics().averageCharWidth()));
  // The last entry becomes the running sum and is taken off, because the loop or the push after it
  // writes it again.
  std::int64_t extra = extraBefore_.back();
  extraBefore_.pop_back();
  const int count = store_.LineCount();
  for (int line = std::max(0, longFromLine_); line < count; ++line) {
    const std::size_t start = store_.LineStart(line);
    const std::size_t end = store_.LineEnd(line);
    if (end - start <= kLongLineBytes) continue;
    LongLine longLine;
    longLine.line = line;
    longLine.starts = SegmentStarts(store_.Line(line), start);
    for (std::size_t i = 0; i < longLine.starts.size(); ++i) {
      const std::size_t segmentEnd = i + 1 < longLine.starts.size() ? longLine.starts[i + 1] : end;
      // An estimate, so that a long line need not be laid out to be counted: with 100 average
      // characters to a row, 250 bytes count as 3 rows. LayOut puts the real number in its place
      // once the segment is laid out.
      longLine.rows.push_back(std::max(1, static_cast<int>(std::ceil((segmentEnd - longLine.starts[i]) / perRow))));
    }
    longLine.Sum();
    extraBefore_.push_back(extra);
    extra += longLine.totalRows - 1;
    longLines_.push_back(std::move(longLine));
  }
  extraBefore_.push_back(extra);
  longFromLine_ = count;
}

// Gives nullptr for a short line. The pointer leads into longLines_, so it must not be kept across
// a change to the text or width, after which the next refresh rebuilds the list.
EditBoxWidget::LongLine* EditBoxWidget::FindLongLine(int line) const {
  RefreshLongLines();
  const auto at = std::lower_bound(longLines_.begin(), longLines_.end(), line,
                                   [](const LongLine& l, int wanted) { return l.line < wanted; });
  return at != longLines_.end() && at->line == line ? &*at : nullptr;
}

EditBoxWidget::Segment EditBoxWidget::SegmentAt(int line, int chunk) const {
  Segment segment;
  segment.line = line;
  const LongLine* longLine = FindLongLine(line);
  if (longLine == nullptr) {
    segment.start = store_.LineStart(line);
    segment.end = store_.LineEnd(line);
    return segment;
  }
  // Clamping lets a caller ask for a line's last segment with a number that is too high, as
  // UpdateScrollRange does.
  chunk = std::clamp(chunk, 0, static_cast<int>(longLine->starts.size()) - 1);
  segment.chunk = chunk;
  segment.start = longLine->starts[static_cast<std::size_t>(chunk)];
  segment.end = static_cast<std::size_t>(chunk) + 1 < longLine->starts.size()
                    ? longLine->starts[static_cast<std::size_t>(chunk) + 1]
                    : store_.LineEnd(line);
  return segment;
}

EditBoxWidget::Segment EditBoxWidget::SegmentOf(std::size_t offset) const {
  const int line = store_.LineOf(std::min(offset, store_.Size()));
  const LongLine* longLine = FindLongLine(line);
  if (longLine == nullptr) return SegmentAt(line, 0);
  // An offset where two segments meet belongs to the later one: with starts {0, 90, 180}, offset
  // 90 finds entry 2 as the first greater start, and one less is segment 1. CaretIn follows the
  // same rule.
  const auto after = std::upper_bound(longLine->starts.begin(), longLine->starts.end(), offset);
  return SegmentAt(line, static_cast<int>(after - longLine->starts.begin()) - 1);
}

bool EditBoxWidget::IsLastChunk(const Segment& segment) const { return segment.end == store_.LineEnd(segment.line); }

// Steps to the line's next segment or the next line's first one. At the end of the text it returns
// false and leaves *segment as it was, which NextRow and OffsetAt build on.
bool EditBoxWidget::NextSegment(Segment* segment) const {
  if (!IsLastChunk(*segment)) {
    *segment = SegmentAt(segment->line, segment->chunk + 1);
  } else if (segment->line + 1 < store_.LineCount()) {
    *segment = SegmentAt(segment->line + 1, 0);
  } else {
    return false;
  }
  return true;
}

bool EditBoxWidget::PreviousSegment(Segment* segment) const {
  if (segment->chunk > 0) {
    *segment = SegmentAt(segment->line, segment->chunk - 1);
  } else if (segment->line > 0) {
    *segment = SegmentAt(segment->line - 1, 0);
    // The step to the line above lands on its first segment; a long line needs its last one, which
    // is the nearest going up.
    if (const LongLine* longLine = FindLongLine(segment->line)) {
      *segment = SegmentAt(segment->line, static_cast<int>(longLine->starts.size()) - 1);
    }
  } else {
    return false;
  }
  return true;
}

// Moves one shown row down, laying out the segment to learn how many rows it has. When the rows
// are used up it enters the next segment at row 0; at the end of the text neither argument
// changes.
bool EditBoxWidget::NextRow(Segment* segment, int* row) const {
  if (*row + 1 < LayOut(*segment)->Rows()) {
    ++*row;
    return true;
  }
  if (!NextSegment(segment)) return false;
  *row = 0;
  return true;
}

bool EditBoxWidget::PreviousRow(Segment* segment, int* row) const {
  if (*row > 0) {
    --*row;
    return true;
  }
  // Going up enters the segment above at its bottom row, so that segment has to be laid out as
  // well.
  if (!PreviousSegment(segment)) return false;
  *row = LayOut(*segment)->Rows() - 1;
  return true;
}

qreal EditBoxWidget::RowHeight(const Segment& segment, int row) const {
  const Layout laidOut = LayOut(segment);
  if (laidOut->layout->lineCount() == 0) return laidOut->height;
  return laidOut->layout->lineAt(std::clamp(row, 0, laidOut->layout->lineCount() - 1)).height();
}

bool EditBoxWidget::CaretIn(const Segment& segment) const {
  // The end of a segment within a long line is also the start of the next, so it counts for this
  // segment only when the line ends here. Otherwise the caret would be drawn twice.
  return caret_ >= segment.start && (caret_ < segment.end || (caret_ == segment.end && IsLastChunk(segment)));
}

std::int64_t EditBoxWidget::UnitCount() const {
  RefreshLongLines();
  // One unit per line plus the extra rows of the long lines: 10 lines, one of them long with 5
  // rows, make 14 units.
  return store_.LineCount() + extraBefore_.back();
}

std::int64_t EditBoxWidget::UnitOf(const Segment& segment, int row) const {
  RefreshLongLines();
  const auto at = std::lower_bound(longLines_.begin(), longLines_.end(), segment.line,
                                   [](const LongLine& l, int wanted) { return l.line < wanted; });
  const std::size_t index = static_cast<std::size_t>(at - longLines_.begin());
  std::int64_t unit = segment.line + extraBefore_[index];
  if (at != longLines_.end() && at->line == segment.line) {
    const std::size_t chunk = static_cast<std::size_t>(segment.chunk);
    unit += at->rowsBefore[chunk] + std::clamp(row, 0, at->rows[chunk] - 1);
  }
  return unit;
}

// The reverse of UnitOf, except that a short line comes back at its row 0. Units outside the text
// are clamped to the first or last one.
void EditBoxWidget::PositionOfUnit(std::int64_t unit, Segment* segment, int* row) const {
  RefreshLongLines();
  unit = std::clamp<std::int64_t>(unit, 0, UnitCount() - 1);
  // The last long line starting at or before unit.
  std::size_t low = 0, high = longLines_.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (longLines_[mid].line + extraBefore_[mid] <= unit) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  *row = 0;
  if (low == 0) {
    *segment = SegmentAt(static_cast<int>(unit), 0);
    return;
  }
  const LongLine& longLine = longLines_[low - 1];
  const std::int64_t first = longLine.line + extraBefore_[low - 1];
  if (unit < first + longLine.totalRows) {
    const int inLine = static_cast<int>(unit - first);
    // With segments of 2 and 3 rows, rowsBefore is {0, 2}; row 3 of the line then falls into
    // segment 1, at row 3 - 2 = 1.
    const auto after = std::upper_bound(longLine.rowsBefore.begin(), longLine.rowsBefore.end(), inLine);
    const int chunk = static_cast<int>(after - longLine.rowsBefore.begin()) - 1;
    *segment = SegmentAt(longLine.line, chunk);
    *row = inLine - longLine.rowsBefore[static_cast<std::size_t>(chunk)];
    return;
  }
  *segment = SegmentAt(static_cast<int>(unit - extraBefore_[low]), 0);
}

// Gives the segment's layout from layouts_ or makes it. Although const, it can correct a long
// line's row count, which shifts the units of what follows, so a unit worked out before a call may
// no longer fit. The shared pointer keeps a layout alive for its user when layouts_ drops it.
EditBoxWidget::Layout EditBoxWidget::LayOut(const Segment& segment) const {
  for (auto it = layouts_.rbegin(); it != layouts_.rend(); ++it) {
    if ((*it)->segment.start == segment.start && (*it)->segment.end == segment.end &&
        (*it)->segment.line == segment.line) {
      return *it;
    }
  }
  auto out = std::make_shared<LaidOutLine>();
  out->segment = segment;
  const std::size_t start = segment.start;
  const std::string_view bytes = std::string_view(store_.Bytes()).substr(start, segment.end - start);
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  out->byteOfUnit.reserve(bytes.size() + 1);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      text.append(QChar(byte));
      out->byteOfUnit.push_back(start + i);
      ++i;
      continue;
    }
    // A character above ASCII: a lead byte and its trail byte, or a byte
    // of its own (0x80, 0xFF, a lead byte whose next byte cannot follow it);
    // a lead byte still waiting for its trail byte shows as a replacement
    // character.
    const std::size_t length = CharBytes936(bytes, i);
    std::u16string units =
        HalfCharacterAt(bytes, i) ? std::u16string() : DecodeToUtf16(bytes.substr(i, length), kCodePageGbk);
    // Bytes that decode to nothing still get one unit, so they stay visible and the caret can
    // stand before and after them.
    if (units.empty()) units = u"\uFFFD";
    for (char16_t unit : units) {
      text.append(QChar(unit));
      out->byteOfUnit.push_back(start + i);
    }
    i += length;
  }
  // One entry past the text, so that the segment's end, too, has a unit and a caret there can be
  // placed and drawn.
  out->byteOfUnit.push_back(start + bytes.size());
  laidOutBytes_ += bytes.size();

  out->layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  out->layout->setTextOption(option);
  out->layout->beginLayout();
  qreal y = 0;
  const qreal width = TextWidth();
  for (QTextLine row = out->layout->createLine(); row.isValid(); row = out->layout->createLine()) {
    row.setLineWidth(width);
    row.setPosition(QPointF(0, y));
    y += row.height();
  }
  out->layout->endLayout();
  // A height of at least 1 makes the loops that add up heights move on with each segment.
  out->height = std::max<qreal>(y, 1);

  // A long line's segment now knows its real number of rows.
  if (LongLine* longLine = FindLongLine(segment.line)) {
    int& rows = longLine->rows[static_cast<std::size_t>(segment.chunk)];
    // A differing count moves the units of the long lines below, so the sums are built anew and
    // the scroll range is marked stale. It is not updated right here, because LayOut also runs
    // inside painting and inside UpdateScrollRange itself.
    if (rows != out->Rows()) {
      rows = out->Rows();
      longLine->Sum();
      std::int64_t extra = 0;
      for (std::size_t i = 0; i < longLines_.size(); ++i) {
        extraBefore_[i] = extra;
        extra += longLines_[i].totalRows - 1;
      }
      extraBefore_.back() = extra;
      rangeStale_ = true;
    }
  }

  // The layout made first goes first, whether or not it was used since.
  if (layouts_.size() >= kKeptLayouts) layouts_.erase(layouts_.begin());
  layouts_.push_back(out);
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
  TextOrWidthChanged();
  // Caret and anchor were offsets into the old text. With followCaret_ off, the new text shows
  // from its first line.
  caret_ = anchor_ = 0;
  stickyX_ = -1;
  followCaret_ = false;
  SetTopLine(0);
  SyncView();
  RestartBlink();
}

void EditBoxWidget::AppendLarge(std::string_view text) {
  if (text.empty()) return;
  // Taken before the append, since the last line may grow and turn into a long one; the lines
  // above it keep their rows.
  const int lastLine = store_.LineCount() - 1;
  store_.Append(text);
  TextOrWidthChanged(lastLine);
  caret_ = anchor_ = store_.Size();
  stickyX_ = -1;
  // Only noted here: the next SyncView, at the latest the one in paintEvent, scrolls to the end,
  // so a run of appends needs just one adjustment.
  followCaret_ = true;
}

void EditBoxWidget::EnterLarge(bool endsInLoneCr) {
  if (large_) return;
  // Text, cursor and first visible block are read before WriteLarge, which empties the document
  // and sets the caret to 0.
  const QString text = toPlainText();
  const QTextCursor cursor = textCursor();
  // One position of the document is one unit of its plain text.
  const std::size_t caret = GbkFromWidget(text.left(cursor.position())).size();
  // The text before the position is encoded and its bytes counted: after "ab" and one Chinese
  // character, position 3 becomes offset 4.
  const std::size_t anchor = GbkFromWidget(text.left(cursor.anchor())).size();
  const int top = firstVisibleBlock().blockNumber();
  WriteLarge(GbkFromWidget(text));
  store_.MarkEndsInLoneCr(endsInLoneCr);
  caret_ = std::min(caret, store_.Size());
  anchor_ = std::min(anchor, store_.Size());
  SetTopLine(std::max(0, top));
  viewport()->update();
}

// Drops the stored text without putting it back into the document; a caller that still wants it
// has to take it first.
void EditBoxWidget::LeaveLarge() {
  if (!large_) return;
  large_ = false;
  store_.Clear();
  TextOrWidthChanged();
  caret_ = anchor_ = 0;
  top_ = Segment{};
  topRow_ = 0;
  blink_.stop();
  setAcceptDrops(true);
  viewport()->update();
}

// ---- The view -----------------------------------------------------------------

void EditBoxWidget::UpdateScrollRange() {
  // The top may stand on a segment the text no longer has.
  top_ = SegmentOf(top_.start);
  topRow_ = std::clamp(topRow_, 0, LayOut(top_)->Rows() - 1);
  const qreal visible = viewport()->height() - 2 * kMargin;
  // As many of the last units as fit make the last page: the rows of a long
  // line one by one, a short line whole.
  std::int64_t lastPage = 0;
  qreal height = 0;
  // The highest chunk number is clamped to the last segment, so the walk begins at the very last
  // row of the text.
  Segment segment = SegmentAt(store_.LineCount() - 1, std::numeric_limits<int>::max());
  int row = LayOut(segment)->Rows() - 1;
  for (;;) {
    const bool longLine = FindLongLine(segment.line) != nullptr;
    height += longLine ? RowHeight(segment, row) : LayOut(segment)->height;
    if (height > visible) break;
    ++lastPage;
    // A short line's full height is already added, so row 0 makes PreviousRow leave the line
    // instead of counting it again for each wrapped row.
    if (!longLine) row = 0;
    if (!PreviousRow(&segment, &row)) break;
    if (FindLongLine(segment.line) == nullptr) row = 0;
  }
  // A last line taller than the view still makes a page of one unit, so the range reaches it.
  lastPage = std::max<std::int64_t>(1, lastPage);
  const std::int64_t maximum = std::max<std::int64_t>(0, UnitCount() - lastPage);
  if (UnitOf(top_, topRow_) > maximum) PositionOfUnit(maximum, &top_, &topRow_);
  // Changing the bar makes Qt call scrollContentsBy, which would set the top from the bar's value
  // again. The flag prevents that: a top within a wrapped short line would otherwise jump back to
  // the line's first row.
  adjusting_ = true;
  verticalScrollBar()->setRange(0, static_cast<int>(maximum));
  verticalScrollBar()->setPageStep(static_cast<int>(lastPage));
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setValue(static_cast<int>(UnitOf(top_, topRow_)));
  // Rows are wrapped to the view's width, so there is nothing to scroll sideways.
  horizontalScrollBar()->setRange(0, 0);
  adjusting_ = false;
}

void EditBoxWidget::SetTop(const Segment& segment, int row) {
  top_ = segment;
  topRow_ = std::clamp(row, 0, LayOut(segment)->Rows() - 1);
  adjusting_ = true;
  // Taken after LayOut, which may have changed the row counts the unit is made of. It is worked
  // out once more for setValue, since UpdateScrollRange may have pulled the top back.
  const std::int64_t unit = UnitOf(top_, topRow_);
  if (unit > verticalScrollBar()->maximum()) UpdateScrollRange();
  verticalScrollBar()->setValue(static_cast<int>(UnitOf(top_, topRow_)));
  adjusting_ = false;
  viewport()->update();
}

// Positive rows go down, negative ones up, and the walk stops at either end of the text. It counts
// shown rows, so a wrapped short line passes row by row although the scroll bar sees it as one
// unit.
void EditBoxWidget::ScrollRows(int rows) {
  Segment segment = top_;
  int row = topRow_;
  for (; rows > 0 && NextRow(&segment, &row); --rows) {}
  for (; rows < 0 && PreviousRow(&segment, &row); ++rows) {}
  SetTop(segment, row);
}

void EditBoxWidget::EnsureCaretVisible() {
  Segment segment = SegmentOf(caret_);
  const Layout laidOut = LayOut(segment);
  int row = laidOut->layout->lineCount() == 0
                ? 0
                : laidOut->layout->lineForTextPosition(laidOut->UnitOf(caret_)).lineNumber();
  row = std::max(0, row);
  // A caret above the top makes its own row the new top; nothing needs measuring then.
  if (segment.start < top_.start || (segment == top_ && row < topRow_)) {
    SetTop(segment, row);
    return;
  }
  // From the caret's row up, as far as the view reaches: when the top is not
  // among those rows, the caret's row becomes the last one shown.
  const qreal visible = viewport()->height() - 2 * kMargin;
  qreal height = 0;
  for (;;) {
    height += RowHeight(segment, row);
    if (height > visible) {
      // The row just added no longer fits, so the top is the one below it. With rows 20 high and
      // room for 100, the sixth row reaches 120, and five rows remain with the caret's as the
      // last.
      NextRow(&segment, &row);
      SetTop(segment, row);
      return;
    }
    if (segment == top_ && row == topRow_) return;
    if (!PreviousRow(&segment, &row)) return;
  }
}

// Does nothing unless a flag is set, so callers may use it freely. The range comes first, because
// EnsureCaretVisible goes through SetTop, which compares with the bar's maximum.
void EditBoxWidget::SyncView() {
  if (!large_ || (!rangeStale_ && !followCaret_)) return;
  if (rangeStale_) {
    // Cleared before the work, since laying out in UpdateScrollRange may set it again; clearing it
    // afterwards would lose that.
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
  // Brings top_ up to date before anything is drawn, as the text may have changed since the last
  // paint, for instance through AppendLarge.
  SyncView();
  QPainter painter(viewport());
  painter.fillRect(event->rect(), palette().brush(QPalette::Base));
  painter.setPen(palette().color(QPalette::Text));
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  const std::size_t selectionStart = SelectionStart();
  const std::size_t selectionEnd = SelectionEnd();
  Segment segment = top_;
  Layout laidOut = LayOut(segment);
  // The top row of the top segment sits at the margin.
  qreal y = kMargin - (laidOut->layout->lineCount() > topRow_ ? laidOut->layout->lineAt(topRow_).y() : 0);
  for (;;) {
    const std::size_t start = segment.start;
    const std::size_t end = segment.end;
    QList<QTextLayout::FormatRange> selections;
    // A selection that starts right at the segment's end still passes, so that a selected line
    // break shows there. One that ends at the segment's start does not.
    if (selectionStart < selectionEnd && selectionStart <= end && selectionEnd > start) {
      QTextLayout::FormatRange range;
      range.start = laidOut->UnitOf(std::max(selectionStart, start));
      range.length = laidOut->UnitOf(std::min(selectionEnd, end)) - range.start;
      range.format.setBackground(palette().brush(group, QPalette::Highlight));
      range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
      if (selectionEnd > end && IsLastChunk(segment) && segment.line + 1 < store_.LineCount()) {
        // The selected line break shows as the rest of the row.
        range.format.setProperty(QTextFormat::FullWidthSelection, true);
      }
      selections.push_back(range);
    }
    laidOut->layout->draw(&painter, QPointF(kMargin, y), selections);
    if (hasFocus() && caretShown_ && CaretIn(segment)) {
      laidOut->layout->drawCursor(&painter, QPointF(kMargin, y), laidOut->UnitOf(caret_), 1);
    }
    y += laidOut->height;
    if (y >= viewport()->height() || !NextSegment(&segment)) break;
    laidOut = LayOut(segment);
  }
  // Laying out told the real rows of a long line: the scroll bar follows.
  if (rangeStale_) QMetaObject::invokeMethod(this, [this] { SyncView(); }, Qt::QueuedConnection);
}

void EditBoxWidget::resizeEvent(QResizeEvent* event) {
  if (!large_) {
    QPlainTextEdit::resizeEvent(event);
    return;
  }
  QAbstractScrollArea::resizeEvent(event);
  // A new width wraps the text differently, so layouts and row estimates are all renewed. top_ is
  // found again by its byte offset in UpdateScrollRange, which keeps the same text at the top.
  TextOrWidthChanged();
  SyncView();
}

void EditBoxWidget::showEvent(QShowEvent* event) {
  if (!large_) {
    QPlainTextEdit::showEvent(event);
    return;
  }
  QAbstractScrollArea::showEvent(event);
  TextOrWidthChanged();
  SyncView();
}

void EditBoxWidget::changeEvent(QEvent* event) {
  // Saved before the base class runs: if it moves the scroll bar, scrollContentsBy overwrites top_
  // and topRow_.
  const Segment top = top_;
  const int topRow = topRow_;
  QPlainTextEdit::changeEvent(event);
  if (!large_) return;
  // The document's own handling may have reset the scroll bar for its empty
  // text; a new font lays everything out anew.
  top_ = top;
  topRow_ = topRow;
  TextOrWidthChanged();
  SyncView();
}

void EditBoxWidget::scrollContentsBy(int dx, int dy) {
  if (!large_) {
    QPlainTextEdit::scrollContentsBy(dx, dy);
    return;
  }
  // The distances are not used: the bar counts units of differing heights, so the top is worked
  // out from its value and the view drawn anew.
  if (!adjusting_) PositionOfUnit(verticalScrollBar()->value(), &top_, &topRow_);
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
  // The flash time covers a full on and off cycle, so 1000 ms toggles the caret every 500 ms. A
  // time of 0 or less means no blinking, and the caret stays shown.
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
  // hasFocus() is false by now, so this stops the timer and repaints without the caret and with
  // the inactive selection colours.
  if (large_) RestartBlink();
}

// With keepAnchor the selection stretches from the old anchor to the new place, otherwise it
// collapses. stickyX_ is left alone, because vertical moves come through here too and need it;
// other callers reset it themselves.
void EditBoxWidget::MoveCaret(std::size_t offset, bool keepAnchor) {
  caret_ = std::min(offset, store_.Size());
  if (!keepAnchor) anchor_ = caret_;
  followCaret_ = true;
  SyncView();
  RestartBlink();
}

// The way into store_ for typing, pasting, cutting and deleting; empty gbk just deletes. The start
// is read before the text changes, and the caret goes behind as many bytes as Replace reports, not
// as many as gbk has.
void EditBoxWidget::ReplaceSelection(std::string_view gbk) {
  const std::size_t from = SelectionStart();
  const std::size_t length = store_.Replace(from, SelectionEnd(), gbk);
  TextOrWidthChanged();
  caret_ = anchor_ = from + length;
  stickyX_ = -1;
  followCaret_ = true;
  SyncView();
  RestartBlink();
}

void EditBoxWidget::CopySelection() const {
  // Without a selection the clipboard keeps what it holds.
  if (SelectionStart() == SelectionEnd()) return;
  QGuiApplication::clipboard()->setText(WidgetText(SelectedBytes()));
}

void EditBoxWidget::PasteText(const QString& text) { ReplaceSelection(PastedGbk(text)); }

void EditBoxWidget::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr) return;
  // The text is asked for once. With the X clipboard every question is a
  // round trip during which the data's owner may go away and take the
  // object behind source with it, so nothing here touches source again.
  const QString text = source->text();
  if (text.isNull()) return;
  if (!large_) {
    // Both numbers count UTF-16 units, and characterCount includes the document's closing
    // separator, so an empty box counts as 1. Selected text that the paste would replace is not
    // taken off.
    if (static_cast<std::size_t>(document()->characterCount() + text.size()) < kLargeBoxBytes) {
      // What the plain box does with pasted plain text: one edit at the caret.
      QTextCursor cursor = textCursor();
      cursor.insertText(text);
      setTextCursor(cursor);
      ensureCursorVisible();
      return;
    }
    // Has to come before PasteText, which writes to store_: this moves the text, caret and
    // selection there first.
    EnterLarge(false);
  }
  PasteText(text);
}

std::size_t EditBoxWidget::OffsetAt(QPoint point) const {
  Segment segment = top_;
  Layout laidOut = LayOut(segment);
  // With rows 20 high and topRow_ 2, y starts at 4 - 40 = -36, which puts row 2 at the margin.
  // paintEvent uses the same origin, so a click meets the text drawn there.
  qreal y = kMargin - (laidOut->layout->lineCount() > topRow_ ? laidOut->layout->lineAt(topRow_).y() : 0);
  for (;;) {
    Segment next = segment;
    const bool last = !NextSegment(&next);
    if (point.y() < y + laidOut->height || last) {
      const qreal localY = point.y() - y;
      const QTextLayout& layout = *laidOut->layout;
      if (layout.lineCount() == 0) return segment.start;
      // The last row is the default for a point below the text. A point above the segment's first
      // row matches row 0 in the loop.
      QTextLine row = layout.lineAt(layout.lineCount() - 1);
      for (int i = 0; i < layout.lineCount(); ++i) {
        if (localY < layout.lineAt(i).rect().bottom()) {
          row = layout.lineAt(i);
          break;
        }
      }
      int unit = row.xToCursor(point.x() - kMargin);
      // The end of a segment that is not its line's last is the next one's start.
      if (!IsLastChunk(segment) && unit >= static_cast<int>(laidOut->byteOfUnit.size()) - 1) --unit;
      return laidOut->byteOfUnit[static_cast<std::size_t>(
          std::clamp<int>(unit, 0, static_cast<int>(laidOut->byteOfUnit.size()) - 1))];
    }
    y += laidOut->height;
    segment = next;
    laidOut = LayOut(segment);
  }
}

// Measured from the text's left edge without kMargin, as xToCursor in VerticalMove expects it.
qreal EditBoxWidget::CaretX() const {
  const Layout laidOut = LayOut(SegmentOf(caret_));
  if (laidOut->layout->lineCount() == 0) return 0;
  const int unit = laidOut->UnitOf(caret_);
  return laidOut->layout->lineForTextPosition(unit).cursorToX(unit);
}

// Works out where the caret would land one row up or down nearest to x, without moving it. At the
// first or last row of the text it returns caret_ unchanged.
std::size_t EditBoxWidget::VerticalMove(int direction, qreal x) const {
  Segment segment = SegmentOf(caret_);
  const Layout laidOut = LayOut(segment);
  if (laidOut->layout->lineCount() == 0) return caret_;
  int row = laidOut->layout->lineForTextPosition(laidOut->UnitOf(caret_)).lineNumber();
  const bool moved = direction > 0 ? NextRow(&segment, &row) : PreviousRow(&segment, &row);
  if (!moved) return caret_;
  const Layout target = LayOut(segment);
  if (target->layout->lineCount() == 0) return segment.start;
  int unit = target->layout->lineAt(row).xToCursor(x);
  // The last unit is also the next segment's start. Without the step back, moving up from there
  // with a large x would land on the segment just left.
  if (!IsLastChunk(segment) && unit >= static_cast<int>(target->byteOfUnit.size()) - 1) --unit;
  return target->byteOfUnit[static_cast<std::size_t>(
      std::clamp<int>(unit, 0, static_cast<int>(target->byteOfUnit.size()) - 1))];
}

void EditBoxWidget::SelectWordAt(std::size_t offset) {
  const Layout laidOut = LayOut(SegmentOf(offset));
  const QString text = laidOut->layout->text();
  const int unit = laidOut->UnitOf(offset);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
  finder.setPosition(unit);
  // In "ab cd", unit 3 starts a word and stays, while unit 4 goes back to 3; both end at 5. The
  // search sees one segment's text, so a word cut by a segment edge is selected up to that edge.
  int from = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                 ? unit
                 : finder.toPreviousBoundary();
  finder.setPosition(unit);
  int to = finder.toNextBoundary();
  // The finder gives -1 when there is no boundary in that direction; the segment's edge is taken
  // instead.
  if (from < 0) from = 0;
  if (to < 0) to = static_cast<int>(text.size());
  anchor_ = laidOut->byteOfUnit[static_cast<std::size_t>(from)];
  caret_ = laidOut->byteOfUnit[static_cast<std::size_t>(to)];
  viewport()->update();
}

void EditBoxWidget::keyPressEvent(QKeyEvent* event) {
  if (!large_) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  const Segment segment = SegmentOf(caret_);
  const int line = segment.line;
  // Neighbouring caret places on the same segment come from its layout; at
  // a segment's edge the caret steps into the next one, at a line's edge
  // over the line break.
  auto step = [&](int direction, QTextLayout::CursorMode mode) -> std::size_t {
    if (direction > 0 && caret_ >= segment.end) {
      return line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : caret_;
    }
    if (direction < 0 && caret_ <= segment.start) {
      if (segment.chunk == 0) return line > 0 ? store_.LineEnd(line - 1) : caret_;
      // The caret stands at the previous segment's last unit, the same byte offset, so the step
      // back starts from there in that segment's layout.
      const Layout previous = LayOut(SegmentAt(line, segment.chunk - 1));
      const int last = static_cast<int>(previous->byteOfUnit.size()) - 1;
      return previous->byteOfUnit[static_cast<std::size_t>(previous->layout->previousCursorPosition(last, mode))];
    }
    const Layout laidOut = LayOut(segment);
    const int unit = laidOut->UnitOf(caret_);
    const int next = direction > 0 ? laidOut->layout->nextCursorPosition(unit, mode)
                                   : laidOut->layout->previousCursorPosition(unit, mode);
    return laidOut->byteOfUnit[static_cast<std::size_t>(next)];
  };
  auto rowEdge = [&](bool end) -> std::size_t {
    const Layout laidOut = LayOut(segment);
    if (laidOut->layout->lineCount() == 0) return caret_;
    const QTextLine row = laidOut->layout->lineForTextPosition(laidOut->UnitOf(caret_));
    int unit = end ? row.textStart() + row.textLength() : row.textStart();
    // A wrapped row ends before the blank it broke at, and the last row of a
    // segment before the next segment's start.
    const bool wrapped = row.lineNumber() + 1 < laidOut->layout->lineCount() || !IsLastChunk(segment);
    // For a first row "hello " the end is unit 6, which is already the start of the second row.
    // Unit 5, before the blank, keeps the caret on the row it was on.
    if (end && wrapped && unit > row.textStart()) --unit;
    return laidOut->byteOfUnit[static_cast<std::size_t>(unit)];
  };
  auto vertical = [&](int direction, int rows) {
    // The column is taken at the first vertical move and kept, so passing a short row does not
    // lose it. -1 means none is kept.
    if (stickyX_ < 0) stickyX_ = CaretX();
    std::size_t offset = caret_;
    for (int i = 0; i < rows; ++i) {
      // VerticalMove starts from caret_, so each step lends it the place reached so far. The real
      // change is left to MoveCaret, which gets the final offset.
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
    // Worked out before stickyX_ is reset and before MoveCaret changes caret_, from which the
    // targets start.
    const std::size_t target = motion.target();
    if (!motion.keepsColumn) stickyX_ = -1;
    MoveCaret(target, select);
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    // Set directly instead of through MoveCaret, so the view stays where it is and does not jump
    // to the end.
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
      // Selects the neighbouring character, which the replacement below removes. At the start of a
      // line Backspace reaches back to the end of the line above, so the whole line break goes. At
      // the text's ends other equals caret_ and nothing is removed.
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
  // Key combinations with Control or Meta may carry text too; they are left to the ignore below,
  // which passes the event on to the parent.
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
  // Only committed text enters store_; an event without any, as while a character is still being
  // composed, changes nothing.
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
  // A press soon after a double click counts as the third click. The stored time is then reset to
  // -1, so a fourth press is an ordinary one again.
  if (lastDoubleClickMs_ >= 0 && NowMs() - lastDoubleClickMs_ < QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    // The third click: the whole line with its line break.
    lastDoubleClickMs_ = -1;
    const int line = store_.LineOf(offset);
    anchor_ = store_.LineStart(line);
    // The text's last line has no line break to include, so its end is used.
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
  if (point.y() < 0) ScrollRows(-1);
  if (point.y() >= viewport()->height()) ScrollRows(1);
  point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
  // anchor_ stays where the button went down. caret_ is set directly, without EnsureCaretVisible,
  // as the steps above have done the scrolling and the clamped point lies within the view.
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
  // Ends the drag begun by the first press, so that a small movement before release does not
  // change the selected word.
  selectingWithMouse_ = false;
  SelectWordAt(OffsetAt(event->position().toPoint()));
  // Lets mousePressEvent recognise a third click.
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
  // Finds the action by its object name and cuts all its connections, which would act on the empty
  // document, before adding the new one. A name the menu lacks changes nothing, and an action
  // without act is disabled.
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
  // Read before the paste action is wired anew, since rewire overwrites its enabled state.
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
  // Returns once the menu is closed, so the menu and the functions wired to it live as long as
  // they can be triggered.
  menu->exec(event->globalPos());
}

}  // namespace quorvel
