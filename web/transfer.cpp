#include "web/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "web/headers.h"
#include "web/url.h"

namespace quorvel {
namespace internal {
namespace {

using Clock = std::chrono::steady_clock;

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

constexpr const char* kVerbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};

// What the callbacks of one transfer collect.
struct Transfer {
  ByteSet body;
  std::size_t maxBodyBytes = 0;
  bool tooLarge = false;  // the body passed maxBodyBytes
  Text block;             // header block of the latest response seen
  bool inBlock = false;   // a status line has started the block
  bool complete = false;  // its empty line has arrived
  bool connecting = true; // no request is on the wire yet: the connect bound rules
  bool follow = true;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastUp = 0, lastDown = 0;
  // The Referer by origin: the first request's origin ("http://host:port",
  // empty when the Referer is the caller's own), the header lists for a
  // request to it and to any other, and which of them is set.
  CURL* easy = nullptr;
  std::string origin;
  curl_slist* sameOriginHeaders = nullptr;
  curl_slist* otherOriginHeaders = nullptr;
  bool onOtherOrigin = false;
  // The redirect rules: where the first request went, whether a redirect
  // may leave that origin, the scheme of the latest request, how many
  // requests were made, the blocks of the redirects followed, and why a
  // redirect was refused ("" while none was).
  std::string startOrigin;
  bool sameOriginOnly = false;
  std::string lastScheme;
  bool blockFollowed = false;  // the latest block was taken as a redirect followed
  Text redirects;
  std::string redirectRefused;
};

// "scheme://host:port" of the URL a transfer is about to request, letters
// in lower case, the port always written; "" when it cannot be read.
std::string EffectiveOrigin(CURL* e) {
  char* effective = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) return {};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK) return {};
  auto part = [&url](CURLUPart which, unsigned int flags) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK || text == nullptr) return std::string();
    std::string copy = ToLower(text);
    curl_free(text);
    return copy;
  };
  const std::string scheme = part(CURLUPART_SCHEME, 0), host = part(CURLUPART_HOST, 0);
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty() || port.empty()) return {};
  return scheme + "://" + host + ":" + port;
}

// The status code of a header block's status line; 0 when there is none.
// The code follows the first blank of the line; ToInt stops at the blank or
// line end after it, with or without a reason phrase.
int StatusOf(std::string_view block) {
  if (block.substr(0, 5) != "HTTP/") return 0;
  const int blank = FindText(block, " ");
  return blank == -1 ? 0 : ToInt(TextMid(block, blank + 1, 4));
}

// Whether a complete header block is a redirect that the transfer goes on to
// follow (3xx other than 304, with a Location line).
bool IsFollowedRedirect(const Text& block) {
  const int code = StatusOf(block);
  if (code < 300 || code > 399 || code == 304) return false;
  return FindText(block, "\r\nLocation:", 1, true) != -1;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->maxBodyBytes - t->body.size()) {
    // Over the limit: give up on the answer and keep nothing of it.
    t->tooLarge = true;
    ByteSet().swap(t->body);
    return CURL_WRITEFUNC_ERROR;
  }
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
    t->blockFollowed = false;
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

// Called once the connection stands and just before the request is sent,
// for the first request and for each redirect followed: the last moment to
// pick the header lines by the origin the request goes to. libcurl reads
// the list when it writes the request, after this returns.
int OnRequestReady(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connecting = false;
  t->lastActivity = Clock::now();
  const std::string origin = EffectiveOrigin(t->easy);
  if (t->follow && t->complete && !t->blockFollowed && IsFollowedRedirect(t->block)) {
    // A redirect is about to be followed: the connection stands, nothing
    // has been sent. Refused, its 3xx (the block just read) is the answer.
    // (A request sent again on a fresh connection, after a kept-alive one
    // died, comes here too, but no new block has arrived for it.)
    if (t->lastScheme == "https" && origin.rfind("https://", 0) != 0) {
      t->redirectRefused = "it leads from https to http";
      return CURL_PREREQFUNC_ABORT;
    }
    if (t->sameOriginOnly && origin != t->startOrigin) {
      t->redirectRefused = "it leads to another origin and the request carries a secret";
      return CURL_PREREQFUNC_ABORT;
    }
    t->redirects += t->block;
    t->blockFollowed = true;
  }
  t->lastScheme = origin.substr(0, origin.find(':'));
  if (!t->origin.empty()) {
    const bool other = origin != t->origin;
    if (other != t->onOtherOrigin) {
      t->onOtherOrigin = other;
      curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, other ? t->otherOriginHeaders : t->sameOriginHeaders);
    }
  }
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

