/*
 * Queues copies of one window's input through an event filter on the application, and replays them
 * later. Between Start and Stop the filter sorts each event: refuse it, swallow it, keep a copy or
 * let it pass. Deliver belongs after Stop, because what it sends goes through the same filter and
 * would be queued again while holding.
 */
#include "app/input_hold.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quorvel {
namespace {

// The events that are the user's input, held back during a run.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

bool IsDrag(QEvent::Type type) {
  return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave ||
         type == QEvent::Drop;
}

}  // namespace

InputHold::InputHold(QWidget* window, std::function<void()> onEscape)
    : window_(window), onEscape_(std::move(onEscape)) {}

// Events still held are destroyed undelivered.
InputHold::~InputHold() { Stop(); }

void InputHold::Start() {
  if (holding_) return;
  holding_ = true;
  qApp->installEventFilter(this);
}

void InputHold::Stop() {
  if (!holding_) return;
  holding_ = false;
  qApp->removeEventFilter(this);
}

// The caller must pass a mouse move, as the cast is unchecked. Only the newest held event is
// compared, so order survives: move, move, release, move is kept as move, release, move.
bool InputHold::ReplacesLastMove(const QObject* watched, const QEvent* event) const {
  if (held_.empty() || held_.back().receiver != watched || held_.back().event->type() != QEvent::MouseMove) {
    return false;
  }
  const auto* last = static_cast<const QMouseEvent*>(held_.back().event.get());
  const auto* move = static_cast<const QMouseEvent*>(event);
  return last->buttons() == move->buttons() && last->modifiers() == move->modifiers();
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees events for every object in the GUI thread. Before the native window exists
  // windowHandle() is null, so nothing matches and everything passes.
  if (!holding_ || watched != static_cast<QObject*>(window_->windowHandle())) return false;
  const QEvent::Type type = event->type();
  if (IsDrag(type)) {
    // Refused: the drag source sees the drop turned down and keeps its data.
    if (type == QEvent::DragEnter || type == QEvent::DragMove) {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      drag->setDropAction(Qt::IgnoreAction);
      drag->ignore();
    } else {
      event->ignore();
    }
    return true;
  }
  if (!IsUserInput(type)) return false;
  // The release is swallowed with the press, so no lone Esc release is replayed later.
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    if (static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      if (type == QEvent::KeyPress && onEscape_) onEscape_();
      return true;
    }
  }
  if (type == QEvent::MouseMove) {
    // Where the pointer passed with no button down changes nothing once the
    // run is over; the next move after it puts hover right again.
    if (static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton) return true;
    if (ReplacesLastMove(watched, event)) {
      held_.back().event.reset(event->clone());
      return true;
    }
  }
  // The event belongs to its sender and may be gone once the filter returns, hence the clone.
  held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
  return true;
}

void InputHold::Deliver() {
  // Taking the list out first keeps the loop sound if a handler starts holding again: the
  // remaining events are then caught anew and land in held_, in order.
  std::vector<HeldEvent> held = std::move(held_);
  held_.clear();
  for (HeldEvent& h : held) {
    if (h.receiver) QCoreApplication::sendEvent(h.receiver, h.event.get());
  }
  QCoreApplication::processEvents();
}

}  // namespace quorvel
