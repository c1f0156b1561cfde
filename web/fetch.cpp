#include "web/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "web/cookies.h"
#include "web/headers.h"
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

// One share object for the whole process: it holds the connection cache, the
// name cache and the TLS sessions, so that one request after another to the
// same server reuses the kept-alive connection instead of a new handshake.
// It lives until the process ends.
CURLSH* SharedState() {
  static CURLSH* const share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* s = curl_share_init();
    if (s != nullptr) {
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return s;
  }();
  return share;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// ---- One call --------------------------------------------------------------

constexpr const char* kVerbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};

// What the callbacks of one transfer collect.
struct Transfer {
  ByteSet body;
  Text block;             // header block of the latest response seen
  bool inBlock = false;   // a status line has started the block
  bool complete = false;  // its empty line has arrived
  bool connecting = true; // no request is on the wire yet: the connect bound rules
  bool follow = true;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastUp = 0, lastDown = 0;
};

// Whether a complete header block is a redirect that the transfer goes on to
// follow (3xx other than 304, with a Location line).
bool IsFollowedRedirect(const Text& block) {
  // The code follows the first blank of the status line; ToInt stops at the
  // blank or line end after it, with or without a reason phrase.
  const int blank = FindText(block, " ");
  const int code = blank == -1 ? 0 : ToInt(TextMid(block, blank + 1, 4));
  if (code < 300 || code > 399 || code == 304) return false;
  return FindText(block, "\r\nLocation:", 1, true) != -1;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->body.insert(t->body.end(), data, data + n);
  t->lastActivity = Clock::now();
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response: an informational one, a redirect we are leaving, or the final one.
    t->block.clear();
    t->inBlock = true;
    t->complete = false;
  }
  if (!t->inBlock || t->complete) return n;  // trailers after the block, or stray data
  for (const char ch : line) {
    if (ch != '\0') t->block += ch;  // a Text never holds NUL
  }
  t->block += "\r\n";
  if (line.empty()) {
    t->complete = true;
    // Following a redirect means connecting anew, which the connect bound governs.
    if (t->follow && IsFollowedRedirect(t->block)) t->connecting = true;
  }
  return n;
}

// Called for every new socket: a connection is being made.
int OnSocketOption(void* user, curl_socket_t, curlsocktype) {
  static_cast<Transfer*>(user)->connecting = true;
  return CURL_SOCKOPT_OK;
}

// Called once the connection stands and just before the request is sent.
int OnRequestReady(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connecting = false;
  t->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (down != t->lastDown || up != t->lastUp) {
    t->lastDown = down;
    t->lastUp = up;
    t->lastActivity = Clock::now();
  }
  return 0;
}

// Header lines for libcurl. A line whose value is blank is written "Name;",
// libcurl's way to send a header with no value ("Name:" alone would remove
// one of its own instead). The client's own Accept, Content-Type and Expect
// lines are held back unless the caller's text names them: the request
// carries what the caller prepared and not more.
HeaderList BuildHeaderList(const TextList& lines) {
  curl_slist* list = nullptr;
  bool hasAccept = false, hasContentType = false, hasExpect = false;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr) list = grown;
  };
  for (const Text& line : lines) {
    const int colon = FindText(line, ":");
    const Text name = ToLower(TrimBoth(TextLeft(line, colon - 1)));
    hasAccept = hasAccept || name == "accept";
    hasContentType = hasContentType || name == "content-type";
    hasExpect = hasExpect || name == "expect";
    const std::string_view value = std::string_view(line).substr(colon);
    const bool blank = value.find_first_not_of(" \t") == std::string_view::npos;
    // The agent travels on its own User-Agent line (see FetchUrl); a blank
    // one here would only replace it with nothing.
    if (blank && name == "user-agent") continue;
    if (blank) {
      append(TextLeft(line, colon - 1) + ";");
    } else {
      append(line);
    }
  }
  if (!hasAccept) append("Accept:");
  if (!hasContentType) append("Content-Type:");
  if (!hasExpect) append("Expect:");
  return HeaderList(list);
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

struct Request {
  std::string url;        // scheme, host, port and encoded target for libcurl
  int method = 0;
  Text agent;
  TextList headerLines;
  const ByteSet* body = nullptr;  // null for GET
  bool noRedirect = false;
  bool cookiesSupplied = false;
  Text proxy;
};

