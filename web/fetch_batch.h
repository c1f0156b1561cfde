#pragma once
// Many requests in flight at once over libcurl's multi interface, each sent
// exactly as FetchUrl sends it (a GET with every option left out, or the
// method, header text and body given; the same request line, the same header
// lines, kept-alive connections reused), and
// each bounded as a whole like FetchUrl's own limits bound it. Nothing here
// blocks for longer than the caller allows: Poll waits at most the time it
// is given, so a caller can keep a window painting, watch for a stop, or
// space its starts.
//
// Not thread-safe: one batch is driven by one thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "web/fetch.h"

namespace quorvel {

// One finished request.
struct FetchDone {
  std::uint64_t tag = 0;      // what Start was given
  FetchOutcome outcome;       // status, failure kind, time taken
  ByteSet body;               // empty unless the answer came whole (see FetchOutcome)
  Text responseHeaders;       // header block of the final response, "" when none arrived whole
};

// What a request sends besides its URL, as FetchUrl would take it: the
// method, the caller's header text (completed by FetchUrl's rules: a Referer
// line named here replaces the default one) and the body of a POST.
struct BatchRequest {
  int method = kMethodGet;
  Text headers;
  ByteSet body;
  bool noRedirect = false;  // a 3xx answer is the answer
  bool sameOriginRedirectsOnly = false;  // a 3xx to another origin is the answer
  RefererForm referer = RefererForm::kUrl;
};

class FetchBatch {
 public:
  FetchBatch();
  ~FetchBatch();  // drops whatever is still in flight
  FetchBatch(const FetchBatch&) = delete;
  FetchBatch& operator=(const FetchBatch&) = delete;

  // Sends a GET of url. A URL that cannot be sent (see ParseRequestUrl)
  // finishes at the next Poll as a failure of kind kUnresolved, without
  // touching the network.
  // referer: the form of the Referer line, as FetchOptions::referer.
  void Start(std::uint64_t tag, std::string_view url, const FetchLimits& limits = {},
             RefererForm referer = RefererForm::kUrl);
  // The same for a request with its own method, header text, body and Referer form.
  void Start(std::uint64_t tag, std::string_view url, const BatchRequest& request, const FetchLimits& limits = {});

  // Drives every transfer, waiting at most maxWait for the network, and
  // returns those that finished (in no particular order).
  std::vector<FetchDone> Poll(std::chrono::milliseconds maxWait);

  // Drops every transfer still in flight; they are not reported.
  void CancelAll();

  // Transfers started and not yet returned by Poll.
  std::size_t InFlight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
