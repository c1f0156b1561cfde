#pragma once
// Alerts: each change the verdict store records for a run with a notify
// target (a webhook URL) is POSTed there as JSON, or in the text-message form
// of the common chat-robot webhooks. A change is recorded, waiting, before it
// is sent, and marked delivered only on a 2xx answer; one that is not is
// tried again later with a growing pause, also by the next run or round that
// has a target, oldest first, so none is lost while the webhook is down and
// none goes twice once it was taken. Each send is bounded like every request.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/secrets.h"
#include "store/verdict_store.h"
#include "web/fetch.h"

namespace quorvel {

enum class AlertFormat { kJson, kWecom, kDingtalk, kFeishu };

// "json", "wecom", "dingtalk", "feishu" and back; nullopt for another word.
std::optional<AlertFormat> AlertFormatNamed(std::string_view name);

// ISO 8601 in local time with its UTC offset and milliseconds:
// "2026-05-01T10:00:00.123+08:00".
std::string IsoTime(store::TimeMs time);

// The sentence an alert carries, in Chinese whatever the locale: the
// interface, the domain and what it turned into.
std::string ChangeSentence(const store::Change& change);

// {"time","interface","domain","from","to","text"}, one line, UTF-8 as it is.
std::string ChangeJson(const store::Change& change);

// The body POSTed for a change: ChangeJson, or the text message of the
// robot webhooks ({"msgtype":"text","text":{"content":..}} for wecom and
// dingtalk, {"msg_type":"text","content":{"text":..}} for feishu).
std::string AlertBody(const store::Change& change, AlertFormat format);

struct AlertTarget {
  std::string url;                   // secrets put in
  AlertFormat format = AlertFormat::kJson;
  Secrets secrets;                   // never shown: masked in what is said
};

// The bounds of one send: the webhook must not hold a run up for long.
inline constexpr FetchLimits kAlertLimits{.connect = std::chrono::seconds(5),
                                          .idle = std::chrono::seconds(10),
                                          .total = std::chrono::seconds(15),
                                          .maxBodyBytes = 64u << 10};

// The pause before the next try after tries failed sends: 1 s, doubling,
// at most 10 minutes.
std::chrono::milliseconds AlertBackoff(int tries);

struct AlertPass {
  int delivered = 0;
  int putOff = 0;          // failed this time, waiting for their next try
  std::string lastFailure;  // what the last failed send met, secrets masked, "" when none failed
};

// Sends the waiting alerts of store that are due, oldest first, each to
// targetFor(its interface) (null: that interface has no target; the alert
// keeps waiting). A target whose send fails, or whose next alert is not
// due yet, gets nothing more in this pass, so each target's alerts arrive in
// the order they were found. keepGoing is asked before each send.
AlertPass DeliverAlerts(store::VerdictStore& store,
                        const std::function<const AlertTarget*(std::string_view interface)>& targetFor,
                        const std::function<bool()>& keepGoing = {}, const FetchLimits& limits = kAlertLimits);

}  // namespace quorvel