// Sets up easy for request; the header lists it needs (the second one for
// requests to another origin, when the request has one) are handed back and
// must live as long as the transfer.
HeaderList Configure(CURL* e, const Request& request, const FetchSettings& settings, const FetchLimits& limits,
                     Transfer* transfer, HeaderList* otherOriginList) {
  curl_easy_setopt(e, CURLOPT_SHARE, SharedState());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.noRedirect ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer dropped while its name lookup runs (a stop, a run given up)
  // leaves the lookup thread to finish on its own: waiting for it would hold
  // the stop until the name server answers, which may be never.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, limits.connect.count())));
  // The whole call, redirects included; the driver watches it too, so a
  // server that keeps a transfer busy forever (a trickle, an endless stream
  // of interim answers) cannot hold it past this.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limits.total.count())));
  // An announced length over the limit is refused before the body comes.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<std::size_t>(limits.maxBodyBytes, std::size_t{1} << 62)));
  // Accept-Encoding names every coding the client can undo ("" lets it
  // list them), and a compressed answer comes back decoded, also when the
  // caller's header text asks for codings of its own. An answer whose coding
  // cannot be undone fails as broken: its bytes are no text to judge.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  if (!settings.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.caFile.c_str());
#if defined(_WIN32)
  // Windows' own TLS checks whether a certificate was revoked, asking the
  // issuer's revocation server. One that cannot be reached (a firewall, a
  // network without it) must not fail every HTTPS query; browsers go on
  // then too. A certificate the server does report revoked still fails.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif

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
  transfer->easy = e;
  transfer->startOrigin = request.startOrigin;
  transfer->sameOriginOnly = request.sameOriginRedirectsOnly;
  if (!request.origin.empty()) {
    *otherOriginList = BuildHeaderList(request.otherOriginHeaderLines);
    transfer->origin = request.origin;
    transfer->sameOriginHeaders = headerList.get();
    transfer->otherOriginHeaders = otherOriginList->get();
  }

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
  transfer->maxBodyBytes = limits.maxBodyBytes;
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
  return headerList;
}

}  // namespace

std::chrono::seconds RetryAfterOf(std::string_view block) {
  for (const Text& line : SplitText(block, "\r\n")) {
    const int colon = FindText(line, ":");
    if (colon == -1 || ToLower(TrimBoth(TextLeft(line, colon - 1))) != "retry-after") continue;
    const Text value = TrimBoth(std::string_view(line).substr(colon));
    if (value.empty()) return std::chrono::seconds(-1);
    if (value.find_first_not_of("0123456789") == Text::npos) {
      return std::chrono::seconds(value.size() > 9 ? kMaxRetryAfter.count() : std::stoll(value));
    }
    // A date centuries ahead is as good as never; cut like a long count of
    // seconds, so that no caller overflows turning it into finer units.
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return std::chrono::seconds(-1);
    const long long now = static_cast<long long>(time(nullptr));
    const long long ahead = static_cast<long long>(when) - now;
    return std::chrono::seconds(std::clamp<long long>(ahead, 0, kMaxRetryAfter.count()));
  }
  return std::chrono::seconds(-1);
}

struct Driver::Job {
  std::uint64_t tag = 0;
  Request request;
  FetchLimits limits;
  Transfer transfer;
  EasyHandle easy;
  HeaderList headerList;
  HeaderList otherOriginHeaderList;
  Clock::time_point started = Clock::now();
};

struct Driver::Impl {
  MultiHandle multi{curl_multi_init()};
  std::map<CURL*, std::unique_ptr<Job>> running;
  std::vector<std::unique_ptr<Job>> unsent;  // finish at the next poll, never sent
  FetchSettings settings = GetFetchSettings();

  Finished Finish(std::unique_ptr<Job> job, CURLcode result, std::optional<FetchFailure> own) {
    Transfer& t = job->transfer;
    Finished done;
    done.tag = job->tag;
    const auto now = Clock::now();
    done.outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - job->started);
    FetchFailure failure = FetchFailure::kNone;
    const bool refused = !own && !t.redirectRefused.empty() && result == CURLE_ABORTED_BY_CALLBACK && t.complete;
    done.redirects = std::move(t.redirects);
    if (refused) {
      // The redirect not followed is the answer: its header block, no body.
      done.outcome.redirectRefused = t.redirectRefused;
      done.responseHeaders = std::move(t.block);
      done.outcome.status = StatusOf(done.responseHeaders);
      done.outcome.retryAfter = RetryAfterOf(done.responseHeaders);
      return done;
    }
    if (own) {
      failure = *own;
    } else if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      failure = FetchFailure::kTooLarge;
    } else {
      switch (result) {
        case CURLE_OK: break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: failure = FetchFailure::kUnresolved; break;
        case CURLE_COULDNT_CONNECT: failure = FetchFailure::kRefused; break;
        case CURLE_OPERATION_TIMEDOUT:
          // libcurl watches only the connect and the total bound (the idle one
          // is ours, below). Whichever of them expired, a call that never got
          // a connection to stand did not reach the server: that is a
          // connection failure, whatever the clock says of the total.
          failure = t.connecting ? FetchFailure::kConnectTimeout : FetchFailure::kTotalTimeout;
          break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: failure = FetchFailure::kTls; break;
        default: failure = FetchFailure::kBroken; break;
      }
    }
    done.outcome.failure = failure;
    // The header block of the final response, when one arrived whole. After a
    // failure, a redirect that was being followed is not a final response.
    const bool finalArrived =
        t.complete && (result == CURLE_OK || !t.follow || !IsFollowedRedirect(t.block));
    if (finalArrived && failure != FetchFailure::kTooLarge && failure != FetchFailure::kTotalTimeout) {
      done.responseHeaders = std::move(t.block);
      done.outcome.status = StatusOf(done.responseHeaders);
      done.outcome.retryAfter = RetryAfterOf(done.responseHeaders);
    }
    if (failure != FetchFailure::kTooLarge && failure != FetchFailure::kTotalTimeout) done.body = std::move(t.body);
    return done;
  }

  void Remove(CURL* e) { curl_multi_remove_handle(multi.get(), e); }
};

