#include "web/fetch.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "web/cookies.h"
#include "web/headers.h"
#include "web/transfer.h"
#include "web/url.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// ---- Process-wide state ----------------------------------------------------

std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

FetchSettings& Settings() {
  static FetchSettings settings;
  return settings;
}

std::function<void()>& WaitHook() {
  static std::function<void()> hook;
  return hook;
}

// The cookies of the Set-Cookie lines of a header block, "; " joined.
Text CollectCookies(std::string_view responseHeaders) {
  Text returned;
  for (const Text& line : SplitText(responseHeaders, "\r\n")) {
    if (TextBefore(line, ": ") != "Set-Cookie") continue;
    Text value;
    if (FindText(line, ";") != -1) {
      value = TextBetween(line, "Set-Cookie:", ";");
    } else {
      value = ReplaceText(line, "Set-Cookie:", "", 1, -1, false);
    }
    returned += TrimBoth(value);
    returned += "; ";
  }
  return TextLeft(returned, TextLength(returned) - 2);
}

// Everything FetchUrl does before the request goes out: the header text
// completed as the options say (handed back through headers), the body
// filled from the body text, the wire form of the request.
internal::Request PrepareRequest(std::string_view url, const FetchOptions& options, Text& headers,
                                 ByteSet& bodyBytes) {
  if (options.normalizeHeaders.value_or(true)) headers = NormalizeHeaderNames(headers);
  int method = options.method.value_or(kMethodGet);
  if (method < kMethodGet || method > kMethodConnect) method = kMethodGet;
  const bool isHttps = ToLower(TextLeft(url, 8)) == "https://";

  internal::Request request;
  request.method = method;
  request.agent = PickUserAgent(headers);
  // The agent becomes a header line of its own: one holding a CR or LF
  // could end that line early and start another, so such an agent gives way
  // to the default one, as a header line holding them is not sent either.
  if (request.agent.find_first_of("\r\n") != Text::npos) request.agent = Text(kDefaultUserAgent);
  request.noRedirect = options.noRedirect.value_or(false);
  request.sameOriginRedirectsOnly = options.sameOriginRedirectsOnly;
  request.cookiesSupplied = options.cookies != nullptr;

  // A URL whose host or port cannot be sent as it stands fails like a host
  // that does not resolve: the request is prepared but never sent.
  std::string problem;
  const RequestAddress address = ParseRequestUrl(url, &problem);
  request.sendable = problem.empty();
  request.url = ConcatText(isHttps ? "https://" : "http://", address.host, ":", std::to_string(address.port),
                           EncodeRequestTarget(address.target));
  request.startOrigin = ConcatText(isHttps ? "https://" : "http://", address.host, ":", std::to_string(address.port));

  const Text proxy = options.proxy.value_or(Text());
  if (!proxy.empty()) {
    request.proxy = ToLower(TextLeft(proxy, 7)) == "http://" ? proxy : "http://" + proxy;
  }

  // The Referer line names the URL as the caller gave it (CompleteHeaders
  // keeps only the bytes that could break the line from it), or only its
  // origin; a request that a redirect sends to another origin gets the
  // second set of lines, with the origin only.
  const Text cookieText = options.cookies ? *options.cookies : Text();
  // The address parsed above serves the Referer too: one reading of the URL.
  const Text origin = request.sendable ? AddressOrigin(address) : Text();
  const bool ownReferer = options.completeHeaders.value_or(true) && FindText(headers, "Referer:", 1, true) == -1;
  if (ownReferer) {
    const Text unfinished = headers;
    headers = CompleteHeaders(unfinished, options.referer == RefererForm::kOrigin ? origin : Text(url), method);
    request.otherOriginHeaderLines =
        HeaderLinesToSend(AppendCookieHeader(CompleteHeaders(unfinished, origin, method), cookieText));
    request.origin = ConcatText(isHttps ? "https://" : "http://", address.host, ":", std::to_string(address.port));
  } else if (options.completeHeaders.value_or(true)) {
    headers = CompleteHeaders(headers, url, method);
  }
  headers = AppendCookieHeader(headers, cookieText);
  request.headerLines = HeaderLinesToSend(headers);

  if (method != kMethodGet) {
    if (bodyBytes.empty()) bodyBytes = TextToBytes(options.bodyText.value_or(Text()));
    request.body = &bodyBytes;
  }
  return request;
}

}  // namespace

