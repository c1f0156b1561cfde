/*
 * Turns a Limits value into a request handler that behaves like a throttled service. A request is
 * counted, its path is checked, and it then passes the per-second limit before the at-once limit;
 * Refuse builds the reply when either turns it away. The window of recent starts and the two
 * occupancy counts live in one shared state under one mutex. A queued request blocks the thread
 * that called the handler, so queuing shows only when calls come from several threads.
 */
#include "tools/standin_limits.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::standin {
namespace {

using Clock = std::chrono::steady_clock;

struct LimitState {
  Limits limits;
  std::shared_ptr<LimitCounts> counts;
  std::mutex mutex;
  std::condition_variable freed;
  std::deque<Clock::time_point> accepted;  // the starts accepted in the last second
  int inHouse = 0;                         // served or queued now
  int serving = 0;

  // Whether one more start fits into the last second; it counts when it does.
  bool AdmitStart() {
    if (limits.startsPerSecond <= 0) return true;
    std::lock_guard lock(mutex);
    // Reading the clock under the lock keeps the deque in time order, so expired starts are found
    // at the front.
    const auto now = Clock::now();
    while (!accepted.empty() && now - accepted.front() >= std::chrono::seconds(1)) accepted.pop_front();
    // A refused start is not recorded. With a limit of 2 and starts at 0.0 and 0.4 s, one at 0.9 s
    // is refused and one at 1.0 s is accepted.
    if (accepted.size() >= static_cast<std::size_t>(limits.startsPerSecond)) return false;
    accepted.push_back(now);
    return true;
  }
};

Reply Refuse(const LimitState& state, const std::string& domain) {
  Reply reply{.status = 200, .contentType = "application/json; charset=utf-8", .extraHeaders = "",
              .body = "{\"code\":429,\"msg\":\"请求过于频繁，请稍后再试\"}", .domain = domain};
  switch (state.limits.refusal) {
    case Refusal::kBody: break;
    case Refusal::k429:
      reply.status = 429;
      reply.extraHeaders = "Retry-After: " + std::to_string(state.limits.retryAfterSeconds) + "\r\n";
      break;
    case Refusal::k503:
      reply.status = 503;
      reply.body = "{\"code\":503,\"msg\":\"busy\"}";
      break;
  }
  ++state.counts->refused;
  return reply;
}

Reply Answer(LimitState& state, const Request& request) {
  ++state.counts->requests;
  std::string_view target = request.target;
  const std::string lead = std::string(kCheckPath) + "?url=";
  if (target.substr(0, lead.size()) != lead) {
    return {.status = 404, .contentType = "text/plain", .extraHeaders = "", .body = "not found\n", .domain = ""};
  }
  const std::string domain = PercentDecode(target.substr(lead.size()));
  if (!state.AdmitStart()) return Refuse(state, domain);
  const Limits& limits = state.limits;
  if (limits.servedAtOnce > 0) {
    std::unique_lock lock(state.mutex);
    // inHouse includes the waiting requests: with 2 served and 3 queued, a sixth finds 5 and is
    // refused, though it has already used a place in the per-second window.
    if (state.inHouse >= limits.servedAtOnce + limits.queued) return Refuse(state, domain);
    ++state.inHouse;
    state.freed.wait(lock, [&] { return state.serving < limits.servedAtOnce; });
    ++state.serving;
  }
  // The lock is released by now, so requests being served sleep side by side.
  if (limits.answerTime.count() > 0) std::this_thread::sleep_for(limits.answerTime);
  if (limits.servedAtOnce > 0) {
    std::lock_guard lock(state.mutex);
    --state.serving;
    --state.inHouse;
    state.freed.notify_one();
  }
  return {.status = 200, .contentType = "application/json; charset=utf-8", .extraHeaders = "",
          .body = VerdictBody(!limits.rule.IsBlocked(domain)), .domain = domain};
}

}  // namespace

Limits RateLimit(int startsPerSecond, Refusal refusal, std::chrono::milliseconds answerTime) {
  Limits limits;
  limits.startsPerSecond = startsPerSecond;
  limits.refusal = refusal;
  limits.answerTime = answerTime;
  return limits;
}

Limits AtOnceLimit(int servedAtOnce, int queued, Refusal refusal, std::chrono::milliseconds answerTime) {
  Limits limits;
  limits.servedAtOnce = servedAtOnce;
  limits.queued = queued;
  limits.refusal = refusal;
  limits.answerTime = answerTime;
  return limits;
}

Limits NoLimit(std::chrono::milliseconds answerTime) {
  Limits limits;
  limits.answerTime = answerTime;
  return limits;
}

std::function<Reply(const Request&)> LimitedHandler(const Limits& limits, std::shared_ptr<LimitCounts> counts) {
  // The mutex makes the state uncopyable, while std::function needs a copyable target; copies of
  // the handler therefore share one state.
  auto state = std::make_shared<LimitState>();
  state->limits = limits;
  // Must not be null, since Answer increments through it on each request.
  state->counts = std::move(counts);
  return [state](const Request& request) { return Answer(*state, request); };
}

}  // namespace quorvel::standin