Driver::Driver() : impl_(std::make_unique<Impl>()) {}

Driver::~Driver() { CancelAll(); }

void Driver::Add(std::uint64_t tag, Request request, const FetchLimits& limits) {
  auto job = std::make_unique<Job>();
  job->tag = tag;
  job->request = std::move(request);
  job->limits = limits;
  if (!job->request.sendable || !impl_->multi || SharedState() == nullptr) {
    impl_->unsent.push_back(std::move(job));
    return;
  }
  job->easy.reset(curl_easy_init());
  if (!job->easy) {
    impl_->unsent.push_back(std::move(job));
    return;
  }
  job->headerList =
      Configure(job->easy.get(), job->request, impl_->settings, limits, &job->transfer, &job->otherOriginHeaderList);
  CURL* e = job->easy.get();
  if (curl_multi_add_handle(impl_->multi.get(), e) != CURLM_OK) {
    impl_->unsent.push_back(std::move(job));
    return;
  }
  impl_->running.emplace(e, std::move(job));
}

std::size_t Driver::Count() const { return impl_->running.size() + impl_->unsent.size(); }

void Driver::CancelAll() {
  for (auto& [e, job] : impl_->running) impl_->Remove(e);
  impl_->running.clear();
  impl_->unsent.clear();
}

std::vector<Finished> Driver::Poll(std::chrono::milliseconds maxWait) {
  std::vector<Finished> finished;
  Impl& d = *impl_;
  for (auto& job : d.unsent) {
    const bool sendable = job->request.sendable;
    finished.push_back(d.Finish(std::move(job), CURLE_FAILED_INIT,
                                sendable ? FetchFailure::kBroken : FetchFailure::kUnresolved));
  }
  d.unsent.clear();

  const auto deadline = Clock::now() + maxWait;
  while (!d.running.empty()) {
    int running = 0;
    curl_multi_perform(d.multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(d.multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = d.running.find(message->easy_handle);
      if (it == d.running.end()) continue;
      const CURLcode result = message->data.result;
      d.Remove(it->first);
      std::unique_ptr<Job> job = std::move(it->second);
      d.running.erase(it);
      finished.push_back(d.Finish(std::move(job), result, std::nullopt));
    }

    // The bounds libcurl does not watch itself: a silence while a redirect's
    // body is read (connect bound), a silence after the request went out
    // (idle bound), and the whole call (total bound, also watched here in case
    // a flood of interim answers keeps libcurl busy).
    auto now = Clock::now();
    Clock::time_point nextDeadline = deadline;
    for (auto it = d.running.begin(); it != d.running.end();) {
      Job& job = *it->second;
      const Transfer& t = job.transfer;
      const FetchLimits& limits = job.limits;
      const Clock::duration silenceBound = t.connecting ? std::max(limits.idle, limits.connect) : limits.idle;
      std::optional<FetchFailure> failure;
      if (now - job.started >= limits.total || now - t.lastActivity >= silenceBound) {
        // Still connecting when any bound expires: the server was never reached.
        if (t.connecting) {
          failure = FetchFailure::kConnectTimeout;
        } else {
          failure = now - job.started >= limits.total ? FetchFailure::kTotalTimeout : FetchFailure::kIdleTimeout;
        }
      }
      if (failure) {
        d.Remove(it->first);
        std::unique_ptr<Job> owned = std::move(it->second);
        it = d.running.erase(it);
        finished.push_back(d.Finish(std::move(owned), CURLE_OPERATION_TIMEDOUT, failure));
        continue;
      }
      nextDeadline = std::min({nextDeadline, job.started + job.limits.total, t.lastActivity + silenceBound});
      ++it;
    }
    if (!finished.empty() || d.running.empty() || now >= deadline) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDeadline - now).count() + 1;
    // After the wait the loop looks once more at what it brought in, also
    // when the caller's time is up, before handing back.
    curl_multi_poll(d.multi.get(), nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 0, 1000)), nullptr);
  }
  return finished;
}

}  // namespace internal
}  // namespace quorvel
