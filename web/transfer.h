#pragma once
// Inside the web layer: requests prepared the way FetchUrl sends them, and
// one driver that runs any number of them over libcurl's multi interface,
// watching each one's connect, idle and total bounds itself. FetchUrl runs
// one request through it; FetchBatch runs many.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/text.h"
#include "web/fetch.h"

namespace quorvel::internal {

// A request as it goes on the wire.
struct Request {
  std::string url;                // scheme, host, port and encoded target for libcurl
  int method = kMethodGet;
  Text agent;
  TextList headerLines;
  // When the Referer line is FetchUrl's own: the header lines for a request
  // that a redirect sends to another origin than origin ("http://host:port"),
  // with the Referer cut to the origin. Empty origin: the same lines always.
  TextList otherOriginHeaderLines;
  std::string origin;
  const ByteSet* body = nullptr;  // null for GET and HEAD; must outlive the transfer
  bool noRedirect = false;
  // A redirect to another origin than startOrigin is not followed; its 3xx
  // is the answer. Whatever this says, a redirect from https to http never is.
  bool sameOriginRedirectsOnly = false;
  std::string startOrigin;        // "scheme://host:port" of url
  bool cookiesSupplied = false;
  Text proxy;
  bool sendable = true;           // false: fails as unresolved without touching the network
};

// The request a GET of url with every FetchUrl option left out sends, and
// the header text FetchUrl hands back for it.
Request PrepareGet(std::string_view url, Text* headers = nullptr, RefererForm referer = RefererForm::kUrl);
// The request FetchUrl sends for url with the given method, header text
// (in-out, completed as FetchUrl completes it) and body bytes (the request
// points at *body, which must outlive the transfer).
Request PrepareWith(std::string_view url, int method, Text* headers, ByteSet* body, bool noRedirect = false,
                    RefererForm referer = RefererForm::kUrl, bool sameOriginRedirectsOnly = false);

// The most a Retry-After can say, in seconds: a longer count or a later date
// reads as this (it is still more than 31 years, and fits in milliseconds).
inline constexpr std::chrono::seconds kMaxRetryAfter{999'999'999};

// The Retry-After of a header block in seconds, from a number of seconds or
// an HTTP date (0 for a date in the past), at most kMaxRetryAfter; -1 when
// the block has none or it cannot be read.
std::chrono::seconds RetryAfterOf(std::string_view block);

// One finished transfer.
struct Finished {
  std::uint64_t tag = 0;
  FetchOutcome outcome;
  ByteSet body;          // what arrived (also after a broken read); empty past a limit
  Text responseHeaders;  // header block of the final response when it arrived whole
  Text redirects;        // header blocks of the redirects followed, in order
};

class Driver {
 public:
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void Add(std::uint64_t tag, Request request, const FetchLimits& limits);
  // Drives every transfer, waiting at most maxWait; returns the finished ones.
  std::vector<Finished> Poll(std::chrono::milliseconds maxWait);
  void CancelAll();
  std::size_t Count() const;

 private:
  struct Job;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::internal