// Runs the transfer; fills body and response headers as far as they came.
void Perform(const Request& request, Transfer* transfer, Text* responseHeaders) {
  const FetchSettings settings = GetFetchSettings();
  CURLSH* share = SharedState();
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi || share == nullptr) return;
  CURL* e = easy.get();

  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.noRedirect ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  // No Accept-Encoding line and no decoding: the body comes back as sent.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (!settings.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.caFile.c_str());

  // Only the caller names a proxy; the environment's proxy variables are
  // ignored ("" turns them off), and no host bypasses a named proxy.
  curl_easy_setopt(e, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Without caller cookies, cookies the server sets during this call travel
  // along its redirects; none are kept beyond the call. With caller cookies
  // only the caller's Cookie line is sent.
  if (!request.cookiesSupplied) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");

  curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str());
  HeaderList headerList = BuildHeaderList(request.headerLines);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());

  static const char kNoBody[] = "";
  switch (request.method) {
    case kMethodGet:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      break;
    case kMethodHead:
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      break;
    default: {
      const ByteSet& body = *request.body;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                       body.empty() ? kNoBody : reinterpret_cast<const char*>(body.data()));
      if (request.method != kMethodPost) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, kVerbs[request.method]);
      // On 301, 302 and 303 libcurl drops the body but keeps a verb of our
      // choosing: a PUT would arrive empty. Only a POST turns into a GET
      // there; every other verb keeps its body.
      if (request.method != kMethodPost) curl_easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
      break;
    }
  }

  transfer->follow = !request.noRedirect;
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, OnSocketOption);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, transfer);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnRequestReady);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, transfer);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return;

  // Drive the transfer ourselves so the wait hook runs between short waits
  // and a silent server can be given up on.
  constexpr auto kHookInterval = std::chrono::milliseconds(40);
  auto nextHook = Clock::now() + kHookInterval;
  bool finished = false;
  CURLcode result = CURLE_OK;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished = true;
        result = message->data.result;
      }
    }
    if (finished || running == 0) break;

    // While a connection is being made libcurl's connect bound rules; the
    // longer bound here only catches a silence libcurl does not watch (the
    // body of a redirect it is reading before it connects anew).
    const Clock::duration silenceBound =
        transfer->connecting ? std::max(settings.idleTimeout, settings.connectTimeout) : settings.idleTimeout;
    auto now = Clock::now();
    if (now - transfer->lastActivity >= silenceBound) {
      result = CURLE_OPERATION_TIMEDOUT;  // the server fell silent: a broken read
      break;
    }
    Clock::duration wait = std::min<Clock::duration>(nextHook - now, std::chrono::milliseconds(50));
    wait = std::min(wait, transfer->lastActivity + silenceBound - now);
    const int waitMs = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1));
    curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);

    now = Clock::now();
    if (now >= nextHook) {
      // Copy: the hook may replace itself.
      if (const std::function<void()> hook = WaitHook()) hook();
      nextHook = Clock::now() + kHookInterval;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  // The header block of the final response, when one arrived whole. After a
  // failure, a redirect that was being followed is not a final response.
  const bool finalArrived =
      transfer->complete && (result == CURLE_OK || !transfer->follow || !IsFollowedRedirect(transfer->block));
  if (finalArrived) *responseHeaders = transfer->block;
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
  Text& headers = options.headers ? *options.headers : scratchHeaders;
  Text& responseHeaders = options.responseHeaders ? *options.responseHeaders : scratchResponse;
  Text& returnedCookies = options.returnedCookies ? *options.returnedCookies : scratchReturned;
  ByteSet& bodyBytes = options.bodyBytes ? *options.bodyBytes : scratchBytes;

  if (options.normalizeHeaders.value_or(true)) headers = NormalizeHeaderNames(headers);
  int method = options.method.value_or(kMethodGet);
  if (method < kMethodGet || method > kMethodConnect) method = kMethodGet;
  const bool isHttps = ToLower(TextLeft(url, 8)) == "https://";

  Request request;
  request.method = method;
  request.agent = PickUserAgent(headers);
  // The agent becomes a header line of its own: one holding a CR or LF
  // could end that line early and start another, so such an agent gives way
  // to the default one, as a header line holding them is not sent either.
  if (request.agent.find_first_of("\r\n") != Text::npos) request.agent = Text(kDefaultUserAgent);
  request.noRedirect = options.noRedirect.value_or(false);
  request.cookiesSupplied = options.cookies != nullptr;

  const Text host = UrlHost(url);
  int port = UrlPort(url);
  // An empty port ("http://example.com:/") means the scheme's own.
  if (port == 0) port = isHttps ? 443 : 80;
  // A host that name resolution cannot take as it stands fails like one
  // that does not resolve: the request is prepared but never sent.
  const bool sendable = IsValidHost(host) && port > 0 && port <= 65535;
  request.url = ConcatText(isHttps ? "https://" : "http://", host, ":", std::to_string(port),
                           EncodeRequestTarget(UrlPath(url)));

  const Text proxy = options.proxy.value_or(Text());
  if (!proxy.empty()) {
    request.proxy = ToLower(TextLeft(proxy, 7)) == "http://" ? proxy : "http://" + proxy;
  }

  // The Referer line names the URL as the caller gave it; CompleteHeaders
  // keeps only the bytes that could break the line from it.
  if (options.completeHeaders.value_or(true)) {
    headers = CompleteHeaders(headers, url, method);
  }
  headers = AppendCookieHeader(headers, options.cookies ? *options.cookies : Text());
  request.headerLines = HeaderLinesToSend(headers);

  if (method != kMethodGet) {
    if (bodyBytes.empty()) bodyBytes = TextToBytes(options.bodyText.value_or(Text()));
    request.body = &bodyBytes;
  }

  Transfer transfer;
  responseHeaders.clear();
  if (sendable) Perform(request, &transfer, &responseHeaders);

  returnedCookies = CollectCookies(responseHeaders);
  if (options.mergeCookies.value_or(true) && options.cookies != nullptr) {
    returnedCookies = MergeCookies(options.cookies, &returnedCookies);
  }
  return std::move(transfer.body);
}

}  // namespace quorvel
