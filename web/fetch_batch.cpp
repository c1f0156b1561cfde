/*
 * Prepares requests, runs them on one shared driver and keeps their bodies alive meanwhile. Both
 * Start forms add to the driver under the caller's tag. Poll turns what the driver finished into
 * results and frees a body stored under that tag.
 */
#include "web/fetch_batch.h"

#include <map>

#include "web/transfer.h"

namespace quorvel {

struct FetchBatch::Impl {
  internal::Driver driver;
  // The bodies of requests in flight: libcurl reads them while it sends.
  std::multimap<std::uint64_t, std::unique_ptr<ByteSet>> bodies;
};

FetchBatch::FetchBatch() : impl_(std::make_unique<Impl>()) {}
FetchBatch::~FetchBatch() = default;

void FetchBatch::Start(std::uint64_t tag, std::string_view url, const FetchLimits& limits, RefererForm referer) {
  impl_->driver.Add(tag, internal::PrepareGet(url, nullptr, referer), limits);
}

void FetchBatch::Start(std::uint64_t tag, std::string_view url, const BatchRequest& request,
                       const FetchLimits& limits) {
  // A non-GET request keeps a raw pointer to these bytes; on the heap, their address survives
  // moving the owner into the map.
  auto body = std::make_unique<ByteSet>(request.body);
  // A copy, since preparing rewrites the header text in place.
  Text headers = request.headers;
  internal::Request prepared = internal::PrepareWith(url, request.method, &headers, body.get(), request.noRedirect, request.referer,
                                                            request.sameOriginRedirectsOnly);
  impl_->bodies.emplace(tag, std::move(body));
  impl_->driver.Add(tag, std::move(prepared), limits);
}

std::vector<FetchDone> FetchBatch::Poll(std::chrono::milliseconds maxWait) {
  std::vector<FetchDone> done;
  for (internal::Finished& f : impl_->driver.Poll(maxWait)) {
    FetchDone d;
    d.tag = f.tag;
    // A plain GET stored no body, so finding none is normal.
    if (auto body = impl_->bodies.find(f.tag); body != impl_->bodies.end()) impl_->bodies.erase(body);
    d.outcome = f.outcome;
    // Only a whole answer is handed on; a read that broke off is a failure.
    if (f.outcome.failure == FetchFailure::kNone) d.body = std::move(f.body);
    d.responseHeaders = std::move(f.responseHeaders);
    done.push_back(std::move(d));
  }
  return done;
}

void FetchBatch::CancelAll() {
  // The driver drops its transfers first, as they may point into the bodies freed next.
  impl_->driver.CancelAll();
  impl_->bodies.clear();
}

// Includes requests that could not be sent, until Poll reports them.
std::size_t FetchBatch::InFlight() const { return impl_->driver.Count(); }

}  // namespace quorvel
