#pragma once
// Services with limits the tool is not told: a rate of starts past which it
// says "come back later", a number it serves at once past which requests
// queue or are turned away, and the time each answer takes. For the tests
// and benchmarks of parallel = "auto". Answers carry the verdict as the text
// shape does ("域名正常" / "域名被封"), and a refusal comes at once, as a
// limiter in front of the real work sends it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "tools/standin_server.h"

namespace quorvel::standin {

enum class Refusal {
  k429,        // status 429 with Retry-After: retryAfterSeconds
  kBody,       // a 200 whose body says "请求过于频繁，请稍后再试"
  k503,        // status 503 without Retry-After
};

struct Limits {
  VerdictRule rule;
  // Starts accepted in any one second; 0: no such limit.
  int startsPerSecond = 0;
  Refusal refusal = Refusal::k429;
  int retryAfterSeconds = 1;
  // Requests served at once (0: no limit); past it they queue, and past
  // servedAtOnce + queued they are refused (with refusal).
  int servedAtOnce = 0;
  int queued = 0;
  std::chrono::milliseconds answerTime{0};
};

// A limit of starts a second, refused as refusal; answers after answerTime.
Limits RateLimit(int startsPerSecond, Refusal refusal, std::chrono::milliseconds answerTime = {});
// servedAtOnce at once, queued more waiting, the rest refused as refusal.
Limits AtOnceLimit(int servedAtOnce, int queued, Refusal refusal, std::chrono::milliseconds answerTime);
// No limit; answers after answerTime.
Limits NoLimit(std::chrono::milliseconds answerTime);

// What a limited service saw.
struct LimitCounts {
  std::atomic<long> requests{0};
  std::atomic<long> refused{0};
};

// A handler for ServerOptions::handle; counts goes on as the service answers.
std::function<Reply(const Request&)> LimitedHandler(const Limits& limits, std::shared_ptr<LimitCounts> counts);

}  // namespace quorvel::standin
