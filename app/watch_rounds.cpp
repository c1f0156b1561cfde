#include "app/watch_rounds.h"

#include <algorithm>

namespace quorvel {

WatchRounds::WatchRounds(std::function<void()> runRound, QObject* parent)
    : QObject(parent), runRound_(std::move(runRound)) {
  timer_.setSingleShot(true);
  // A coarse timer may be off by 5% of the wait, a minute and a half of
  // half an hour; the rounds keep to their minute.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (on_ && !inRound_) runRound_();
  });
}

void WatchRounds::SetOn(bool on) {
  on_ = on;
  if (on_) {
    Schedule();
  } else {
    timer_.stop();
  }
}

void WatchRounds::SetInterval(std::chrono::milliseconds interval) {
  interval_ = std::max(interval, std::chrono::milliseconds(1));
  if (on_ && timer_.isActive()) Schedule();
}

void WatchRounds::RoundStarted() {
  inRound_ = true;
  timer_.stop();
  lastStart_.start();
}

void WatchRounds::RoundEnded() {
  inRound_ = false;
  if (on_) Schedule();
}

void WatchRounds::Schedule() {
  if (inRound_) return;
  std::chrono::milliseconds wait{0};
  if (lastStart_.isValid()) wait = std::max(interval_ - std::chrono::milliseconds(lastStart_.elapsed()), wait);
  timer_.start(wait);
}

QDateTime WatchRounds::NextRound() const {
  if (!timer_.isActive()) return {};
  return QDateTime::currentDateTime().addMSecs(timer_.remainingTime());
}

}  // namespace quorvel
