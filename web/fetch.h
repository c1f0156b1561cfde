#pragma once
// One HTTP or HTTPS request over libcurl, returning the response body.
//
// Nothing here reports an error: a request that cannot be made or fails on
// the way gives an empty body (or, when a read breaks off, the bytes read so
// far). Connections are kept alive and reused between calls. The caller's
// thread is blocked for the whole request, but the wait hook (see below) runs
// at short intervals so a window can keep painting.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <cstddef>
#include <string_view>

#include "text/text.h"

namespace quorvel {

// Method indexes; anything outside 0..7 is taken as kMethodGet.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;
inline constexpr int kMethodHead = 2;
inline constexpr int kMethodPut = 3;
inline constexpr int kMethodOptions = 4;
inline constexpr int kMethodDelete = 5;
inline constexpr int kMethodTrace = 6;
inline constexpr int kMethodConnect = 7;

// The user agent sent when the header text names none.
inline constexpr std::string_view kDefaultUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Every bound on one call, with its default. Past a bound the call fails
// cleanly with the failure that names it (see FetchFailure); past the total
// and size bounds nothing of the answer is kept.
struct FetchLimits {
  // Connecting: name lookup, TCP, TLS handshake and proxy tunnel, for each
  // connection the call makes (following a redirect to another server
  // connects anew). Well below the total bound, so that a server that
  // silently drops connection attempts is told apart from a slow answer.
  std::chrono::milliseconds connect{10'000};
  // Once connected, a call that receives nothing for this long ends like a
  // broken read: the bytes read so far are the result.
  std::chrono::milliseconds idle{30'000};
  // From the start of the call to the last byte of the final answer.
  std::chrono::milliseconds total{300'000};
  // The most body bytes the call will hold; a larger answer is a failure.
  std::size_t maxBodyBytes = 64u << 20;
};

// Why a call ended without an answer. kNone: an answer arrived whole (its
// status may still be an error status).
enum class FetchFailure {
  kNone,
  kUnresolved,      // the host name did not resolve, or the URL names no host or port it can go to
  kRefused,         // the connection was refused or could not be made
  kConnectTimeout,  // a bound expired while a connection was still being made
  kIdleTimeout,     // the server fell silent for longer than FetchLimits::idle
  kTotalTimeout,    // the call as a whole took longer than FetchLimits::total
  kTooLarge,        // the answer's body was larger than FetchLimits::maxBodyBytes
  kBroken,          // the connection broke off, the answer was not HTTP, or its
                    // Content-Encoding could not be undone
  kTls,             // the TLS handshake or the certificate check failed
  kCancelled,       // the caller dropped the request
};

// How a call went, for callers that need more than the body.
struct FetchOutcome {
  FetchFailure failure = FetchFailure::kNone;
  int status = 0;                        // status code of the final answer; 0 when none came
  std::chrono::milliseconds elapsed{0};  // from the start of the call to its end
  std::chrono::seconds retryAfter{-1};   // the final answer's Retry-After in seconds (a date made a
                                         // count from now), at most 999,999,999; -1 when none
  // "" or why the redirect that is the final answer was not followed: its
  // target is on another origin and the request may go to its own only, or
  // it leads from https to http.
  std::string redirectRefused;
};

// The failures that say the service could not be reached at all, as opposed
// to a service that was reached and misbehaved.
bool IsConnectionFailure(FetchFailure failure);
// A short English word for a failure ("refused", "timed out", ...), for logs and
// machine-readable output.
std::string_view FetchFailureName(FetchFailure failure);

// What the Referer line that FetchUrl writes itself (when completeHeaders
// is on and the caller's header text names no Referer) carries. In either
// form, a request that a redirect sends to another origin (scheme, host or
// port) carries only the origin, "http://host:port/" (the port left out
// when it is the scheme's), as browsers do: a path or query never travels to
// another server. A Referer line of the caller's own goes as written.
enum class RefererForm {
  kUrl,     // the URL as given (control bytes in hex), the origin only on another origin
  kOrigin,  // the origin only, from the first request on: for URLs that hold a secret
};

// Everything FetchUrl takes besides the URL, in its customary order. An empty
// optional or a null pointer means "not supplied". Pointers name the caller's
// own variables: in-out ones are read and rewritten, out ones only written.
struct FetchOptions {
  std::optional<int> method{};               // default kMethodGet
  std::optional<Text> bodyText{};            // body used when *bodyBytes is empty
  Text* cookies = nullptr;                 // in-out; supplying it (even "") turns off the
                                           // client's cookie handling and allows merging
  Text* returnedCookies = nullptr;         // out: name=value pairs the server set, "; " joined
  Text* headers = nullptr;                 // in-out: extra header lines, "\r\n" separated
  Text* responseHeaders = nullptr;         // out: status line and header lines of the final
                                           // response, each ended by "\r\n", then "\r\n"
  std::optional<bool> noRedirect{};          // default false
  bool sameOriginRedirectsOnly = false;      // a redirect to another origin is the answer
  ByteSet* bodyBytes = nullptr;            // in-out: body bytes; filled from bodyText when empty
  std::optional<Text> proxy{};               // "host:port" of an HTTP proxy; empty = direct
  std::optional<bool> mergeCookies{};        // default true
  std::optional<bool> completeHeaders{};     // default true
  std::optional<bool> normalizeHeaders{};    // default true
  // Beyond the customary parameters: the Referer's form, the call's bounds,
  // and where to report how it went.
  RefererForm referer = RefererForm::kUrl;
  FetchLimits limits{};
  FetchOutcome* outcome = nullptr;         // out
  Text* redirects = nullptr;               // out: the header blocks of the redirects followed, in order
};

// Performs the request and returns the response body (empty on failure, and
// empty when a bound of options.limits was passed). A redirect from https to
// http is never followed: its 3xx is the answer.
// Only the schemes http:// and https:// are spoken; the host, port and
// request target are taken from the URL text by ParseRequestUrl (url.h), and
// a URL it finds no way to send goes nowhere and fails as kUnresolved.
ByteSet FetchUrl(std::string_view url, const FetchOptions& options = {});

// ---- Process-wide settings -------------------------------------------------

// Settings that hold for every call of the process. The bounds of a call
// are not among them: they travel with each call in FetchLimits.
struct FetchSettings {
  // For tests: a PEM file of certificate authorities trusted in place of the
  // system's bundle. Empty = the system's trust store.
  std::string caFile;
};

// The settings now in force, and a way to replace them (affects later calls).
FetchSettings GetFetchSettings();
void SetFetchSettings(const FetchSettings& settings);

// A routine FetchUrl calls at least every 50 ms while it waits for the
// network (for instance to let a window repaint). An empty function removes
// it. The hook may itself call FetchUrl.
void SetFetchWaitHook(std::function<void()> hook);

}  // namespace quorvel
