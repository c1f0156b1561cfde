/*
 * Turns recorded verdict changes into webhook bodies and sends the ones waiting in the store.
 * DeliverAlerts drives a pass: it picks a target for each waiting alert, claims the alert, builds
 * the body in the target's format, posts it, then records the result as delivered or put off. The
 * claim comes before the send, and the set of held-back URLs lives for one pass only, while retry
 * times are kept in the store.
 */
#include "check/alerts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace quorvel {
namespace {

// Keys stay in the order they were put in.
using Object = nlohmann::ordered_json;

// Indent -1 keeps the output on one line, false leaves non-ASCII text unescaped, and the replace
// handler puts U+FFFD for invalid UTF-8 where the default would throw.
std::string Dump(const Object& value) { return value.dump(-1, ' ', false, Object::error_handler_t::replace); }

}  // namespace

std::optional<AlertFormat> AlertFormatNamed(std::string_view name) {
  if (name == "json") return AlertFormat::kJson;
  if (name == "wecom") return AlertFormat::kWecom;
  if (name == "dingtalk") return AlertFormat::kDingtalk;
  if (name == "feishu") return AlertFormat::kFeishu;
  return std::nullopt;
}

std::string IsoTime(store::TimeMs time) {
  const std::time_t seconds = static_cast<std::time_t>(time / 1000);
  const std::tm local = platform::LocalTime(seconds);
  // Reading the local clock fields as if they were UTC and taking away the real time leaves the
  // offset: 19800 s for a zone at +05:30.
  const long offset = static_cast<long>(platform::UtcToTime(local) - seconds);  // seconds east of UTC
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // The sign is printed on its own, so hours and minutes come from the absolute value: -12600 s
  // gives 210 minutes, hence "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%03d%c%02ld:%02ld", static_cast<int>(time % 1000), offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return std::string(stamp) + tail;
}

std::string ChangeSentence(const store::Change& change) {
  // Only the new verdict is looked at: whatever is not kBlocked reads as a recovery.
  const std::string turned = change.to == store::StoredVerdict::kBlocked ? "由正常变为被封" : "由被封恢复正常";
  return "接口“" + change.interface + "”：" + change.domain + " " + turned;
}

std::string ChangeJson(const store::Change& change) {
  Object object;
  object["time"] = IsoTime(change.time);
  object["interface"] = change.interface;
  object["domain"] = change.domain;
  object["from"] = std::string(store::StoredVerdictName(change.from));
  object["to"] = std::string(store::StoredVerdictName(change.to));
  object["text"] = ChangeSentence(change);
  return Dump(object);
}

std::string AlertBody(const store::Change& change, AlertFormat format) {
  switch (format) {
    case AlertFormat::kJson: return ChangeJson(change);
    case AlertFormat::kWecom:
    case AlertFormat::kDingtalk:
      return Dump(Object{{"msgtype", "text"}, {"text", Object{{"content", ChangeSentence(change)}}}});
    case AlertFormat::kFeishu:
      return Dump(Object{{"msg_type", "text"}, {"content", Object{{"text", ChangeSentence(change)}}}});
  }
  return ChangeJson(change);
}

std::chrono::milliseconds AlertBackoff(int tries) {
  const std::chrono::milliseconds most = std::chrono::minutes(10);
  // The clamp bounds the shift, so a large count cannot overflow and 0 counts as 1. Tries 1 gives
  // 1 s, 10 gives 512 s, and 11 would give 1024 s but is cut to 600 s.
  const int doublings = std::clamp(tries - 1, 0, 16);
  return std::min(most, std::chrono::milliseconds(1000LL << doublings));
}

AlertPass DeliverAlerts(store::VerdictStore& store,
                        const std::function<const AlertTarget*(std::string_view interface)>& targetFor,
                        const std::function<bool()>& keepGoing, const FetchLimits& limits) {
  AlertPass pass;
  std::set<std::string> heldBack;  // targets that get nothing more in this pass
  for (const store::WaitingAlert& waiting : store.WaitingAlerts()) {
    const AlertTarget* target = targetFor(waiting.change.interface);
    // Held back by URL, not by interface, so interfaces that share a webhook also share its order.
    if (target == nullptr || heldBack.count(target->url) > 0) continue;
    if (keepGoing && !keepGoing()) break;
    const store::TimeMs now = store::NowMs();
    const store::TimeMs bound = std::chrono::duration_cast<std::chrono::milliseconds>(limits.total).count();
    // An alert not yet due is never claimed, as the time is tested first. The claim's end lies one
    // second past the longest send: 16 s from now with the default 15 s total.
    if (waiting.nextTry > now || !store.ClaimAlert(waiting.change.id, now, now + bound + 1000)) {
      // Not due, or another program is sending it: what follows waits too.
      heldBack.insert(target->url);
      continue;
    }
    const std::string body = AlertBody(waiting.change, target->format);
    ByteSet bytes(body.begin(), body.end());
    Text headers = "Content-Type: application/json; charset=utf-8";
    FetchOutcome outcome;
    FetchUrl(target->url, {.method = kMethodPost, .headers = &headers, .noRedirect = true, .bodyBytes = &bytes,
                           .referer = RefererForm::kOrigin, .limits = limits, .outcome = &outcome});
    // Redirects are not followed, so a 3xx answer counts as a failure, just like a 404 or a
    // timeout.
    if (outcome.failure == FetchFailure::kNone && outcome.status >= 200 && outcome.status < 300) {
      store.AlertDelivered(waiting.change.id);
      ++pass.delivered;
      continue;
    }
    // Reads the clock again, since the send itself may have taken seconds. The +1 counts the
    // failure just met: an alert with 0 tries waits AlertBackoff(1), 1 s.
    store.PutOffAlert(waiting.change.id, store::NowMs() + AlertBackoff(waiting.tries + 1).count());
    ++pass.putOff;
    heldBack.insert(target->url);
    // Overwritten by each failure, so the last one stays. The URL holds its secrets in clear and
    // must go through Mask before it lands in this text.
    pass.lastFailure = target->secrets.Mask(target->url).Str() + ": " +
                       (outcome.failure != FetchFailure::kNone ? std::string(FetchFailureName(outcome.failure))
                                                               : "HTTP " + std::to_string(outcome.status));
  }
  return pass;
}

}  // namespace quorvel
