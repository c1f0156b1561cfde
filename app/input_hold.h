#pragma once
// What the window does with the user's input while a run has the GUI thread:
// it holds it back and delivers it, in order, once the run is over, as input
// always is acted on when the window is free again. Three kinds are not kept
// as they come:
//   - Esc is not held but asks the run to stop at once;
//   - mouse moves with no button pressed are dropped (they only say where
//     the pointer passed), and a run of moves with a button pressed keeps
//     only its last, so a long run does not pile up thousands of them;
//   - drags are refused, since the data behind a drop lives only as long as
//     the drag: text dropped meanwhile would otherwise land in a box the run
//     is reading or rewriting.
//
// Only input on the held window's own top-level QWindow is caught: it
// reaches the window there first and is routed to the widgets from there, so
// holding it at that point holds it whole (focus, clicks, typing). Other
// windows (a fatal report's box) stay usable.

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace quorvel {

class InputHold : public QObject {
 public:
  // window: the top-level widget whose input is held; onEscape: what an Esc
  // press does meanwhile.
  InputHold(QWidget* window, std::function<void()> onEscape);
  ~InputHold() override;

  // Starts holding; input already held from before is kept.
  void Start();
  // Stops holding; what was held stays until Deliver.
  void Stop();
  bool Holding() const { return holding_; }

  // Sends every held event to where it was going, in order, and lets the
  // events they cause run.
  void Deliver();
  // How many events are held now.
  std::size_t HeldCount() const { return held_.size(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct HeldEvent {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
  };
  // Whether the mouse move event can stand in for the held event last.
  bool ReplacesLastMove(const QObject* watched, const QEvent* event) const;

  QWidget* window_;
  std::function<void()> onEscape_;
  bool holding_ = false;
  std::vector<HeldEvent> held_;
};

}  // namespace quorvel
