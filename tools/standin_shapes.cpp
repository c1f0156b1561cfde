/*
 * Builds request handlers that imitate several kinds of block-status service. ShapeHandler puts
 * the options into a shared State and returns a callable; for each request Answer splits the
 * target, switches on the shape and builds a Reply through Json or Page, taking verdicts from the
 * VerdictRule. The domain placed in a Reply is what the server records, so refusals that carry one
 * are recorded too. State also remembers first asks and recent request times under its own mutex,
 * because connections call the handler concurrently.
 */
#include "tools/standin_shapes.h"

#include <set>

namespace quorvel::standin {
namespace {

using Clock = std::chrono::steady_clock;

struct Named {
  std::string_view name;
  Shape shape;
};
// ShapeNamed and ShapeNames both read this table, so a new shape needs a row here as well as a
// case in Answer.
constexpr Named kShapes[] = {
    {"text", Shape::kText},           {"json", Shape::kJson},           {"rate-limit", Shape::kRateLimit},
    {"key-header", Shape::kKeyHeader}, {"key-query", Shape::kKeyQuery}, {"not-normal", Shape::kNotNormal},
    {"login", Shape::kLogin},         {"recharge", Shape::kRecharge},   {"redirect-login", Shape::kRedirectLogin},
    {"post-json", Shape::kPostJson},
};

const std::string kLoginPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>用户登录</title></head>"
    "<body><form action=\"/login\" method=\"post\">请先登录：<input name=\"user\"><input name=\"pass\" "
    "type=\"password\"></form></body></html>";

// The value of parameter name in a query ("" when absent), percent-decoded.
// A domain parameter followed by "&key=" ends there; otherwise it runs to the end.
std::string Parameter(std::string_view query, std::string_view name) {
  const std::string lead = std::string(name) + "=";
  std::size_t at = 0;
  while (true) {
    at = query.find(lead, at);
    if (at == std::string_view::npos) return {};
    // A hit counts only at the start of a parameter. In "mydomain=x&domain=a.com" the hit at 2
    // follows "y" and is passed over; the one at 11 follows "&".
    if (at == 0 || query[at - 1] == '&') break;
    at += lead.size();
  }
  std::string_view value = query.substr(at + lead.size());
  if (name == "domain") {
    // Cutting at the last "&key=" lets a domain hold "&" itself: "a.com/?x=1&y=2&key=k" gives
    // "a.com/?x=1&y=2".
    if (const std::size_t key = value.rfind("&key="); key != std::string_view::npos) value = value.substr(0, key);
  } else if (const std::size_t amp = value.find('&'); amp != std::string_view::npos) {
    value = value.substr(0, amp);
  }
  // Decoded after the cut, so an encoded "%26" in a value does not end it.
  return PercentDecode(value);
}

// "\uXXXX" escapes for every character beyond ASCII, as many JSON services send them.
std::string Escaped(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += utf8[i++];
      continue;
    }
    const int length = lead >= 0xE0 ? 3 : 2;
    unsigned code = length == 3 ? (lead & 0x0F) : (lead & 0x1F);
    for (int k = 1; k < length && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    // Six characters and the terminating NUL take seven bytes.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
    i += length;
  }
  return out;
}

// An empty domain means the server records nothing for this reply.
Reply Json(int status, std::string body, std::string domain = {}) {
  return {.status = status, .contentType = "application/json; charset=utf-8", .extraHeaders = "",
          .body = std::move(body), .domain = std::move(domain)};
}

Reply Page(int status, std::string body, std::string domain = {}) {
  return {.status = status, .contentType = "text/html; charset=utf-8", .extraHeaders = "",
          .body = std::move(body), .domain = std::move(domain)};
}

// What every shape shares: the rule, the first asks seen, the recent request times.
struct State {
  ShapeOptions options;
  // Guards asked and recent. The options are set once in ShapeHandler before any request and then
  // only read, so they need no lock.
  std::mutex mutex;
  std::set<std::string> asked;
  std::deque<Clock::time_point> recent;

