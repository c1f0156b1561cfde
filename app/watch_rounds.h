#pragma once
// When the window's automatic re-check runs its rounds: while it is on, each
// round starts one interval after the previous one started, or at once when
// that one took longer; the first at once, unless a run started less than an
// interval ago. Every run counts as a round, a click on 开始 too, so the next
// automatic one comes an interval after the latest check whoever started it.
// Nothing is scheduled while a round is in progress; its end schedules the
// next.

#include <chrono>
#include <functional>

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace quorvel {

class WatchRounds : public QObject {
 public:
  // runRound starts a round (the window's click); it is called from the event
  // loop, never from inside a round.
  WatchRounds(std::function<void()> runRound, QObject* parent);

  void SetOn(bool on);
  bool On() const { return on_; }
  // The time between the starts of two rounds; when on, the pending round is
  // put at the new distance from the last start.
  void SetInterval(std::chrono::milliseconds interval);

  // A run began: a pending round is dropped (the run is that round).
  void RoundStarted();
  // The run ended: when on, the next round is scheduled.
  void RoundEnded();

  // When the next round is due, by the wall clock; invalid when none is
  // scheduled (off, or a round in progress).
  QDateTime NextRound() const;

 private:
  void Schedule();

  std::function<void()> runRound_;
  QTimer timer_;
  QElapsedTimer lastStart_;  // invalid until the first run
  std::chrono::milliseconds interval_{std::chrono::minutes(30)};
  bool on_ = false;
  bool inRound_ = false;
};

}  // namespace quorvel