FetchSettings GetFetchSettings() {
  std::lock_guard lock(SettingsMutex());
  return Settings();
}

void SetFetchSettings(const FetchSettings& settings) {
  std::lock_guard lock(SettingsMutex());
  Settings() = settings;
}

void SetFetchWaitHook(std::function<void()> hook) { WaitHook() = std::move(hook); }

ByteSet FetchUrl(std::string_view url, const FetchOptions& options) {
  // Out and in-out parameters the caller left out go to scratch variables.
  Text scratchHeaders, scratchResponse, scratchReturned;
  ByteSet scratchBytes;
  FetchOutcome scratchOutcome;
  Text& headers = options.headers ? *options.headers : scratchHeaders;
  Text& responseHeaders = options.responseHeaders ? *options.responseHeaders : scratchResponse;
  Text& returnedCookies = options.returnedCookies ? *options.returnedCookies : scratchReturned;
  ByteSet& bodyBytes = options.bodyBytes ? *options.bodyBytes : scratchBytes;
  FetchOutcome& outcome = options.outcome ? *options.outcome : scratchOutcome;

  internal::Driver driver;
  driver.Add(0, PrepareRequest(url, options, headers, bodyBytes), options.limits);

  // Drive the transfer here so the wait hook runs between short waits.
  constexpr auto kHookInterval = std::chrono::milliseconds(40);
  auto nextHook = Clock::now() + kHookInterval;
  internal::Finished done;
  while (true) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextHook - Clock::now());
    std::vector<internal::Finished> finished =
        driver.Poll(std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(50)));
    if (!finished.empty()) {
      done = std::move(finished.front());
      break;
    }
    if (Clock::now() >= nextHook) {
      // Copy: the hook may replace itself.
      if (const std::function<void()> hook = WaitHook()) hook();
      nextHook = Clock::now() + kHookInterval;
    }
  }

  outcome = done.outcome;
  responseHeaders = std::move(done.responseHeaders);
  if (options.redirects != nullptr) *options.redirects = std::move(done.redirects);
  returnedCookies = CollectCookies(responseHeaders);
  if (options.mergeCookies.value_or(true) && options.cookies != nullptr) {
    returnedCookies = MergeCookies(options.cookies, &returnedCookies);
  }
  return std::move(done.body);
}

namespace internal {

Request PrepareGet(std::string_view url, Text* headers, RefererForm referer) {
  Text scratch;
  ByteSet noBody;
  return PrepareRequest(url, {.referer = referer}, headers ? *headers : scratch, noBody);
}

Request PrepareWith(std::string_view url, int method, Text* headers, ByteSet* body, bool noRedirect,
                    RefererForm referer, bool sameOriginRedirectsOnly) {
  FetchOptions options;
  options.referer = referer;
  options.method = method;
  options.noRedirect = noRedirect;
  options.sameOriginRedirectsOnly = sameOriginRedirectsOnly;
  return PrepareRequest(url, options, *headers, *body);
}

}  // namespace internal

bool IsConnectionFailure(FetchFailure failure) {
  return failure == FetchFailure::kUnresolved || failure == FetchFailure::kRefused ||
         failure == FetchFailure::kConnectTimeout || failure == FetchFailure::kIdleTimeout;
}

std::string_view FetchFailureName(FetchFailure failure) {
  switch (failure) {
    case FetchFailure::kNone: return "";
    case FetchFailure::kUnresolved: return "unresolved";
    case FetchFailure::kRefused: return "refused";
    case FetchFailure::kConnectTimeout: return "connect-timeout";
    case FetchFailure::kIdleTimeout: return "idle-timeout";
    case FetchFailure::kTotalTimeout: return "timeout";
    case FetchFailure::kTooLarge: return "too-large";
    case FetchFailure::kBroken: return "broken";
    case FetchFailure::kTls: return "tls";
    case FetchFailure::kCancelled: return "cancelled";
  }
  return "";
}

}  // namespace quorvel
