#pragma once
// The widget behind every edit box. A box with a text of everyday size is a
// plain QPlainTextEdit. A box whose text grows big (a pasted pool, the
// candidates of a large run) moves its text into a LineStore and draws the
// lines in view itself: a text document spends some hundred bytes and a few
// microseconds on every line, which for a million lines means seconds and
// hundreds of megabytes, while the store needs about the bytes of the text.
//
// In that large mode the box still reads, writes, appends, scrolls, selects
// (mouse, Shift with the movement keys, Ctrl+A, double and triple clicks),
// copies, cuts, pastes and takes typing, Enter, Backspace and Delete. What
// only the small mode has: undo and redo, drag and drop, zooming with the
// wheel, and showing a pending input-method composition. QPlainTextEdit's
// own text calls (toPlainText, document(), textCursor()) see an empty
// document in large mode: use Read().
//
// A line of any length scrolls row by row: the view lays out pieces of a
// few kilobytes of it (segments, cut after a blank or a comma where one is
// near) and keeps the layouts of what it shows, so a paint, a caret blink or
// a key press never lays out a whole line of megabytes again.
//
// A box goes large when a write, an append or a paste brings it to
// kLargeBoxBytes or more, and back to the small mode when it is written with
// less.

#include <algorithm>

#include <QBasicTimer>
#include <QPlainTextEdit>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "app/line_store.h"
#include "text/text.h"

class QTextLayout;

namespace quorvel {

inline constexpr std::size_t kLargeBoxBytes = 128 * 1024;
// A large box's longest piece of a line laid out at once, and the length
// from which a line scrolls row by row.
inline constexpr std::size_t kSegmentBytes = 4096;
inline constexpr std::size_t kLongLineBytes = 1024;

class EditBoxWidget : public QPlainTextEdit {
 public:
  explicit EditBoxWidget(QWidget* parent = nullptr);
  ~EditBoxWidget() override;

  bool IsLarge() const { return large_; }
  // Large mode only: the text as it stands.
  const LineStore& Store() const { return store_; }

  // Replaces the text with text in large mode; caret at the start, the first
  // line at the top.
  void WriteLarge(std::string_view text);
  // Large mode only: adds text at the end; the caret goes after it and is
  // brought into view on the next SyncView.
  void AppendLarge(std::string_view text);
  // Moves the document's text into large mode, keeping caret, selection and
  // roughly the first line shown. endsInLoneCr: the text's last line break
  // came as a CR alone (see LineStore::Append).
  void EnterLarge(bool endsInLoneCr);
  // Back to the small mode with an empty document.
  void LeaveLarge();
  // Large mode: brings the scroll bar up to date with the text and the caret
  // into view if an append or an edit moved it; asks for a repaint. Cheap
  // when nothing changed.
  void SyncView();

  // Large mode: caret and selection anchor as byte offsets into Store().
  std::size_t CaretOffset() const { return caret_; }
  std::size_t AnchorOffset() const { return anchor_; }
  // Large mode: the line shown at the top (its first row or a later one).
  int TopLine() const { return top_.line; }
  // Large mode: the selected bytes.
  Text SelectedBytes() const;
  // How many bytes of text the view has laid out since the box was made: what
  // painting, blinking and moving the caret cost, for tests and benchmarks.
  std::size_t LaidOutBytes() const { return laidOutBytes_; }

 protected:
  void insertFromMimeData(const QMimeData* source) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // A piece of one line, laid out on its own: a line of up to kSegmentBytes
  // is one segment, a longer one is cut into several.
  struct Segment {
    int line = 0;
    int chunk = 0;                   // its place in the line, from 0
    std::size_t start = 0, end = 0;  // store offsets; end stops before the line break
    bool operator==(const Segment& other) const { return start == other.start && line == other.line; }
  };
  // One segment laid out for the view's width.
  struct LaidOutLine {
    Segment segment;
    std::unique_ptr<QTextLayout> layout;
    std::vector<std::size_t> byteOfUnit;  // store offset of each UTF-16 unit, and of the end
    qreal height = 0;
    int UnitOf(std::size_t offset) const;
    int Rows() const;
  };
  using Layout = std::shared_ptr<const LaidOutLine>;
  // The segment laid out, from the cache of recent layouts when it is there.
  Layout LayOut(const Segment& segment) const;
  // Forgets the layouts and the cut of long lines from fromLine on: the text
  // or the width changed (an append changes only the lines from the last one).
  void TextOrWidthChanged(int fromLine = 0);

  // A line longer than kLongLineBytes scrolls by rows rather than as one
  // unit: where its segments start and the rows each takes, estimated from
  // its bytes until the segment has been laid out.
  struct LongLine {
    int line = 0;
    std::vector<std::size_t> starts;
    std::vector<int> rows;
    std::vector<int> rowsBefore;
    int totalRows = 0;
    void Sum();
  };
  void RefreshLongLines() const;
  LongLine* FindLongLine(int line) const;
  Segment SegmentAt(int line, int chunk) const;
  // The segment holding offset; an offset where one segment ends and the
  // next begins belongs to the next.
  Segment SegmentOf(std::size_t offset) const;
  bool IsLastChunk(const Segment& segment) const;
  bool NextSegment(Segment* segment) const;
  bool PreviousSegment(Segment* segment) const;
  bool NextRow(Segment* segment, int* row) const;
  bool PreviousRow(Segment* segment, int* row) const;
  qreal RowHeight(const Segment& segment, int row) const;
  bool CaretIn(const Segment& segment) const;

  // Scroll bar units: one per short line, one per row of a long line.
  std::int64_t UnitCount() const;
  std::int64_t UnitOf(const Segment& segment, int row) const;
  void PositionOfUnit(std::int64_t unit, Segment* segment, int* row) const;
  // The top of the view: a segment and the row of it shown first.
  void SetTop(const Segment& segment, int row);
  void ScrollRows(int rows);
  qreal TextWidth() const;

  std::size_t SelectionStart() const { return std::min(caret_, anchor_); }
  std::size_t SelectionEnd() const { return std::max(caret_, anchor_); }
  void MoveCaret(std::size_t offset, bool keepAnchor);
  void ReplaceSelection(std::string_view gbk);
  // The store offset under a point of the viewport.
  std::size_t OffsetAt(QPoint point) const;
  // The caret's next place one visual line down (+1) or up (-1), at x.
  std::size_t VerticalMove(int direction, qreal x) const;
  qreal CaretX() const;
  void EnsureCaretVisible();
  void UpdateScrollRange();
  void SetTopLine(int line) { SetTop(SegmentAt(std::clamp(line, 0, store_.LineCount() - 1), 0), 0); }
  void SelectWordAt(std::size_t offset);
  void CopySelection() const;
  void PasteText(const QString& text);
  void RestartBlink();

  bool large_ = false;
  LineStore store_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  Segment top_;
  int topRow_ = 0;
  mutable std::vector<Layout> layouts_;  // the newest last
  mutable std::vector<LongLine> longLines_;
  mutable std::vector<std::int64_t> extraBefore_;  // units the long lines before each add
  mutable bool longStale_ = true;
  mutable int longFromLine_ = 0;  // when stale, the first line to look at again
  mutable std::size_t laidOutBytes_ = 0;
  qreal stickyX_ = -1;  // the x that up and down keep to, -1 for none
  bool followCaret_ = false;
  mutable bool rangeStale_ = false;
  bool adjusting_ = false;  // our own scroll bar changes
  bool selectingWithMouse_ = false;
  bool caretShown_ = true;
  QBasicTimer blink_;
  qint64 lastDoubleClickMs_ = -1;
};

}  // namespace quorvel