  bool FirstAsk(const std::string& domain) {
    std::lock_guard lock(mutex);
    return asked.insert(domain).second;
  }
  // Whether one more request fits into the last second.
  bool Admit() {
    std::lock_guard lock(mutex);
    // Read under the lock, so times enter recent in order and the front is the oldest.
    const auto now = Clock::now();
    while (!recent.empty() && now - recent.front() >= std::chrono::seconds(1)) recent.pop_front();
    // With a rate of 10, the eleventh request within a second is refused. Refused requests are not
    // stored, so they do not prolong the refusal.
    if (recent.size() >= static_cast<std::size_t>(options.ratePerSecond)) return false;
    recent.push_back(now);
    return true;
  }
};

Reply JsonVerdict(State& state, const std::string& domain) {
  // The order matters: only domains picked by FirstAskUnknown enter asked. Their second ask falls
  // through to the real verdict.
  if (FirstAskUnknown(domain, state.options.unknownEvery) && state.FirstAsk(domain)) {
    return Json(200, "{\"code\":200,\"data\":{\"code\":-2,\"msg\":\"" + Escaped("未知状态") + "\"}}", domain);
  }
  const bool blocked = state.options.rule.IsBlocked(domain);
  return Json(200, "{\"code\":200,\"data\":{\"code\":" + std::string(blocked ? "-1" : "0") + ",\"msg\":\"" +
                       Escaped(blocked ? "已封禁" : "正常") + "\"}}",
              domain);
}

Reply Answer(State& state, const Request& request) {
  const ShapeOptions& o = state.options;
  std::string_view path = request.target, query;
  if (const std::size_t mark = path.find('?'); mark != std::string_view::npos) {
    query = path.substr(mark + 1);
    path = path.substr(0, mark);
  }
  const bool checkPath = path == kCheckPath && query.substr(0, 4) == "url=";
  // Stays empty off the check path, so the login, recharge and redirect shapes then record
  // nothing.
  const std::string checkDomain = checkPath ? PercentDecode(query.substr(4)) : std::string();
  switch (o.shape) {
    case Shape::kText:
    case Shape::kNotNormal:
    case Shape::kRateLimit: {
      if (!checkPath) return Page(404, "not found\n");
      // Admit runs only for the rate-limit shape and after the path check, so a 404 uses up no
      // slot.
      if (o.shape == Shape::kRateLimit && !state.Admit()) {
        return Json(200, "{\"code\":429,\"msg\":\"请求过于频繁，请稍后再试\"}", checkDomain);
      }
      const bool blocked = o.rule.IsBlocked(checkDomain);
      // The blocked text contains "正常" but not "域名正常", so a client matching the shorter word would
      // take it for normal.
      if (o.shape == Shape::kNotNormal) return Json(200, blocked ? "域名不正常" : "域名正常", checkDomain);
      return Json(200, VerdictBody(!blocked), checkDomain);
    }
    case Shape::kJson:
    case Shape::kKeyHeader:
    case Shape::kKeyQuery: {
      if (path != "/api/check") return Page(404, "not found\n");
      const std::string domain = Parameter(query, "domain");
      // The whole header or parameter must equal the expected text; kJson needs no key.
      const bool keyed = o.shape == Shape::kKeyHeader ? request.Header("Authorization") == "Bearer " + o.key
                         : o.shape == Shape::kKeyQuery ? Parameter(query, "key") == o.key
                                                       : true;
      if (!keyed) {
        return Json(o.shape == Shape::kKeyHeader ? 401 : 400, "{\"code\":40001,\"msg\":\"key无效或已过期\"}", domain);
      }
      if (o.shape == Shape::kKeyQuery) {
        // This kind answers plainly, without the JSON wrapper.
        return Json(200, o.rule.IsBlocked(domain) ? "{\"result\":\"域名被封\"}" : "{\"result\":\"域名正常\"}", domain);
      }
      return JsonVerdict(state, domain);
    }
    case Shape::kLogin: return Page(200, kLoginPage, checkDomain);
    case Shape::kRecharge: return Json(200, "{\"code\":10010,\"msg\":\"余额不足，请充值后使用\"}", checkDomain);
    case Shape::kRedirectLogin: {
      // Tested before the redirect, since otherwise /login would redirect to itself.
      if (path == "/login") return Page(200, kLoginPage);
      Reply moved = Page(302, "", checkDomain);
      moved.extraHeaders = "Location: /login\r\n";
      return moved;
    }
    case Shape::kPostJson: {
      if (path != "/api/check") return Page(404, "not found\n");
      if (request.method != "POST") {
        Reply refused = Json(405, "{\"code\":405,\"msg\":\"method not allowed\"}");
        refused.extraHeaders = "Allow: POST\r\n";
        return refused;
      }
      const std::string lead = "\"domain\":\"";
      const std::size_t at = request.body.find(lead);
      // When the field is absent, npos is passed on as it is; adding the length to it would wrap
      // and search from the wrong place.
      const std::size_t end = at == std::string::npos ? at : request.body.find('"', at + lead.size());
      // The body is matched as text, not parsed, so blanks around the colons make it a bad
      // request.
      if (request.body.find("\"action\":\"check\"") == std::string::npos || end == std::string::npos) {
        return Json(200, "{\"code\":1,\"msg\":\"bad request\"}");
      }
      // In {"action":"check","domain":"a.com"} the field is at 18 and its lead is 10 long, so the
      // domain starts at 28; the quote at 33 gives 33 - 18 - 10 = 5 characters.
      const std::string domain = request.body.substr(at + lead.size(), end - at - lead.size());
      return Json(200, std::string("{\"code\":0,\"status\":\"") + (o.rule.IsBlocked(domain) ? "blocked" : "normal") +
                           "\"}",
                  domain);
    }
  }
  // Reached only when shape holds none of the enumerators, since every case returns.
  return Page(500, "");
}

}  // namespace

std::optional<Shape> ShapeNamed(std::string_view name) {
  for (const Named& each : kShapes) {
    if (each.name == name) return each.shape;
  }
  return std::nullopt;
}

std::string ShapeNames() {
  std::string names;
  for (const Named& each : kShapes) names += (names.empty() ? "" : ", ") + std::string(each.name);
  return names;
}

bool FirstAskUnknown(std::string_view domain, int unknownEvery) {
  // Without the division, equal values of unknownEvery and blockEvery would pick the same domains,
  // and each unknown one would turn out blocked. With 20, hashes 140 to 146 all give 20 and are
  // picked; 147 gives 21 and is not.
  return unknownEvery > 0 && (DomainHash(domain) / 7) % static_cast<std::uint64_t>(unknownEvery) == 0;
}

std::function<Reply(const Request&)> ShapeHandler(const ShapeOptions& options) {
  // Shared because std::function needs a copyable callable and State holds a mutex. Copies of one
  // handler share its memory; each ShapeHandler call starts afresh.
  auto state = std::make_shared<State>();
  state->options = options;
  return [state](const Request& request) { return Answer(*state, request); };
}

}  // namespace quorvel::standin
